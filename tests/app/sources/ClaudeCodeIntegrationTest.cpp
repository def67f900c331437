// The Claude Code flow with real parts: a child program runs the collection through the system
// process runner, the system command locator and the app's key store, against a fake `claude`
// first on PATH that reads and writes that store, with usage probes answered by a loopback
// server. The crash test kills that child with SIGKILL at every step and checks that this
// machine's original credential can always be recovered.

#include "app/sources/ClaudeCodeSource.h"
#include "app/sources/ClaudeCodeTexts.h"
#include "app/sources/ClaudeCredentialsFileStore.h"
#include "tests/app/sources/SourceFakes.h"
#include "tests/support/Secrets.h"
#include "tests/support/TestSupport.h"
#include "tests/support/dbus/PrivateSecretService.h"
#include "tests/support/http/LoopbackHTTPServer.h"
#include "tests/support/sources/FakeClaudeTool.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace tandrel::test {
namespace {

using tandrel::test::PrintTo;

using ::testing::HasSubstr;
using ::testing::Not;

const std::string originalAccess = secret("sk-ant-oat01-MAC-ORIGINAL-access");
const std::string originalRefresh = secret("sk-ant-ort01-MAC-ORIGINAL-refresh");
const std::string newAccess = secret("sk-ant-oat01-PHONE-NEW-access");
const std::string newRefresh = secret("sk-ant-ort01-PHONE-NEW-refresh");
const long long newExpiresAtMs = 1'900'000'123'456;

std::string credential(const std::string& access, const std::string& refresh, long long expiresAt) {
    std::string json = R"({"claudeAiOauth":{"accessToken":")" + access + R"(",)";
    if (!refresh.empty())
        json += R"("refreshToken":")" + refresh + R"(",)";
    return json + R"("expiresAt":)" + std::to_string(expiresAt) +
           R"(,"scopes":["user:inference","user:profile"],"subscriptionType":"pro"}})";
}

// Odd spacing and a final line break: the original must come back byte for byte.
const std::string originalBytes =
    secret("{\n  \"claudeAiOauth\": {\"accessToken\": \"" + originalAccess +
           "\", \"refreshToken\": \"" + originalRefresh + "\", \"expiresAt\": 1800000000000}\n}\n");

enum class Store { file, secretService };

// One machine: a home folder with the credential, the fake tool on PATH and a usage server.
class Machine {
public:
    explicit Machine(Store store = Store::file) : store_(store) {
        std::filesystem::create_directories(home() / ".claude");
        if (store_ == Store::file) {
            writeFile(credentialsFile(), originalBytes);
            std::filesystem::permissions(credentialsFile(),
                                         std::filesystem::perms::owner_read |
                                             std::filesystem::perms::owner_write);
        } else {
            PrivateSecretService::shared().clear("Claude Code-credentials");
            PrivateSecretService::shared().store("Claude Code-credentials", user(), originalBytes);
        }
        writeFakeClaude(folder_.path() / "bin");
        writeFile(newCredentialFile(), credential(newAccess, newRefresh, newExpiresAtMs));
        writeFile(incompleteCredentialFile(), credential(newAccess, "", newExpiresAtMs));
        server_.setHandler([this](const RecordedRequest& request) {
            std::string token = request.header("Authorization").value_or("");
            if (token.starts_with("Bearer "))
                token = token.substr(7);
            if (auto status = statuses.find(token); status != statuses.end())
                return ScriptedReply::json(status->second, R"({"error":"refused"})");
            return ScriptedReply::json(200, R"({"five_hour":{"utilization":12}})");
        });
    }

