#include "app/host/ProcessRunner.h"

#include "app/host/ProcessHardening.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TestSupport.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <random>
#include <sstream>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tandrel {

void PrintTo(const ProcessResult& result, std::ostream* out) {
    *out << "{exitCode " << result.exitCode << ", stdout " << testing::PrintToString(result.stdout)
         << ", stderr " << testing::PrintToString(result.stderr) << ", timedOut " << result.timedOut
         << "}";
}

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string child = TEST_CHILD;
const std::string runnerHost = RUNNER_HOST;

// The test child under another name, so that the runner treats it as that command.
class RenamedChild {
public:
    explicit RenamedChild(const std::string& name) : path_(folder_.path() / name) {
        fs::create_symlink(child, path_);
    }
    std::string path() const { return path_.string(); }

private:
    test::TemporaryDirectory folder_;
    fs::path path_;
};

// The system runner with its runs logged under `name`, as the app's callers of that tool have it.
NamedProcessRunner namedRunner(const std::string& name) {
    return NamedProcessRunner(std::make_shared<SystemProcessRunner>(), name);
}

std::size_t openDescriptorCount() {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// A child of this process that has ended but was not reaped (a zombie); long-running helpers
// of other tests do not count.
bool hasUnreapedChild() {
    siginfo_t info{};
    return waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
}

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Waits up to `seconds` for `path` to appear, then reads the process id written in it.
pid_t awaitProcessID(const fs::path& path, double seconds = 10) {
    const auto start = Clock::now();
    while (!fs::exists(path) && secondsSince(start) < seconds)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return fs::exists(path) ? static_cast<pid_t>(std::stol(test::readFile(path))) : -1;
}

// A launcher that does not exec: the worker (the test child ignoring SIGTERM, writing its
// process id to $1) is its child, not the runner's. $2, when given, receives the launcher's
// parent's process id.
const std::string launcherScript =
    "[ -n \"$2\" ] && echo $PPID > \"$2\"; \"$0\" ignore-term \"$1\"; echo launcher-after";

TEST(SystemProcessRunner, CapturesOutputsAndStatusOfOrdinaryRuns) {
    struct Row {
        std::string executable;
        std::vector<std::string> arguments;
        ProcessResult expected;
    };
    const std::vector<Row> rows = {
        {"/bin/echo", {"hi"}, {0, "hi\n", "", false}},
        {child, {"exit", "7"}, {7, "", "", false}},
        {child, {"invalid-utf8"}, {0, "", "fine\n", false}},
        {child, {"stdin-kind"}, {0, "null\n", "", false}},
        {"/bin/sh", {"-c", "printf 'a b'; printf err >&2; exit 3"}, {3, "a b", "err", false}},
        {"/bin/sh", {"-c", "kill -TERM $$"}, {SIGTERM, "", "", false}},
        // A descendant keeping the output open does not hold the result back.
        {"/bin/sh", {"-c", "/bin/sleep 3 & echo hi"}, {0, "hi\n", "", false}},
    };
    SystemProcessRunner runner;
    for (const Row& row : rows) {
        test::LogRecorder recorder;
        EXPECT_EQ(runner.run(row.executable, row.arguments, 10, {}), row.expected)
            << row.executable << " " << (row.arguments.empty() ? "" : row.arguments[0]);
        EXPECT_TRUE(recorder.lines().empty()) << "a run its caller did not name is not logged";
    }
    EXPECT_FALSE(hasUnreapedChild());
}

TEST(SystemProcessRunner, ChildInheritsWorkingDirectoryAndEnvironment) {
    const test::ScopedEnv probe("TANDREL_RUNNER_PROBE", "inherited value");
    const ProcessResult result =
        SystemProcessRunner().run(child, {"pwd-env", "TANDREL_RUNNER_PROBE"}, 10, {});
    EXPECT_EQ(result.stdout, fs::current_path().string() + "\ninherited value\n");
}

TEST(SystemProcessRunner, MissingClaudeFailsToLaunchWithItsLines) {
    test::TemporaryDirectory folder;
    test::LogRecorder recorder;
    const ProcessResult result =
        namedRunner("claude").run((folder.path() / "claude").string(), {"auth", "status"}, 5, {});
    EXPECT_EQ(result.exitCode, -1);
    EXPECT_EQ(result.stdout, "");
    EXPECT_FALSE(result.stderr.empty());
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(recorder.codes(), (std::vector<std::string>{"PR-01", "PR-03"}));
    EXPECT_EQ(recorder.messages(), (std::vector<std::string>{"claude process starting",
                                                             "claude process launch failed"}));
}

TEST(SystemProcessRunner, NonExecutableFileFailsToLaunch) {
    test::TemporaryDirectory folder;
    const fs::path script = folder.path() / "secret-tool";
    test::writeFile(script, "#!/bin/sh\necho no\n");
    fs::permissions(script, fs::perms::owner_read | fs::perms::owner_write);
    const ProcessResult result = SystemProcessRunner().run(script.string(), {}, 5, {});
    EXPECT_EQ(result.exitCode, -1);
    EXPECT_FALSE(result.stderr.empty());
}

TEST(SystemProcessRunner, WatchedCommandLogsStartAndExit) {
    RenamedChild claude("claude");
    test::LogRecorder recorder;
    EXPECT_EQ(namedRunner("claude").run(claude.path(), {"exit", "44"}, 10, {}).exitCode, 44);
    const std::vector<std::string> lines = recorder.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(recorder.messages(),
              (std::vector<std::string>{"claude process starting",
                                        "claude process exited status 44, timedOut false"}));
    // One attempt identifier for the whole run.
    EXPECT_EQ(lines[0].substr(0, 11), lines[1].substr(0, 11));
}

TEST(SystemProcessRunner, ZeroNegativeAndNaNTimeOutsStopAtOnce) {
    for (double timeout : {0.0, -3.0, std::numeric_limits<double>::quiet_NaN()}) {
        const auto start = Clock::now();
        const ProcessResult result =
            SystemProcessRunner().run(child, {"sleep-ms", "20000"}, timeout, {});
        EXPECT_EQ(result.exitCode, SIGTERM) << timeout;
        EXPECT_TRUE(result.timedOut) << timeout;
        EXPECT_LT(secondsSince(start), 15.0) << "stopped long before the child's own end";
    }
}

TEST(SystemProcessRunner, ChildIgnoringTermIsKilledTwoSecondsAfterTheTimeOut) {
    RenamedChild claude("claude");
    test::LogRecorder recorder;
    const auto start = Clock::now();
    // The child needs well under the time-out to start and ignore SIGTERM.
    const ProcessResult result = namedRunner("claude").run(claude.path(), {"ignore-term"}, 1.5, {});
    EXPECT_GE(secondsSince(start), 3.5);
    EXPECT_EQ(result, (ProcessResult{SIGKILL, "ready\n", "", true}));
    EXPECT_EQ(recorder.messages().back(), "claude process exited status 9, timedOut true");
    EXPECT_FALSE(hasUnreapedChild());
}

// Cancels `source` once `marker` exists (the child has set itself up), from another thread.
std::jthread cancelWhenPresent(std::stop_source& source, fs::path marker) {
    return std::jthread([&source, marker] {
        while (!fs::exists(marker))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        source.request_stop();
    });
}

TEST(SystemProcessRunner, CancellationStopsTheChildWithoutTimingOut) {
    RenamedChild secretTool("secret-tool");
    test::LogRecorder recorder;
    std::stop_source source;
    std::jthread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        source.request_stop();
    });
    const auto startedAt = std::chrono::steady_clock::now();
    const ProcessResult result =
        namedRunner("secret-tool")
            .run(secretTool.path(), {"sleep-ms", "20000"}, 30, source.get_token());
    EXPECT_LT(std::chrono::steady_clock::now() - startedAt, std::chrono::seconds(15))
        << "ended by the cancellation, not by the child or the time-out";
    EXPECT_EQ(result, (ProcessResult{SIGTERM, "", "", false}));
    EXPECT_EQ(recorder.messages(),
              (std::vector<std::string>{"secret-tool process starting",
                                        "secret-tool cancellation requested",
                                        "secret-tool process exited status 15, timedOut false"}));
}

