#include "app/host/PairingDiagnostics.h"

#include "tests/support/LogRecorder.h"
#include "tests/support/TestSupport.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace tandrel {
namespace {

TEST(PairingDiagnostics, LineKeepsTheBracketedForm) {
    EXPECT_EQ(PairingDiagnostics::formatLine("1A2B3C4D", "KC-05",
                                             "protected Secret Service read exited status 44"),
              "[1A2B3C4D] [KC-05] protected Secret Service read exited status 44");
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
    test::LogRecorder recorder;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 50; ++i)
                PairingDiagnostics::log("ABCDEF0" + std::to_string(t), "UI-01",
                                        "guided pairing attempt started");
        });
    for (std::thread& thread : threads)
        thread.join();
    const std::vector<std::string> lines = recorder.lines();
    ASSERT_EQ(lines.size(), 200u);
    for (const std::string& line : lines)
        EXPECT_TRUE(line.ends_with("] [UI-01] guided pairing attempt started")) << line;
}

TEST(PairingDiagnostics, ReplacingTheSinkHandsBackThePreviousOne) {
    std::vector<std::string> outer;
    PairingDiagnostics::LineSink original;
    original = PairingDiagnostics::replaceSink([&outer, &original](const std::string& line) {
        outer.push_back(line);
        if (original)
            original(line);
    });
    {
        // A recorder sees the lines of its lifetime and passes them on to the sink it replaced.
        test::LogRecorder inner;
        PairingDiagnostics::log("00000000", "PR-01", "claude process starting");
        EXPECT_EQ(inner.lines(),
                  std::vector<std::string>{"[00000000] [PR-01] claude process starting"});
    }
    PairingDiagnostics::log("00000001", "PR-03", "claude process launch failed");
    PairingDiagnostics::replaceSink(std::move(original));
    PairingDiagnostics::log("00000002", "PR-03", "claude process launch failed");
    EXPECT_EQ(outer, (std::vector<std::string>{"[00000000] [PR-01] claude process starting",
                                               "[00000001] [PR-03] claude process launch failed"}));
}

TEST(PairingDiagnostics, ASinkThatThrowsLosesOnlyItsLine) {
    auto original =
        PairingDiagnostics::replaceSink([](const std::string&) { throw std::runtime_error("x"); });
    EXPECT_NO_THROW(PairingDiagnostics::log("00000000", "UI-07", "x"));
    PairingDiagnostics::replaceSink(std::move(original));
}

// Test runs name a copy file for every process (the suite's secrets check reads it), so the
// copy can be checked here as any user who sets the variable would get it.
TEST(PairingDiagnostics, EveryLineIsAlsoAppendedEscapedToTheNamedCopyFile) {
    const char* file = std::getenv(PairingDiagnostics::copyFileVariable);
    ASSERT_NE(file, nullptr) << "the recording environment names one";
    PairingDiagnostics::log("0000C0DE", "PR-05", "claude exited status 1:\nsecond \\ line\r");
    std::thread([] { PairingDiagnostics::log("0000C0DE", "PR-06", "from another thread"); }).join();

    const std::string copy = test::readFile(file);
    EXPECT_NE(copy.find("[0000C0DE] [PR-05] claude exited status 1:\\nsecond \\\\ line\\r\n"
                        "[0000C0DE] [PR-06] from another thread\n"),
              std::string::npos)
        << copy;
    struct stat info {};
    ASSERT_EQ(::stat(file, &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

} // namespace
} // namespace tandrel
