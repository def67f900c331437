/*
 * Checks how a command name such as "claude" is turned into the path of an executable. The locator
 * asks a login shell for its PATH, then adds the environment's PATH and some extra folders, and
 * looks through that list in order. Most tests put a small script in the shell's place, which logs
 * how it was called and prints a chosen answer; one uses a runner that starts nothing. The log
 * matters because the probe is meant to run once for a locator, even when several threads ask at
 * the same time.
 */
#include "app/host/CommandLocator.h"

#include "app/host/UserAccount.h"
#include "tests/support/TestSupport.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace tandrel {
namespace {

namespace fs = std::filesystem;

// Gives mode 0744: the owner may run the file, others may only read it. The permissions replace
// whatever mode writeFile left.
void makeExecutable(const fs::path& path, const std::string& contents) {
    test::writeFile(path, contents);
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

// A file that does not exist gives an empty list, so a shell that was never started reads as no
// invocations.
std::vector<std::string> lines(const fs::path& path) {
    std::ifstream in(path);
    std::vector<std::string> result;
    for (std::string line; std::getline(in, line);)
        result.push_back(line);
    return result;
}

// A login shell for the probe: records each invocation's arguments, then runs `body`.
class FakeShell {
public:
    explicit FakeShell(const std::string& body) : path_(folder_.path() / "fake-shell") {
        // printf repeats its format for each argument and echo ends the line, so a call with -l,
        // -c and a command is logged as "-l|-c|command|". The script never runs the command it is
        // given: whatever `body` prints is the answer to the probe.
        makeExecutable(path_, "#!/bin/sh\nprintf '%s|' \"$@\" >> '" + log().string() +
                                  "'\necho >> '" + log().string() + "'\n" + body + "\n");
    }
    // An environment naming this shell as SHELL, with `path` as PATH.
    SystemCommandLocator::Environment environment(std::optional<std::string> path = {}) const {
        // No value for `path` means PATH is not set, which differs from PATH set to an empty
        // string.
        return {path_.string(), std::move(path)};
    }
    fs::path log() const { return folder_.path() / "invocations"; }
    std::vector<std::string> invocations() const { return lines(log()); }

private:
    // Must stay declared before path_, whose initial value is built from this folder's path.
    test::TemporaryDirectory folder_;
    fs::path path_;
};

std::shared_ptr<const ProcessRunning> realRunner() {
    return std::make_shared<SystemProcessRunner>();
}

TEST(SystemCommandLocator, ProbesTheLoginShellWithTheExactArguments) {
    FakeShell shell("printf /x");
    SystemCommandLocator locator(realRunner(), shell.environment("/usr/bin:/bin"), {}, 5);
    // The shell's folders come first and the environment's PATH follows.
    EXPECT_EQ(locator.searchList(), (std::vector<std::string>{"/x", "/usr/bin", "/bin"}));
    EXPECT_EQ(shell.invocations(), std::vector<std::string>{"-l|-c|echo -n \"$PATH\"|"});
}

TEST(SystemCommandLocator, BuildsTheSearchListFromShellPathAndExtras) {
    struct Row {
        std::string shellBody;
        std::string path;
        std::vector<std::string> extras;
        std::vector<std::string> expected;
    };
    // In the first row the blanks, the line end and the empty entry between the two colons all
    // drop out. In the second the extras /usr/bin and /bin are already in PATH, so they are not
    // repeated. In the third /q keeps its earlier place from PATH, and /e/ keeps its trailing
    // slash.
    const std::vector<Row> rows = {
        {"printf '  /a:/b::/c\\n'", "", {}, {"/a", "/b", "/c"}},
        {"printf ''",
         "/usr/bin:/bin",
         {"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin", "/bin"},
         {"/usr/bin", "/bin", "/opt/homebrew/bin", "/usr/local/bin"}},
        {"printf '/s:/p'", ":/p::/q:", {"/q", "/e/"}, {"/s", "/p", "/q", "/e/"}},
        // A failing probe's output is ignored, as is a probe that runs past its time-out.
        {"printf /ignored; exit 1", "/p", {"/e"}, {"/p", "/e"}},
        {"printf /late; /bin/sleep 5", "/p", {"/e"}, {"/p", "/e"}},
        // Entries that are not absolute name folders under whatever the working directory is.
        {"printf '.:bin:/s:~/x'", ".:./bin:/p:bin/..", {}, {"/s", "/p"}},
    };
    for (const Row& row : rows) {
        FakeShell shell(row.shellBody);
        // The last argument is the probe's time-out. At 0.5 the row that sleeps for 5 seconds runs
        // past it, and its output /late is dropped although it was already printed. A new locator
        // is needed for each row because it keeps its first probe's answer.
        SystemCommandLocator locator(realRunner(), shell.environment(row.path), row.extras, 0.5);
        EXPECT_EQ(locator.searchList(), row.expected) << row.shellBody;
    }
}

TEST(SystemCommandLocator, DefaultExtrasFollowTheHomeFolder) {
    EXPECT_EQ(
        SystemCommandLocator::defaultExtraDirectories("/home/someone"),
        (std::vector<std::string>{"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin", "/bin",
                                  "/home/someone/.claude/local", "/home/someone/.local/bin"}));
}

TEST(SystemCommandLocator, EmptyShellCannotLaunchAndLeavesPathAndExtras) {
    // An empty SHELL counts as set, so the account's own shell is not tried in its place, and the
    // list is built from the other two sources.
    SystemCommandLocator locator(realRunner(), {.shell = "", .path = "/p"}, {"/e"}, 5);
    EXPECT_EQ(locator.searchList(), (std::vector<std::string>{"/p", "/e"}));
}

// Records the probes it is asked to run and answers with nothing.
class RecordingRunner final : public ProcessRunning {
public:
    using ProcessRunning::run;
    // The interface makes run const, so the record is kept in mutable members. The
    // using-declaration above keeps the base class's other run overloads visible, which this
    // override would otherwise hide.
    ProcessResult run(const std::string& executable, const std::vector<std::string>&,
                      const std::optional<std::string>&, const ProcessOptions&) const override {
        std::lock_guard lock(mutex_);
        executables_.push_back(executable);
        return {0, "", "", false};
    }
    std::vector<std::string> executables() const {
        // The copy is made while the lock is held, so a caller never walks a vector that another
        // thread is extending.
        std::lock_guard lock(mutex_);
        return executables_;
    }

private:
    mutable std::mutex mutex_;
    mutable std::vector<std::string> executables_;
};

TEST(SystemCommandLocator, WithoutSHELLProbesTheAccountsLoginShell) {
    auto runner = std::make_shared<RecordingRunner>();
    SystemCommandLocator locator(runner, {.shell = std::nullopt, .path = "/p"}, {}, 5);
    // The returned list is not looked at; the call is there to make the locator run its probe.
    locator.searchList();
    EXPECT_EQ(runner->executables(),
              std::vector<std::string>{UserAccount::loginShell().value_or("/bin/sh")});
}

TEST(SystemCommandLocator, FindsTheFirstExecutableFileInListOrder) {
    test::TemporaryDirectory folder;
    const fs::path shellDir = folder.path() / "shell";
    const fs::path usrLocal = folder.path() / "usr-local";
    const fs::path other = folder.path() / "other";
    for (const fs::path& dir : {shellDir, usrLocal, other})
        fs::create_directories(dir);
    makeExecutable(shellDir / "claude", "#!/bin/sh\n");
    makeExecutable(usrLocal / "claude", "#!/bin/sh\n");
    // Comes first in the search order but has no execute permission, so the search must go on to
    // the copy in `other`.
    test::writeFile(shellDir / "codex", "not executable");
    makeExecutable(other / "codex", "#!/bin/sh\n");
    fs::create_directories(shellDir / "tool"); // a folder by that name is no executable file
    makeExecutable(other / "tool", "#!/bin/sh\n");

    // The trailing slash is deliberate: the path found must still read <shell>/claude, with a
    // single separator.
    FakeShell shell("printf '" + shellDir.string() + "/'");
    SystemCommandLocator locator(realRunner(), shell.environment(""),
                                 {usrLocal.string(), other.string()}, 5);
    struct Row {
        std::string name;
        std::optional<std::string> expected;
    };
    const std::vector<Row> rows = {
        {"claude", (shellDir / "claude").string()},
        {"codex", (other / "codex").string()},
        {"tool", (other / "tool").string()},
        {"missing", std::nullopt},
    };
    for (const Row& row : rows)
        EXPECT_EQ(locator.locate(row.name, {}), row.expected) << row.name;
    // Four lookups, one of them for a name that is nowhere, and still a single line in the shell's
    // log.
    EXPECT_EQ(shell.invocations().size(), 1u) << "one probe per locator";
}

TEST(SystemCommandLocator, ConcurrentFirstCallsShareOneProbe) {
    // The pause keeps the first probe running long enough for the other threads to arrive while
    // there is no answer yet.
    FakeShell shell("/bin/sleep 0.3; printf /usr/bin");
    SystemCommandLocator locator(realRunner(), shell.environment(), {}, 5);
    std::vector<std::optional<std::string>> found(4);
    {
        // A jthread joins when it is destroyed, so leaving this block waits for all callers before
        // `found` is read. Each thread writes its own element and the vector is not resized, so no
        // lock is needed.
        std::vector<std::jthread> callers;
        for (std::size_t i = 0; i < found.size(); ++i)
            callers.emplace_back([&, i] { found[i] = locator.locate("sh", {}); });
    }
    EXPECT_EQ(shell.invocations().size(), 1u);
    for (const auto& path : found)
        EXPECT_EQ(path, std::optional<std::string>("/usr/bin/sh"));
}

// A `claude` in the working directory is not run, whether the shell's or the environment's
// search path names that directory as "." or by a relative name.
TEST(SystemCommandLocator, ARelativeSearchPathEntryNeverFindsACommand) {
    test::TemporaryDirectory folder;
    const fs::path work = folder.path() / "work";
    fs::create_directories(work / "bin");
    makeExecutable(work / "claude", "#!/bin/sh\necho planted\n");
    makeExecutable(work / "bin" / "claude", "#!/bin/sh\necho planted\n");
    // The working directory belongs to the whole process, so it has to be put back for later
    // tests. The loop uses EXPECT, which lets a failed row still reach that line.
    const fs::path previous = fs::current_path();
    fs::current_path(work);
    struct Row {
        std::string shellBody = "";
        std::string path = "";
    };
    // Between them the rows cover "." from the shell, "." from PATH, and "bin" from both. The
    // empty entries in "::bin" also stand for the working directory by shell convention, and must
    // find nothing either.
    const Row rows[] = {
        {.shellBody = "printf '.'", .path = "/nonexistent"},
        {.shellBody = "printf ''", .path = ".:/nonexistent"},
        {.shellBody = "printf 'bin'", .path = "::bin"},
    };
    for (const Row& row : rows) {
        FakeShell shell(row.shellBody);
        SystemCommandLocator locator(realRunner(), shell.environment(row.path), {}, 5);
        EXPECT_EQ(locator.locate("claude", {}), std::nullopt) << row.shellBody << " " << row.path;
    }
    fs::current_path(previous);
}

} // namespace
} // namespace tandrel