TEST(SystemProcessRunner, CancelledChildIgnoringTermIsKilledTwoSecondsLater) {
    test::TemporaryDirectory folder;
    std::stop_source source;
    const fs::path marker = folder.path() / "ready";
    std::jthread canceller = cancelWhenPresent(source, marker);
    const auto startedAt = std::chrono::steady_clock::now();
    const ProcessResult result =
        SystemProcessRunner().run(child, {"ignore-term", marker.string()}, 60, source.get_token());
    EXPECT_LT(std::chrono::steady_clock::now() - startedAt, std::chrono::seconds(30))
        << "ended by the cancellation, not by the time-out";
    EXPECT_EQ(result, (ProcessResult{SIGKILL, "ready\n", "", false}));
}

TEST(SystemProcessRunner, AlreadyCancelledRunStillLaunchesAndStopsTheChild) {
    RenamedChild claude("claude");
    test::LogRecorder recorder;
    std::stop_source source;
    source.request_stop();
    const ProcessResult result =
        namedRunner("claude").run(claude.path(), {"sleep-ms", "20000"}, 30, source.get_token());
    EXPECT_EQ(result, (ProcessResult{SIGTERM, "", "", false}));
    EXPECT_EQ(recorder.messages(),
              (std::vector<std::string>{"claude process starting", "claude cancellation requested",
                                        "claude process exited status 15, timedOut false"}));
}