    std::filesystem::path home() const { return folder_.path() / "home"; }
    // The fake tool run by bash, for a machine where /bin/sh cannot be run.
    void toolUnderBash() const {
        const std::filesystem::path tool = folder_.path() / "bin" / "claude";
        std::string text = readFile(tool);
        text.replace(0, text.find('\n'), "#!/bin/bash");
        writeFile(tool, text);
        std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
    }
    std::filesystem::path credentialsFile() const {
        return home() / ".claude" / ".credentials.json";
    }
    std::filesystem::path newCredentialFile() const {
        return folder_.path() / "new-credential.json";
    }
    std::filesystem::path incompleteCredentialFile() const {
        return folder_.path() / "incomplete-credential.json";
    }
    std::filesystem::path backupPath() const {
        return home() / "claude-session-backup-6F9619FF-8B86-D011-B42D-00C04FC964FF.json";
    }
    std::filesystem::path marker() const { return folder_.path() / "reached"; }
    // Every copy of the fake tool that started (launcher and worker).
    std::filesystem::path pidsFile() const { return folder_.path() / "claude-pids"; }
    std::vector<pid_t> toolProcesses() const {
        std::vector<pid_t> pids;
        if (std::filesystem::exists(pidsFile())) {
            std::istringstream lines(readFile(pidsFile()));
            for (long pid = 0; lines >> pid;)
                pids.push_back(static_cast<pid_t>(pid));
        }
        return pids;
    }
    // Backups (and records) in the home folder.
    std::size_t backupFiles() const {
        std::size_t count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(home()))
            count += entry.path().filename().string().starts_with("claude-session-backup-");
        return count;
    }
    static std::string user() {
        const char* name = std::getenv("USER");
        return name != nullptr ? name : "tester";
    }

    // What the store holds now, or nothing.
    std::optional<std::string> stored() const {
        if (store_ == Store::secretService)
            return PrivateSecretService::shared().lookup("Claude Code-credentials", user());
        if (!std::filesystem::exists(credentialsFile()))
            return std::nullopt;
        return readFile(credentialsFile());
    }

    std::optional<std::string> backup() const {
        if (!std::filesystem::exists(backupPath()))
            return std::nullopt;
        return readFile(backupPath());
    }

    bool backupIsOwnerOnly() const {
        struct stat info{};
        return ::stat(backupPath().c_str(), &info) == 0 && (info.st_mode & 07777) == 0600;
    }

    // The original is either still in the store or byte-exact in an owner-only backup.
    bool originalRecoverable() const {
        return stored() == originalBytes || (backup() == originalBytes && backupIsOwnerOnly());
    }

    std::map<std::string, std::string> environment() const {
        std::map<std::string, std::string> variables;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            std::string text = *entry;
            std::size_t equals = text.find('=');
            if (equals != std::string::npos)
                variables[text.substr(0, equals)] = text.substr(equals + 1);
        }
        variables["HOME"] = home().string();
        variables["CLAUDE_CONFIG_DIR"] = (home() / ".claude").string();
        variables["PATH"] = (folder_.path() / "bin").string() + ":" + variables["PATH"];
        // A login shell that fails: the search path comes from PATH alone.
        variables["SHELL"] = "/bin/false";
        variables["TANDREL_ANTHROPIC_API_URL"] = server_.baseURL();
        variables["FAKE_CLAUDE_STORE"] = store_ == Store::file ? "file" : "secret-service";
        variables["FAKE_CLAUDE_ACCOUNT"] = user();
        variables["FAKE_CLAUDE_NEW_CREDENTIAL"] = newCredentialFile().string();
        variables["FAKE_CLAUDE_MARKER"] = marker().string();
        variables["FAKE_CLAUDE_PIDS"] = pidsFile().string();
        variables["CHILD_MARKER"] = marker().string();
        variables["CHILD_EXPECT_SECRET"] = newAccess;
        variables["CHILD_EXPECT_REFRESH"] = newRefresh;
        // The file scenarios must never reach a Secret Service, least of all the user's own.
        if (store_ == Store::file)
            variables["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=/nonexistent/tandrel-test-bus";
        for (const auto& [name, value] : overrides)
            variables[name] = value;
        if (variables["FAKE_CLAUDE_LOGIN"] == "incomplete")
            variables["FAKE_CLAUDE_NEW_CREDENTIAL"] = incompleteCredentialFile().string();
        return variables;
    }

    std::map<std::string, std::string> overrides;
    std::map<std::string, int> statuses;

private:
    Store store_;
    TemporaryDirectory folder_;
    LoopbackHTTPServer server_;
};

