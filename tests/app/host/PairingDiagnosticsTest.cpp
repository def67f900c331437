/*
 * Checks the diagnostic lines of a pairing attempt, from their format to the places they are
 * written. A line carries an attempt identifier and a code in brackets, then goes to one
 * replaceable sink and, escaped, to a copy file named by an environment variable. The sink is
 * shared by the whole process, so a test that replaces it has to put the previous one back. The
 * copy file has rules of its own, tried case by case through the function that appends to it.
 */
#include "app/host/PairingDiagnostics.h"

#include "tests/support/LogRecorder.h"
#include "tests/support/TestSupport.h"

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tandrel {
namespace {

namespace fs = std::filesystem;

TEST(PairingDiagnostics, LineKeepsTheBracketedForm) {
    EXPECT_EQ(PairingDiagnostics::formatLine("1A2B3C4D", "KC-05",
                                             "protected Secret Service read exited status 44"),
              "[1A2B3C4D] [KC-05] protected Secret Service read exited status 44");
    // An empty message still leaves the blank after the second bracket, so the form does not vary.
    EXPECT_EQ(PairingDiagnostics::formatLine("SYSTEM", "KC-11", ""), "[SYSTEM] [KC-11] ");
}

TEST(PairingDiagnostics, AttemptIdentifiersAreEightUppercaseHexDigitsAndVary) {
    std::set<std::string> seen;
    for (int i = 0; i < 2000; ++i) {
        const std::string id = PairingDiagnostics::newAttemptID();
        ASSERT_EQ(id.size(), 8u) << id;
        for (char c : id)
            ASSERT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << id;
        seen.insert(id);
    }
    // 2000 draws from 2^32 values collide with probability below 0.05%.
    EXPECT_GE(seen.size(), 1999u);
}

TEST(PairingDiagnostics, SinkReceivesEveryLineFromEveryThread) {
    // Installed before the threads start, so it sees all 4 × 50 = 200 lines.
    test::LogRecorder recorder;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 50; ++i)
                PairingDiagnostics::log("ABCDEF0" + std::to_string(t), "UI-01",
                                        "guided pairing attempt started");
        });
    // Joining first makes the count final before the lines are read.
    for (std::thread& thread : threads)
        thread.join();
    const std::vector<std::string> lines = recorder.lines();
    ASSERT_EQ(lines.size(), 200u);
    // The order between threads is open, so only the common ending is compared. Two lines written
    // into each other would break it.
    for (const std::string& line : lines)
        EXPECT_TRUE(line.ends_with("] [UI-01] guided pairing attempt started")) << line;
}

TEST(PairingDiagnostics, ReplacingTheSinkHandsBackThePreviousOne) {
    std::vector<std::string> outer;
    // Declared ahead of the call because the new sink refers to it. Until replaceSink has returned
    // it is empty, and calling an empty std::function throws, hence the check inside the sink.
    PairingDiagnostics::LineSink original;
    original = PairingDiagnostics::replaceSink([&outer, &original](const std::string& line) {
        outer.push_back(line);
        if (original)
            original(line);
    });
    {
        // A recorder sees the lines of its lifetime and passes them on to the sink it replaced.
        test::LogRecorder inner;
        // This line passes through three sinks: the recorder, then the one that fills `outer`,
        // then the original.
        PairingDiagnostics::log("00000000", "PR-01", "claude process starting");
        EXPECT_EQ(inner.lines(),
                  std::vector<std::string>{"[00000000] [PR-01] claude process starting"});
    }
    PairingDiagnostics::log("00000001", "PR-03", "claude process launch failed");
    // The sink refers to two local variables, so it has to be taken out before they go out of
    // scope. The third line is logged after that and must not appear in `outer`.
    PairingDiagnostics::replaceSink(std::move(original));
    PairingDiagnostics::log("00000002", "PR-03", "claude process launch failed");
    EXPECT_EQ(outer, (std::vector<std::string>{"[00000000] [PR-01] claude process starting",
                                               "[00000001] [PR-03] claude process launch failed"}));
}

TEST(PairingDiagnostics, ASinkThatThrowsLosesOnlyItsLine) {
    auto original =
        PairingDiagnostics::replaceSink([](const std::string&) { throw std::runtime_error("x"); });
    // The exception stays inside log, so code that reports a step is not interrupted by a failing
    // sink.
    EXPECT_NO_THROW(PairingDiagnostics::log("00000000", "UI-07", "x"));
    PairingDiagnostics::replaceSink(std::move(original));
}