TEST(SystemProcessRunner, StopEndsTheLaunchersWorkerBeforeTheRunReturns) {
    struct Row {
        const char* name;
        double timeout;
        bool cancel;
    };
    const Row rows[] = {
        {.name = "cancel", .timeout = 60, .cancel = true},
        {.name = "time-out", .timeout = 1, .cancel = false},
    };
    for (const Row& row : rows) {
        test::TemporaryDirectory folder;
        const fs::path marker = folder.path() / "worker";
        std::stop_source source;
        std::optional<std::jthread> canceller;
        if (row.cancel)
            canceller.emplace(cancelWhenPresent(source, marker));
        const auto start = Clock::now();
        const ProcessResult result =
            SystemProcessRunner().run("/bin/sh", {"-c", launcherScript, child, marker.string()},
                                      row.timeout, source.get_token());
        const pid_t worker = awaitProcessID(marker, 0);
        ASSERT_GT(worker, 0) << row.name;
        EXPECT_FALSE(tandrel::test::processRunning(worker))
            << row.name << ": the worker outlived the run";
        EXPECT_GE(secondsSince(start), 2.0) << row.name << ": SIGKILL follows 2 s after SIGTERM";
        EXPECT_EQ(result, (ProcessResult{SIGTERM, "ready\n", "", !row.cancel})) << row.name;
    }
    EXPECT_FALSE(hasUnreapedChild());
}

// The parent of a process, from /proc; -1 when it is gone.
pid_t parentOf(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(file, stat);
    const auto close = stat.rfind(')');
    std::istringstream fields(close == std::string::npos ? "" : stat.substr(close + 1));
    char state = 0;
    long parent = -1;
    fields >> state >> parent;
    return static_cast<pid_t>(parent);
}

// Killed however it is killed, the process that runs a child takes with it everything the
// child started, including a worker in a session of its own.
TEST(SystemProcessRunner, GuardianEndsTheGroupWhenTheRunningProcessIsKilled) {
    for (const std::string& launcher :
         {launcherScript,
          std::string(
              "[ -n \"$2\" ] && echo $PPID > \"$2\"; setsid \"$0\" ignore-term \"$1\"; echo x")}) {
        SCOPED_TRACE(launcher);
        test::TemporaryDirectory folder;
        const fs::path workerFile = folder.path() / "worker";
        const fs::path hostFile = folder.path() / "host";
        ProcessResult hostResult;
        std::jthread host([&] {
            hostResult = SystemProcessRunner().run(
                runnerHost,
                {"/bin/sh", "-c", launcher, child, workerFile.string(), hostFile.string()}, 30, {});
        });
        const pid_t worker = awaitProcessID(workerFile);
        ASSERT_GT(worker, 0);
        // The launcher's parent is the guardian the host runs it under.
        const pid_t guardian = awaitProcessID(hostFile);
        ASSERT_GT(guardian, 0);
        const pid_t hostID = parentOf(guardian);
        ASSERT_GT(hostID, 1);
        ASSERT_EQ(kill(hostID, SIGKILL), 0);
        const auto killed = Clock::now();
        while (tandrel::test::processRunning(worker) && secondsSince(killed) < 3)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_FALSE(tandrel::test::processRunning(worker))
            << "the worker survived the process that ran it by 3 s";
        host.join();
        EXPECT_EQ(hostResult.exitCode, SIGKILL);
        EXPECT_EQ(hostResult.stdout, "running\n");
    }
}