// A running child collection in a process group of its own.
class Child {
public:
    Child(const Machine& machine, double loginTimeout)
        : Child(machine,
                {CHILD_PROGRAM, machine.backupPath().string(), std::to_string(loginTimeout)}) {}
    // The next start after an interruption, with a backup path of its own.
    static std::vector<std::string> recoveryArguments(const Machine& machine) {
        return {CHILD_PROGRAM, "--recover",
                (machine.home() / "claude-session-backup-NEXT-START.json").string()};
    }
    Child(const Machine& machine, std::vector<std::string> arguments) : outFolder_() {
        std::vector<std::string> variables;
        for (const auto& [name, value] : machine.environment())
            variables.push_back(name + "=" + value);
        std::vector<char*> argv;
        for (std::string& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (std::string& variable : variables)
            envp.push_back(variable.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, (outFolder_.path() / "out").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, (outFolder_.path() / "err").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        int error =
            posix_spawn(&pid_, argv.front(), &actions, &attributes, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        if (error != 0)
            pid_ = -1;
    }
    ~Child() {
        if (pid_ > 0 && !reaped_) {
            ::kill(-pid_, SIGKILL);
            wait();
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // Waits for the child to end; its wait status.
    int wait() {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        reaped_ = true;
        return status;
    }

    bool exited() {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            reaped_ = true;
            return true;
        }
        return false;
    }

    // SIGKILL to the child and everything it started (the fake tool included).
    void killGroup() {
        ::kill(-pid_, SIGKILL);
        wait();
    }

    std::string out() const { return readFile(outFolder_.path() / "out"); }
    std::string err() const { return readFile(outFolder_.path() / "err"); }

private:
    TemporaryDirectory outFolder_;
    pid_t pid_ = -1;
    bool reaped_ = false;
};

void expectNoToken(const std::string& text) {
    for (const std::string& token : {originalAccess, originalRefresh, newAccess, newRefresh})
        EXPECT_THAT(text, Not(HasSubstr(token)));
}

std::string resultLine(const std::string& out) {
    for (std::size_t at = 0; at < out.size();) {
        std::size_t end = out.find('\n', at);
        std::string line = out.substr(at, end - at);
        if (line.starts_with("payload ") || line.starts_with("error "))
            return line;
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return "";
}

std::string recoveryAtNextStart(Machine& machine);

long long nowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

TEST(ClaudeCodeIntegration, SuccessfulRunPutsTheOriginalBackAndPairsTheNewSession) {
    Machine machine;
    machine.overrides["FAKE_CLAUDE_LOGIN"] = "new";
    long long before = nowSeconds();
    Child child(machine, 30);
    ASSERT_TRUE(child.started());
    int status = child.wait();
    long long after = nowSeconds();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << child.err();

    std::string result = resultLine(child.out());
    ASSERT_TRUE(result.starts_with("payload provider=claude-code ")) << result << child.err();
    long long exp = std::stoll(result.substr(result.find("exp=") + 4));
    EXPECT_GE(exp, before + 600);
    EXPECT_LE(exp, after + 600);
    EXPECT_THAT(result, HasSubstr(" token_exp=" + std::to_string(newExpiresAtMs / 1000) + " "));
    EXPECT_THAT(result, HasSubstr(" secret_ok=1 refresh_ok=1 "));
    EXPECT_THAT(result, HasSubstr(" client_id=9d1c250a-e61b-44d9-88ed-5944d1962f5e "));
    EXPECT_THAT(result, HasSubstr(" token_url=https://platform.claude.com/v1/oauth/token"));
    EXPECT_EQ(machine.stored(), originalBytes);
    EXPECT_FALSE(machine.backup().has_value());
    EXPECT_THAT(child.err(), HasSubstr("[CC-18] pairing payload built; backup removed"));
    expectNoToken(child.err());
    expectNoToken(child.out());
}

struct EndRow {
    const char* name;
    std::map<std::string, std::string> overrides;
    std::map<std::string, int> statuses;
    double loginTimeout;
    std::string result; // "{backup}" stands for the backup path
    bool backupKept;
    std::string lineText;
};

class ClaudeCodeIntegrationEnd : public ::testing::TestWithParam<EndRow> {};

TEST_P(ClaudeCodeIntegrationEnd, KeepsTheOriginal) {
    const EndRow& row = GetParam();
    Machine machine;
    machine.overrides = row.overrides;
    machine.statuses = row.statuses;
    Child child(machine, row.loginTimeout);
    ASSERT_TRUE(child.started());
    int status = child.wait();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << child.err();

    std::string expected = row.result;
    if (std::size_t at = expected.find("{backup}"); at != std::string::npos)
        expected.replace(at, 8, machine.backupPath().string());
    EXPECT_EQ(resultLine(child.out()), expected) << child.err();
    EXPECT_EQ(machine.stored(), originalBytes);
    if (row.backupKept) {
        EXPECT_EQ(machine.backup(), originalBytes);
        EXPECT_TRUE(machine.backupIsOwnerOnly());
    } else {
        EXPECT_FALSE(machine.backup().has_value());
    }
    EXPECT_THAT(child.err(), HasSubstr(row.lineText));
    expectNoToken(child.err());
    expectNoToken(child.out());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ClaudeCodeIntegrationEnd,
    ::testing::Values(
        EndRow{.name = "SignInClosedWithoutSigningIn",
               .overrides = {{"FAKE_CLAUDE_LOGIN", "nothing"}},
               .statuses = {},
               .loginTimeout = 30,
               // The tool's own reason comes along.
               .result = "error no-credential " +
                         ClaudeCodeTexts::signInEnded(false, 30, "Login cancelled."),
               .backupKept = false,
               .lineText = "[CC-09] second sign-in exited: status 1, timedOut false"},
        EndRow{.name = "SignInStoredNoRefreshToken",
               .overrides = {{"FAKE_CLAUDE_LOGIN", "incomplete"}},
               .statuses = {},
               .loginTimeout = 30,
               .result = "error no-credential " + ClaudeCodeTexts::signInEnded(false, 30, {}),
               .backupKept = false,
               .lineText = "[CC-11] new credential missing, incomplete, or unchanged"},
        EndRow{.name = "SignInRanPastTheLoginTimeout",
               .overrides = {{"FAKE_CLAUDE_LOGIN", "hang"}},
               .statuses = {},
               .loginTimeout = 1,
               .result = "error no-credential " + ClaudeCodeTexts::signInEnded(true, 1, {}),
               .backupKept = false,
               .lineText = ", timedOut true"},
        EndRow{.name = "MacSessionNoLongerReadsUsage",
               .overrides = {{"FAKE_CLAUDE_LOGIN", "new"}},
               .statuses = {{originalAccess, 401}},
               .loginTimeout = 30,
               .result = "error rejected " +
                         ClaudeCodeTexts::originalProbeFailed(quotrix::QuotaError::authExpired),
               .backupKept = false,
               .lineText = "[CC-16] this computer's usage probe: auth_expired"},
        EndRow{.name = "CancelledDuringTheSignIn",
               .overrides = {{"FAKE_CLAUDE_LOGIN", "hang"}, {"CHILD_CANCEL_AT_CODE", "CC-08"}},
               .statuses = {},
               .loginTimeout = 30,
               .result = "error cancelled Cancelled.",
               .backupKept = false,
               .lineText = "[PR-04] claude cancellation requested"}),
    tandrel::test::RowName());

TEST(ClaudeCodeIntegration, SignedOutToolStopsBeforeTouchingTheStore) {
    Machine machine;
    std::filesystem::remove(machine.credentialsFile());
    Child child(machine, 30);
    ASSERT_TRUE(child.started());
    child.wait();
    EXPECT_EQ(resultLine(child.out()),
              "error no-credential " +
                  ClaudeCodeTexts::signedOutAtStart(
                      "your Claude Code credentials file (~/.claude/.credentials.json)"));
    EXPECT_FALSE(machine.backup().has_value());
    EXPECT_THAT(child.err(), Not(HasSubstr("[KC-")));
}

// An ordinary failure puts nothing at risk, so it leaves no copy of the session behind, and the
// next start has nothing to mend.
TEST(ClaudeCodeIntegration, OrdinaryFailuresLeaveNoBackupBehind) {
    struct Failure {
        const char* name;
        std::map<std::string, std::string> overrides;
        std::string result;
    };
    const Failure failures[] = {
        {"sign-in closed", {{"FAKE_CLAUDE_LOGIN", "nothing"}}, "error no-credential The sign-in"},
        {"no claude on the search path", {{"PATH", "/usr/bin:/bin"}}, "error not-installed "},
        // The sign-in is not started without its guardian, and the user is told why.
        {"no guardian",
         {{"FAKE_CLAUDE_LOGIN", "new"}, {"TANDREL_GUARDIAN", "/nonexistent/tandrel-guardian"}},
         "error rejected The second sign-in could not be started: Tandrel's guardian program "
         "(tandrel-guardian) could not be started"},
    };
    for (const Failure& failure : failures) {
        SCOPED_TRACE(failure.name);
        Machine machine;
        machine.overrides = failure.overrides;
        Child child(machine, 30);
        ASSERT_TRUE(child.started());
        child.wait();
        EXPECT_THAT(resultLine(child.out()), ::testing::StartsWith(failure.result)) << child.err();
        EXPECT_EQ(machine.stored(), originalBytes);
        EXPECT_EQ(machine.backupFiles(), 0u);
        EXPECT_THAT(child.err(), HasSubstr("[CC-22]"));

        EXPECT_EQ(recoveryAtNextStart(machine), "recovery mended=0 put-back=0 failed=0");
    }
}

TEST(ClaudeCodeIntegration, SuccessfulRunAgainstTheSecretService) {
    if (!PrivateSecretService::shared().isRunning())
        GTEST_FAIL() << PrivateSecretService::shared().failure();
    Machine machine(Store::secretService);
    machine.overrides["FAKE_CLAUDE_LOGIN"] = "new";
    Child child(machine, 30);
    ASSERT_TRUE(child.started());
    child.wait();
    std::string result = resultLine(child.out());
    EXPECT_TRUE(result.starts_with("payload provider=claude-code ")) << result << child.err();
    EXPECT_THAT(result, HasSubstr(" secret_ok=1 refresh_ok=1 "));
    EXPECT_EQ(machine.stored(), originalBytes);
    EXPECT_FALSE(machine.backup().has_value());
    EXPECT_THAT(child.err(), HasSubstr("[KC-10] existing Secret Service value update succeeded"));
    expectNoToken(child.err());
}

// Kills the collection at every diagnostic line of a run (and at two points inside the sign-in)
// and checks after each kill that the original can be recovered.
struct CrashFigures {
    int tried = 0;
    int recoverable = 0;
    int stillInStore = 0;
    int mended = 0;
    int putBack = 0;
};

// The "recovery ..." line of a next start's recovery, run in a child process; its error output
// when it printed none.
std::string recoveryAtNextStart(Machine& machine) {
    Child next(machine, Child::recoveryArguments(machine));
    if (!next.started())
        return "(the next start did not start)";
    next.wait();
    const std::string out = next.out();
    const std::size_t at = out.find("recovery ");
    return at == std::string::npos ? "(no recovery line) " + next.err()
                                   : out.substr(at, out.find('\n', at) - at);
}

bool waitForMarker(const Machine& machine, Child& child) {
    for (int i = 0; i < 400; ++i) {
        if (std::filesystem::exists(machine.marker()))
            return true;
        if (child.exited())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

bool anyRunning(const std::vector<pid_t>& pids) {
    return std::any_of(pids.begin(), pids.end(), tandrel::test::processRunning);
}

void killAt(const std::map<std::string, std::string>& overrides,
            const std::map<std::string, int>& statuses, const std::string& where,
            CrashFigures& figures) {
    Machine machine;
    machine.overrides = overrides;
    machine.statuses = statuses;
    Child child(machine, 30);
    ASSERT_TRUE(child.started());
    if (!waitForMarker(machine, child))
        return; // the run ended before that point: nothing to kill
    // Only the app dies; what it started must end with it.
    const bool toolRan = anyRunning(machine.toolProcesses());
    child.killGroup();
    const std::optional<std::string> atKill = machine.stored();
    ++figures.tried;
    const auto killed = std::chrono::steady_clock::now();
    while (anyRunning(machine.toolProcesses()) &&
           std::chrono::steady_clock::now() - killed < std::chrono::seconds(3))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const bool toolGone = !anyRunning(machine.toolProcesses());
    EXPECT_TRUE(toolGone) << "killed at " << where << ": the tool outlived the app by 3 s";
    if (toolRan) // past the moment a surviving tool would have written the store
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const bool untouched = machine.stored() == atKill;
    EXPECT_TRUE(untouched) << "killed at " << where << ": the store was written after the kill";
    const bool recoverable = machine.originalRecoverable();
    EXPECT_TRUE(recoverable) << "killed at " << where;

    const std::string report = recoveryAtNextStart(machine);
    const bool restored = machine.stored() == originalBytes && machine.backupFiles() == 0;
    EXPECT_TRUE(restored) << "killed at " << where << ": after the next start " << report;
    figures.recoverable += recoverable && toolGone && untouched && restored ? 1 : 0;
    figures.stillInStore += atKill == originalBytes ? 1 : 0;
    figures.mended += report.find("mended=1") != std::string::npos ? 1 : 0;
    figures.putBack += report.find("put-back=1") != std::string::npos ? 1 : 0;
}

int linesOfRun(const std::map<std::string, std::string>& overrides,
               const std::map<std::string, int>& statuses) {
    Machine machine;
    machine.overrides = overrides;
    machine.statuses = statuses;
    Child child(machine, 30);
    child.wait();
    std::string out = child.out();
    std::size_t at = out.rfind("lines ");
    return at == std::string::npos ? 0 : std::stoi(out.substr(at + 6));
}

TEST(ClaudeCodeCrash, OriginalIsRecoverableAfterAKillAtAnyStep) {
    struct Flow {
        const char* name;
        std::map<std::string, std::string> overrides;
        std::map<std::string, int> statuses;
    };
    // A tool paused at one of its points goes on after a second: one that outlived the app
    // would then write the store.
    const std::vector<Flow> flows = {
        {"success", {{"FAKE_CLAUDE_LOGIN", "new"}, {"FAKE_CLAUDE_RESUME_AFTER", "1"}}, {}},
        {"incomplete sign-in",
         {{"FAKE_CLAUDE_LOGIN", "incomplete"}, {"FAKE_CLAUDE_RESUME_AFTER", "1"}},
         {}},
        {"phone session refused",
         {{"FAKE_CLAUDE_LOGIN", "new"}, {"FAKE_CLAUDE_RESUME_AFTER", "1"}},
         {{newAccess, 403}}},
        {"success through a launcher",
         {{"FAKE_CLAUDE_LOGIN", "new"},
          {"FAKE_CLAUDE_RESUME_AFTER", "1"},
          {"FAKE_CLAUDE_LAUNCHER", "1"}},
         {}},
    };
    CrashFigures figures;
    for (const Flow& flow : flows) {
        int lines = linesOfRun(flow.overrides, flow.statuses);
        ASSERT_GT(lines, 20) << flow.name;
        for (int line = 1; line <= lines; ++line) {
            auto overrides = flow.overrides;
            overrides["CHILD_PAUSE_AT_LINE"] = std::to_string(line);
            killAt(overrides, flow.statuses,
                   std::string(flow.name) + ", line " + std::to_string(line), figures);
        }
        for (const char* point : {"login-start", "login-stored"}) {
            auto overrides = flow.overrides;
            overrides["FAKE_CLAUDE_PAUSE_AT"] = point;
            killAt(overrides, flow.statuses, std::string(flow.name) + ", " + point, figures);
        }
    }
    std::cout << "crash test: kill points tried " << figures.tried << ", recovered "
              << figures.recoverable << " (original still in the store at the kill "
              << figures.stillInStore << ", mended at the next start " << figures.mended
              << ", put back as by tandrel recover " << figures.putBack << ")\n";
    RecordProperty("kill_points", figures.tried);
    RecordProperty("recoverable", figures.recoverable);
    EXPECT_EQ(figures.recoverable, figures.tried);
}

// A sign-in worker that leaves the tool's process group and session (setsid) must still end
// with the app: killed, the app leaves nothing that writes the store later. The guardian needs
// no shell, so it works the same where /bin/sh cannot be run (in a mount namespace of the test's
// own where /bin/sh is an empty device; the fake tool then runs under bash).
TEST(ClaudeCodeCrash, AnEscapedWorkerDiesWithTheApp) {
    const bool canHideShell =
        std::system("unshare -rm /bin/bash -c 'mount --bind /dev/null /bin/sh' 2>/dev/null") == 0;
    for (const bool withShell : {true, false}) {
        SCOPED_TRACE(withShell ? "with /bin/sh" : "without /bin/sh");
        if (!withShell && !canHideShell) {
            ADD_FAILURE() << "this machine cannot run a mount namespace (unshare -rm)";
            continue;
        }
        Machine machine;
        machine.overrides["FAKE_CLAUDE_LOGIN"] = "escape";
        if (!withShell)
            machine.toolUnderBash();
        std::vector<std::string> arguments = {CHILD_PROGRAM, machine.backupPath().string(), "30"};
        if (!withShell)
            arguments.insert(arguments.begin(),
                             {"/usr/bin/unshare", "-rm", "/bin/bash", "-c",
                              "mount --bind /dev/null /bin/sh && exec \"$@\"", "no-shell"});
        Child child(machine, arguments);
        ASSERT_TRUE(child.started());
        ASSERT_TRUE(waitForMarker(machine, child)) << child.err();
        const std::vector<pid_t> tools = machine.toolProcesses();
        ASSERT_GE(tools.size(), 2u) << "the tool and its escaped worker";
        child.killGroup();
        std::this_thread::sleep_for(std::chrono::milliseconds(3500));
        EXPECT_FALSE(anyRunning(tools)) << "the escaped worker outlived the app";
        EXPECT_EQ(machine.stored(), originalBytes) << "the store was written after the kill";
        EXPECT_THAT(child.err(), Not(HasSubstr("[PR-06]")));
    }
}

// The parent of `pid`, from /proc; -1 when it is gone.
pid_t parentOf(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(file, stat);
    const std::size_t close = stat.rfind(')');
    char state = 0;
    long parent = -1;
    if (close == std::string::npos ||
        std::sscanf(stat.c_str() + close + 1, " %c %ld", &state, &parent) != 2)
        return -1;
    return static_cast<pid_t>(parent);
}

// The guardian the sign-in runs under is killed (as the OOM killer would) while `claude auth
// login` waits, with a worker of its in a session of its own that writes the store 2 s later.
// Tandrel itself ends what the guardian left, puts the original back and checks it, and never
// says that nothing changed.
TEST(ClaudeCodeCrash, AKilledGuardianIsNotTheToolsExit) {
    Machine machine;
    machine.overrides["FAKE_CLAUDE_LOGIN"] = "escape";
    Child child(machine, 30);
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(waitForMarker(machine, child)) << child.err();
    const std::vector<pid_t> tools = machine.toolProcesses();
    ASSERT_GE(tools.size(), 2u) << "the tool and its escaped worker";
    // The status probe, the sign-in tool, then its worker.
    const pid_t guardian = parentOf(tools[tools.size() - 2]);
    ASSERT_GT(guardian, 1);
    ASSERT_EQ(::kill(guardian, SIGKILL), 0);
    child.wait();

    EXPECT_EQ(resultLine(child.out()), "error rejected " + ClaudeCodeTexts::guardianDied(
                                                               true, machine.backupPath().string()))
        << child.err();
    EXPECT_FALSE(anyRunning(tools)) << "a process of the sign-in outlived the run";
    std::this_thread::sleep_for(std::chrono::milliseconds(2500)); // past the worker's write
    EXPECT_EQ(machine.stored(), originalBytes);
    EXPECT_EQ(machine.backupFiles(), 0u);
    EXPECT_THAT(child.err(), HasSubstr("[PR-07]"));
    EXPECT_THAT(child.out(), Not(HasSubstr("nothing changed")));
}

// A Claude Code runs in another terminal over the same store and writes its refreshed session
// while the sign-in runs. Tandrel cannot tell whose session the store holds: it pairs nothing,
// leaves the store and the backup as they are, and `tandrel recover` (once Claude Code is quit)
// puts the original back.
TEST(ClaudeCodeIntegration, AClaudeCodeRunningBesideTheSignInIsNeverOverwrittenNorPaired) {
    Machine machine;
    const std::string refreshed =
        secret(credential(secret("sk-ant-oat01-MAC-REFRESHED-access"),
                          secret("sk-ant-ort01-MAC-REFRESHED-refresh"), 1'900'000'000'000));
    Child running(machine, {(machine.home().parent_path() / "bin" / "claude").string(), "session"});
    ASSERT_TRUE(running.started());
    machine.overrides = {{"FAKE_CLAUDE_LOGIN", "new"},
                         {"FAKE_CLAUDE_PAUSE_AT", "login-stored"},
                         {"FAKE_CLAUDE_RESUME_AFTER", "2"}};
    Child child(machine, 30);
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(waitForMarker(machine, child)) << child.err();
    writeFile(machine.credentialsFile(), refreshed);
    child.wait();

    EXPECT_EQ(resultLine(child.out()),
              "error restore-failed " +
                  ClaudeCodeTexts::runningDuringSignIn(
                      {running.pid()},
                      "your Claude Code credentials file (~/.claude/.credentials.json)",
                      machine.backupPath().string()))
        << child.err();
    EXPECT_THAT(child.out(), Not(HasSubstr("payload ")));
    EXPECT_EQ(machine.stored(), refreshed);
    EXPECT_EQ(machine.backup(), originalBytes);

    running.killGroup();
    EXPECT_EQ(recoveryAtNextStart(machine), "recovery mended=0 put-back=1 failed=0");
    EXPECT_EQ(machine.stored(), originalBytes);
    EXPECT_EQ(machine.backupFiles(), 0u);
}

// Two pairings killed one after the other after `claude` stored its session: the second one
// finds the first one's saved session waiting and pairs nothing, so it never saves the phone's
// session as the original; `tandrel recover` then puts the true original back.
TEST(ClaudeCodeCrash, ASecondInterruptionNeverSavesThePhonesSessionAsTheOriginal) {
    Machine machine;
    machine.overrides = {{"FAKE_CLAUDE_LOGIN", "new"}, {"FAKE_CLAUDE_PAUSE_AT", "login-stored"}};
    Child first(machine, 30);
    ASSERT_TRUE(first.started());
    ASSERT_TRUE(waitForMarker(machine, first)) << first.err();
    first.killGroup();
    ASSERT_NE(machine.stored(), originalBytes) << "the phone's session is in the store";
    const std::optional<std::string> phone = machine.stored();

    std::filesystem::remove(machine.marker());
    const std::string secondBackup =
        (machine.home() / "claude-session-backup-SECOND-RUN.json").string();
    Child second(machine, {CHILD_PROGRAM, secondBackup, "30"});
    ASSERT_TRUE(second.started());
    second.wait();
    EXPECT_EQ(resultLine(second.out()),
              "error rejected " + ClaudeCodeTexts::savedSessionWaits(machine.backupPath().string()))
        << second.err();
    EXPECT_FALSE(std::filesystem::exists(secondBackup));
    EXPECT_FALSE(std::filesystem::exists(machine.marker())) << "the second sign-in ran";
    EXPECT_EQ(machine.stored(), phone);

    EXPECT_EQ(recoveryAtNextStart(machine), "recovery mended=0 put-back=1 failed=0");
    EXPECT_EQ(machine.stored(), originalBytes);
    EXPECT_EQ(machine.backupFiles(), 0u);
}

// While an attempt writes its backup, discovery runs in a second process at every step of the
// write. The store holds the very bytes of the backup and a record lies beside it, so only the
// attempt's lock tells its backup from a leftover: discovery must never remove it.
TEST(ClaudeCodeRace, DiscoveryNeverRemovesABackupBeingWritten) {
    Machine machine;
    ClaudeCodeSource source(
        std::make_shared<ClaudeCredentialsFileStore>(machine.home() / ".claude"),
        std::make_shared<FakeClaude>(), std::make_shared<FakeLocator>(),
        quotrix::UsageClient(nullptr, 15), machine.backupPath().string(), 30, quotrix::systemNow);
    writeFile(SessionBackup::recordPath(machine.backupPath().string()),
              "origin 0\naccount " + Machine::user() + "\n");
    constexpr int iterations = 5;
    int discoveries = 0;
    std::chrono::steady_clock::duration slowest{};
    const auto started = std::chrono::steady_clock::now();
    for (int iteration = 0; iteration < iterations; ++iteration) {
        std::vector<Files::ReplaceStep> seen;
        const auto failure = source.writeBackup(originalBytes, [&](Files::ReplaceStep step) {
            seen.push_back(step);
            const auto before = std::chrono::steady_clock::now();
            Child discovery(machine,
                            {CHILD_PROGRAM, "--discover",
                             (machine.home() / "claude-session-backup-OTHER.json").string()});
            ASSERT_TRUE(discovery.started());
            discovery.wait();
            slowest = std::max(slowest, std::chrono::steady_clock::now() - before);
            ++discoveries;
            EXPECT_THAT(discovery.out(),
                        HasSubstr("discovery mended=0 waiting=0 failed=0 unusable=0"))
                << "step " << static_cast<int>(step) << discovery.err();
            if (step >= Files::ReplaceStep::renamed) {
                EXPECT_EQ(machine.backup(), originalBytes) << "step " << static_cast<int>(step);
            }
        });
        ASSERT_FALSE(failure) << *failure;
        EXPECT_EQ(seen.size(), 6u);
        EXPECT_EQ(machine.backup(), originalBytes);
        EXPECT_TRUE(machine.backupIsOwnerOnly());
    }
    const auto total = std::chrono::steady_clock::now() - started;
    const auto ms = [](auto duration) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
    };
    std::cout << "race test: " << iterations << " backup writes, " << discoveries
              << " discoveries from a second process (one at each step), slowest " << ms(slowest)
              << " ms, all in " << ms(total) << " ms\n";
    RecordProperty("discoveries", discoveries);
}

} // namespace
} // namespace tandrel::test