// Test runs name a copy file for every process (the suite's secrets check reads it), so the
// copy can be checked here as any user who sets the variable would get it.
TEST(PairingDiagnostics, EveryLineIsAlsoAppendedEscapedToTheNamedCopyFile) {
    const char* file = std::getenv(PairingDiagnostics::copyFileVariable);
    ASSERT_NE(file, nullptr) << "the recording environment names one";
    PairingDiagnostics::log("0000C0DE", "PR-05", "claude exited status 1:\nsecond \\ line\r");
    // Joined in the same statement, which fixes the order of the two lines and completes the file
    // before it is read.
    std::thread([] { PairingDiagnostics::log("0000C0DE", "PR-06", "from another thread"); }).join();

    const std::string copy = test::readFile(file);
    // Searched for and not compared as a whole, since the same file also takes lines logged
    // elsewhere in the run. In the expected text "\\n" is a backslash and an n, while the plain
    // "\n" ends the line.
    EXPECT_NE(copy.find("[0000C0DE] [PR-05] claude exited status 1:\\nsecond \\\\ line\\r\n"
                        "[0000C0DE] [PR-06] from another thread\n"),
              std::string::npos)
        << copy;
    struct stat info{};
    ASSERT_EQ(::stat(file, &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

// The copy file is written only when it is this user's own regular file that nobody else may
// read or write; a link, FIFO, folder or shared file is refused untouched, with the reason.
TEST(PairingDiagnostics, TheCopyFileIsRefusedWhenOthersCouldReadOrRedirectIt) {
    test::TemporaryDirectory folder;
    const fs::path target = folder.path() / "target";
    test::writeFile(target, "");
    ::chmod(target.c_str(), 0600);
    struct Case {
        const char* name = "";
        // Run when the case's turn comes, not when the table is built. The files it makes start
        // out empty, so a written case must end up with exactly one line.
        std::function<fs::path()> make;
        std::optional<std::string> refusal = std::nullopt; // no value: written
    };
    const Case cases[] = {
        {.name = "new file", .make = [&] { return folder.path() / "new"; }},
        {.name = "own private file", .make = [&] { return target; }},
        {.name = "symbolic link",
         .make =
             [&] {
                 // The target is private and accepted on its own in the case before, so the link
                 // is the sole reason for refusal.
                 fs::create_symlink(target, folder.path() / "link");
                 return folder.path() / "link";
             },
         .refusal = "it is a symbolic link"},
        {.name = "FIFO",
         .make =
             [&] {
                 ::mkfifo((folder.path() / "fifo").c_str(), 0600);
                 // Nobody reads from this FIFO, and an ordinary open for writing would wait for a
                 // reader. The case expects a refusal instead of a wait.
                 return folder.path() / "fifo";
             },
         .refusal = "it cannot be opened"},
        {.name = "folder",
         .make =
             [&] {
                 fs::create_directory(folder.path() / "dir");
                 return folder.path() / "dir";
             },
         .refusal = "it cannot be opened"},
        {.name = "group writable",
         .make =
             [&] {
                 // 0620 adds a single bit, write for the group, to a private file. The next case
                 // adds read for others with 0604, so each bit is shown to be enough by itself.
                 test::writeFile(folder.path() / "group", "");
                 ::chmod((folder.path() / "group").c_str(), 0620);
                 return folder.path() / "group";
             },
         .refusal = "others may read or write it"},
        {.name = "world readable",
         .make =
             [&] {
                 test::writeFile(folder.path() / "world", "");
                 ::chmod((folder.path() / "world").c_str(), 0604);
                 return folder.path() / "world";
             },
         .refusal = "others may read or write it"},
        {.name = "another user's",
         .make =
             [&] {
                 test::writeFile(folder.path() / "other", "");
                 ::chmod((folder.path() / "other").c_str(), 0600);
                 // Giving a file away takes root. For anyone else it stays their own private file,
                 // so the expected outcome below changes to a normal write.
                 if (::geteuid() == 0) {
                     [[maybe_unused]] const int ignored =
                         ::chown((folder.path() / "other").c_str(), 4242, 4242);
                 }
                 return folder.path() / "other";
             },
         .refusal = ::geteuid() == 0 ? std::optional<std::string>("it belongs to another user")
                                     : std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = c.make();
        const auto refused = PairingDiagnostics::appendToCopyFile(path, "[X] [Y] line\n");
        EXPECT_EQ(refused.has_value(), c.refusal.has_value()) << refused.value_or("written");
        if (refused && c.refusal) {
            // Only the beginning of the reason is fixed; more detail may follow it.
            EXPECT_TRUE(refused->starts_with(*c.refusal)) << *refused;
        }
        if (!c.refusal) {
            // The text is stored as given: the caller supplies the line end and none is added.
            EXPECT_EQ(test::readFile(path), "[X] [Y] line\n");
            struct stat info{};
            ASSERT_EQ(::stat(path.c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 07777, 0600u);
        }
    }
    // One line from the "own private file" case and no second one from the link case.
    EXPECT_EQ(test::readFile(target), "[X] [Y] line\n") << "the link was not followed";
}

} // namespace
} // namespace tandrel