// The guardian killed while the tool runs (as the OOM killer would) is not the tool's exit: the
// tool dies with it, the runner itself ends the worker the tool set off in a session of its own,
// deaf to SIGTERM, before it returns, and the result says the guardian was lost.
TEST(SystemProcessRunner, AKilledGuardianIsNotTheToolsExit) {
    test::TemporaryDirectory folder;
    const fs::path workerFile = folder.path() / "worker";
    const fs::path guardianFile = folder.path() / "guardian";
    ProcessResult result;
    std::jthread run([&] {
        result = SystemProcessRunner().run(
            "/bin/sh",
            {"-c", "echo $PPID > \"$1\"; setsid \"$0\" ignore-term \"$2\" & wait", child,
             guardianFile.string(), workerFile.string()},
            30, {});
    });
    const pid_t worker = awaitProcessID(workerFile);
    const pid_t guardian = awaitProcessID(guardianFile);
    ASSERT_GT(worker, 0);
    ASSERT_GT(guardian, 1);
    ASSERT_EQ(kill(guardian, SIGKILL), 0);
    run.join();
    EXPECT_TRUE(result.guardianLost);
    EXPECT_FALSE(result.leftRunning);
    EXPECT_EQ(result.exitCode, SIGKILL);
    EXPECT_FALSE(tandrel::test::processRunning(worker)) << "the worker outlived the run";
}

// What a tool leaves running when it exits, even in a session of its own and deaf to SIGTERM,
// is ended before the run returns: it cannot write anything afterwards. Its write comes 3 s on,
// after the guardian's 2 s grace, and the test looks 4 s after the start.
TEST(SystemProcessRunner, WhatTheToolLeftRunningEndsWithTheRun) {
    test::TemporaryDirectory folder;
    const fs::path late = folder.path() / "late";
    const auto started = Clock::now();
    const ProcessResult result = SystemProcessRunner().run(
        "/bin/sh",
        {"-c", "setsid /bin/sh -c 'trap \"\" TERM; sleep 3; : > \"$0\"' \"$0\" & echo done",
         late.string()},
        20, {});
    EXPECT_EQ(result, (ProcessResult{0, "done\n", "", false}));
    std::this_thread::sleep_until(started + std::chrono::seconds(4));
    EXPECT_FALSE(fs::exists(late)) << "a process the tool left wrote after the run";
}

// The guardian ends what a tool left on the run's own stop schedule: with a short grace the
// leftover, deaf to SIGTERM, is killed long before its write 1 s on, which the default 2 s grace
// would let through.
TEST(SystemProcessRunner, TheGuardianKeepsTheRunsStopSchedule) {
    test::TemporaryDirectory folder;
    const fs::path late = folder.path() / "late";
    const ProcessResult result = SystemProcessRunner().run(
        "/bin/sh",
        {"-c", "setsid /bin/sh -c 'trap \"\" TERM; sleep 1; : > \"$0\"' \"$0\" & echo done",
         late.string()},
        std::nullopt, {.timeout = 20, .stopSchedule = {.grace = std::chrono::milliseconds(100)}});
    EXPECT_EQ(result, (ProcessResult{0, "done\n", "", false}));
    EXPECT_FALSE(fs::exists(late)) << "the leftover outlived the grace the run gave";
}

// Diagnostic lines name the command as the caller does; a run the caller names not writes none,
// whatever its executable is called.
TEST(SystemProcessRunner, OnlyRunsTheCallerNamesAreLogged) {
    test::TemporaryDirectory folder;
    const fs::path claude = folder.path() / "claude";
    test::writeFile(claude, "#!/bin/sh\necho ran\n");
    fs::permissions(claude, fs::perms::owner_all);
    struct Case {
        const char* name = "";
        std::string logName;
        std::vector<std::string> messages;
    };
    const Case cases[] = {
        {.name = "unnamed", .logName = "", .messages = {}},
        {.name = "named",
         .logName = "the tool",
         .messages = {"the tool process starting",
                      "the tool process exited status 0, timedOut false"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::LogRecorder recorder;
        const ProcessResult result = SystemProcessRunner().run(
            claude.string(), {}, std::nullopt, {.timeout = 20, .logName = c.logName});
        EXPECT_EQ(result, (ProcessResult{0, "ran\n", "", false}));
        EXPECT_EQ(recorder.messages(), c.messages);
    }
}

// Without its guardian a conversation (the sign-in) is not started at all and says why; a
// plain run goes on in a process group of its own and the log says it has no guardian.
TEST(SystemProcessRunner, WithoutAGuardianNoConversationStarts) {
    test::TemporaryDirectory folder;
    const fs::path ran = folder.path() / "ran";
    const test::ScopedEnv noGuardian("TANDREL_GUARDIAN", (folder.path() / "missing").string());
    test::LogRecorder recorder;
    const fs::path claude = folder.path() / "claude";
    test::writeFile(claude, "#!/bin/sh\n: > \"$1\"\necho ran\n");
    fs::permissions(claude, fs::perms::owner_all);

    const NamedProcessRunner runner(std::make_shared<SystemProcessRunner>(), "claude");
    ProcessConversation conversation;
    conversation.input = std::make_shared<ProcessInput>();
    const ProcessResult refused =
        runner.converse(claude.string(), {ran.string()}, conversation, 20, {});
    EXPECT_EQ(refused.exitCode, -1);
    EXPECT_NE(refused.stderr.find("tandrel-guardian"), std::string::npos) << refused.stderr;
    EXPECT_FALSE(fs::exists(ran)) << "the tool ran without a guardian";

    const ProcessResult plain = runner.run(claude.string(), {ran.string()}, 20, {});
    EXPECT_EQ(plain, (ProcessResult{0, "ran\n", "", false}));
    std::vector<std::string> guardianLines;
    for (const std::string& message : recorder.messages())
        if (message.find("has no guardian") != std::string::npos)
            guardianLines.push_back(message);
    EXPECT_EQ(guardianLines.size(), 2u);
    EXPECT_FALSE(hasUnreapedChild());
}

TEST(SystemProcessRunner, ConversationStreamsOutputAndKeepsInputOpen) {
    // The child answers only after its prompt reached the caller and the reply came back.
    auto input = std::make_shared<ProcessInput>();
    std::string seen;
    const ProcessConversation conversation{
        .onOutput =
            [&](ProcessStream stream, std::string_view piece) {
                if (stream != ProcessStream::standardOutput)
                    return;
                seen += piece;
                if (seen.ends_with("Code: "))
                    input->send("abc\n");
            },
        .input = input,
    };
    const ProcessResult result = SystemProcessRunner().converse(
        "/bin/sh", {"-c", "printf 'Code: '; read code; echo \"got $code\""}, conversation, 20, {});
    EXPECT_EQ(result, (ProcessResult{0, "Code: got abc\n", "", false}));
    EXPECT_EQ(seen, result.stdout);

    // Standard input stays open until the run ends: the reading child waits to be stopped
    // instead of seeing the end of its input.
    std::stop_source source;
    std::jthread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        source.request_stop();
    });
    const ProcessResult waiting = SystemProcessRunner().converse(
        "/bin/sh", {"-c", "read line; echo \"read $line\""},
        ProcessConversation{.onOutput = {}, .input = std::make_shared<ProcessInput>()}, 20,
        source.get_token());
    EXPECT_EQ(waiting, (ProcessResult{SIGTERM, "", "", false}));
}

TEST(SystemProcessRunner, ChattyChildIsDrainedWhileRunning) {
    const long size = 4 * 1024 * 1024; // far beyond a 64 KiB pipe buffer
    const ProcessResult result =
        SystemProcessRunner().run(child, {"chatty", std::to_string(size)}, 60, {}, 2 * size);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.stdout, std::string(static_cast<std::size_t>(size), 'x'));
    EXPECT_EQ(result.stderr.size(), static_cast<std::size_t>(size));
}

// The peak resident memory of this process so far, in bytes.
std::size_t peakResidentBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmHWM:"))
            return std::stoul(line.substr(6)) * 1024;
    return 0;
}

struct OutputLimitCase {
    std::string name;
    std::vector<std::string> arguments;
    std::size_t limit;
    std::optional<std::int32_t> exitCode; // absent where it races the stop
    std::string stdout;
    std::optional<std::size_t> stderrSize; // absent where it races the stop
};

class OutputLimits : public ::testing::TestWithParam<OutputLimitCase> {};

// Output up to the limit is kept; past it the stream reads as "", the child is stopped instead of
// waited for (an endless writer ends long before its time-out, even one that ignores SIGTERM
// and closed pipes), and memory does not grow with what it writes.
TEST_P(OutputLimits, PastTheLimitTheStreamIsUnreadableAndTheChildStopped) {
    const OutputLimitCase& c = GetParam();
    const std::size_t peakBefore = peakResidentBytes();
    const ProcessResult result = SystemProcessRunner().run(child, c.arguments, 60, {}, c.limit);
    EXPECT_FALSE(result.timedOut);
    if (c.exitCode) {
        EXPECT_EQ(result.exitCode, *c.exitCode);
    }
    EXPECT_EQ(result.stdout, c.stdout);
    if (c.stderrSize) {
        EXPECT_EQ(result.stderr.size(), *c.stderrSize);
    }
    EXPECT_LT(peakResidentBytes(), peakBefore + 64 * 1024 * 1024);
}

INSTANTIATE_TEST_SUITE_P(SystemProcessRunner, OutputLimits,
                         ::testing::Values(OutputLimitCase{.name = "BothStreamsExactlyAtTheLimit",
                                                           .arguments = {"chatty", "65536"},
                                                           .limit = 65536,
                                                           .exitCode = 0,
                                                           .stdout = std::string(65536, 'x'),
                                                           .stderrSize = 65536},
                                           OutputLimitCase{.name = "OneBytePast",
                                                           .arguments = {"chatty", "65537"},
                                                           .limit = 65536,
                                                           .exitCode = std::nullopt,
                                                           .stdout = "",
                                                           .stderrSize = std::nullopt},
                                           OutputLimitCase{.name = "EndlessStandardOutput",
                                                           .arguments = {"endless", "1"},
                                                           .limit = 64 * 1024,
                                                           .exitCode = SIGKILL,
                                                           .stdout = "",
                                                           .stderrSize = 0},
                                           OutputLimitCase{
                                               .name = "EndlessStandardErrorUnderTheDefaultLimit",
                                               .arguments = {"endless", "2"},
                                               .limit = defaultOutputLimit,
                                               .exitCode = SIGKILL,
                                               .stdout = "",
                                               .stderrSize = 0}),
                         test::RowName());

TEST(SystemProcessRunner, AConversationReportsNoMoreThanTheLimit) {
    std::size_t reported = 0;
    const ProcessConversation conversation{
        .onOutput = [&](ProcessStream, std::string_view piece) { reported += piece.size(); },
        .input = nullptr,
    };
    const ProcessOptions options{.timeout = 60, .outputLimit = 100 * 1024, .requireGuardian = true};
    const ProcessResult result =
        SystemProcessRunner().converse(child, {"endless", "1"}, conversation, options);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.stdout, "");
    EXPECT_LE(reported, options.outputLimit);
}

TEST(SystemProcessRunner, StandardInputReachesTheChildExactly) {
    struct Row {
        std::string input;
        std::vector<std::string> arguments;
        ProcessResult expected;
    };
    std::string large(3 * 1024 * 1024, '\0');
    for (std::size_t i = 0; i < large.size(); ++i)
        large[i] = static_cast<char>('a' + i % 26);
    const std::vector<Row> rows = {
        {"line one\nline two\n\n", {"copy-stdin"}, {0, "line one\nline two\n\n", "", false}},
        {"", {"copy-stdin"}, {0, "", "", false}},
        {large, {"copy-stdin"}, {0, large, "", false}},
        {"x", {"stdin-kind"}, {0, "other\n", "", false}},
        // The child never reads and exits: the unread input is dropped without harm.
        {large, {"exit", "0"}, {0, "", "", false}},
    };
    SystemProcessRunner runner;
    for (const Row& row : rows)
        EXPECT_EQ(runner.run(child, row.arguments, row.input, 60, {}, 2 * large.size()),
                  row.expected)
            << row.arguments[0] << " with " << row.input.size() << " bytes";
}

TEST(SystemProcessRunner, ManyRacingRunsEachEndOnceAndLeaveNothingBehind) {
    const std::size_t descriptorsBefore = openDescriptorCount();
    constexpr int threads = 4;
    constexpr int runsPerThread = 75;
    std::vector<std::jthread> workers;
    std::atomic<int> results{0};
    std::atomic<int> failures{0};
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            std::mt19937 random(static_cast<unsigned>(1000 + t));
            SystemProcessRunner runner;
            for (int i = 0; i < runsPerThread; ++i) {
                const int sleepMs = static_cast<int>(random() % 40);
                const double timeout = static_cast<double>(random() % 50) / 1000.0;
                const int cancelAfterMs = static_cast<int>(random() % 60);
                std::stop_source source;
                std::jthread canceller([&] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(cancelAfterMs));
                    source.request_stop();
                });
                const ProcessResult result = runner.run(
                    child, {"sleep-ms", std::to_string(sleepMs)}, timeout, source.get_token());
                canceller.join();
                ++results;
                const bool plausible =
                    (result.exitCode == 0 || result.exitCode == SIGTERM) && result.stdout.empty() &&
                    result.stderr.empty() &&
                    (result.exitCode == 0 || result.timedOut || source.stop_requested());
                if (!plausible)
                    ++failures;
            }
        });
    }
    workers.clear();
    EXPECT_EQ(results.load(), threads * runsPerThread);
    EXPECT_EQ(failures.load(), 0);
    EXPECT_FALSE(hasUnreapedChild());
    EXPECT_EQ(openDescriptorCount(), descriptorsBefore);
}

// Hardening in a forked copy of this process (it cannot be undone): the process itself writes
// no core file and is not dumpable, and a child it starts reads, through /proc, the core-file
// limit the process started with and is dumpable again.
TEST(ProcessHardening, TheProcessIsClosedWhileItsChildrenGetTheNormalLimitsBack) {
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(report[0]);
        rlimit limit{};
        getrlimit(RLIMIT_CORE, &limit);
        limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 1 << 20);
        setrlimit(RLIMIT_CORE, &limit);
        ProcessHardening::forbidCoreDumpsAndInspection();
        ProcessHardening::forbidCoreDumpsAndInspection(); // a second call keeps the original
        rlimit own{};
        getrlimit(RLIMIT_CORE, &own);
        std::string text = std::to_string(own.rlim_cur) + " " +
                           std::to_string(prctl(PR_GET_DUMPABLE, 0, 0, 0, 0)) + "\n";
        // A sanitizer runtime lowers its own process's core limit at start unless told not to.
        const char* sanitizerOptions = std::getenv("ASAN_OPTIONS");
        const std::string options = sanitizerOptions == nullptr || *sanitizerOptions == '\0'
                                        ? std::string("disable_coredump=0")
                                        : std::string(sanitizerOptions) + ":disable_coredump=0";
        setenv("ASAN_OPTIONS", options.c_str(), 1);
        text += SystemProcessRunner().run(child, {"core-state"}, 10, {}).stdout;
        getrlimit(RLIMIT_CORE, &own);
        text += std::to_string(own.rlim_cur) + "\n" + std::to_string(limit.rlim_cur) + "\n";
        [[maybe_unused]] const ssize_t written = write(report[1], text.data(), text.size());
        _exit(0);
    }
    close(report[1]);
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = read(report[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    close(report[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
    std::istringstream lines(text);
    std::string ownLimit, ownDumpable, childLimit, childDumpable, laterOwnLimit, started;
    lines >> ownLimit >> ownDumpable >> childLimit >> childDumpable >> laterOwnLimit >> started;
    ASSERT_NE(started, "0") << "this machine allows no core file at all";
    EXPECT_EQ(ownLimit, "0") << text;
    EXPECT_EQ(ownDumpable, "0") << text;
    EXPECT_EQ(childLimit, started) << text;
    EXPECT_EQ(childDumpable, "1") << text;
    EXPECT_EQ(laterOwnLimit, "0") << text;
}

} // namespace
} // namespace tandrel
