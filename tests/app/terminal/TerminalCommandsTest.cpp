// The `tandrel` executable's terminal commands, run as a user runs them: on a pseudo-terminal,
// without a display, in a temporary home with a Codex sign-in, a fake `codex` on PATH and the
// usage requests answered by a loopback server.

#include "PseudoTerminal.h"
#include "TerminalTestSupport.h"
#include "app/host/UserAccount.h"
#include "app/terminal/CodeReader.h"
#include "app/terminal/CommandLine.h"
#include "kit/PairingChunk.h"
#include "kit/PairingPayload.h"
#include "tests/app/sources/FakeClaudeTool.h"
#include "tests/support/Secrets.h"
#include "tests/support/TestSupport.h"
#include "tests/support/http/LoopbackHTTPServer.h"

#include <QImage>
#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tandrel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string executable = TANDREL_EXECUTABLE;

std::string base64url(const std::string& bytes) {
    static const char* alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                           static_cast<unsigned char>(bytes[i + 2]);
        for (int shift = 18; shift >= 0; shift -= 6)
            out += alphabet[(n >> shift) & 63];
    }
    if (i < bytes.size()) {
        unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size())
            n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        if (i + 1 < bytes.size())
            out += alphabet[(n >> 6) & 63];
    }
    return out;
}

quotrix::Timestamp currentTime() {
    return std::chrono::time_point_cast<quotrix::Seconds>(std::chrono::system_clock::now());
}

// A home folder holding a Codex sign-in whose token is long enough to need two codes.
class CodexMachine {
public:
    CodexMachine() {
        const long long expiry =
            static_cast<long long>(quotrix::secondsSince1970(currentTime())) + 10 * 86400;
        token = base64url(R"({"alg":"RS256","typ":"JWT"})") + "." +
                base64url(R"({"exp":)" + std::to_string(expiry) + R"(,"pad":")" +
                          std::string(600, 'p') + R"("})") +
                ".c2lnbmF0dXJl";
        secret(token);
        fs::create_directories(home() / ".codex");
        writeFile(
            home() / ".codex" / "auth.json",
            R"({"OPENAI_API_KEY":null,"tokens":{"id_token":"i","access_token":")" + token +
                R"(","refresh_token":"r","account_id":"a"},"last_refresh":"2026-12-01T00:00:00Z"})");
        fs::create_directories(bin());
        writeFile(bin() / "codex", "#!/bin/sh\nexit 0\n");
        fs::permissions(bin() / "codex", fs::perms::owner_all);
        server.setHandler([](const RecordedRequest& request) {
            if (request.target == "/backend-api/wham/usage")
                return ScriptedReply::json(
                    200, R"({"rate_limit":{"primary_window":{"used_percent":12}}})");
            return ScriptedReply::json(404, "{}");
        });
    }

    fs::path home() const { return folder.path() / "home"; }
    fs::path bin() const { return folder.path() / "bin"; }

    // No DISPLAY and no WAYLAND_DISPLAY: the terminal commands must not need one.
    std::vector<std::string> environment() const {
        return {"HOME=" + home().string(),
                "PATH=" + bin().string() + ":/usr/bin:/bin",
                "SHELL=/bin/sh",
                "TERM=xterm-256color",
                "LANG=C.UTF-8",
                "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent",
                "TANDREL_CHATGPT_URL=" + server.baseURL()};
    }

    TemporaryDirectory folder;
    LoopbackHTTPServer server;
    std::string token;
};

// The drawn code of the frame that ends with the last countdown line in the output.
std::optional<std::string> scanDrawnCode(const std::string& output) {
    const std::size_t end = output.rfind("Expires in");
    if (end == std::string::npos)
        return std::nullopt;
    const auto grid = readDrawnCode(std::string_view(output).substr(0, end));
    if (!grid)
        return std::nullopt;
    const std::vector<std::string> texts = CodeReader::readQRCodes(gridImage(*grid, 4));
    if (texts.size() != 1)
        return std::nullopt;
    return texts.front();
}

TEST(TerminalPair, CodexCodesAreDrawnInTheTerminalAndScanBackToThePayload) {
    CodexMachine machine;
    PseudoTerminal terminal({executable, "pair", "codex"}, machine.environment(), 140, 80);

    quotrix::ChunkCollector collector;
    std::optional<std::string> complete;
    for (const std::string& position :
         {std::string("1 of 2 \u00B7 1 of 2 viewed"), std::string("2 of 2 \u00B7 2 of 2 viewed")}) {
        std::optional<std::string> scanned;
        ASSERT_TRUE(terminal.waitFor(
            [&](const std::string& output) {
                const std::size_t at = output.rfind(position);
                return at != std::string::npos &&
                       output.find("Expires in", at) != std::string::npos &&
                       (scanned = scanDrawnCode(output));
            },
            60s))
            << terminal.output().substr(
                   terminal.output().size() > 3000 ? terminal.output().size() - 3000 : 0);
        const auto chunk = quotrix::parseChunk(*scanned);
        ASSERT_TRUE(chunk.has_value()) << *scanned;
        const auto outcome = collector.addChunk(*chunk);
        if (outcome.kind == quotrix::ChunkCollector::Outcome::Kind::complete)
            complete = outcome.text;
        terminal.type("\x1b[C"); // Right
    }
    ASSERT_TRUE(complete.has_value());
    const auto payload = quotrix::decodePairingPayload(*complete, {"codex"}, currentTime());
    ASSERT_TRUE(payload.ok()) << payload.error().message();
    EXPECT_EQ(payload->providerID, "codex");
    EXPECT_EQ(payload->secret, machine.token);

    terminal.type("q");
    EXPECT_EQ(terminal.waitForExit(10s), CommandLine::exitSuccess);
    const auto requests = machine.server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests.front().header("Authorization"), "Bearer " + machine.token);
}

TEST(TerminalPair, ATerminalTooSmallForTheCodeSaysHowLargeItMustBe) {
    CodexMachine machine;
    PseudoTerminal terminal({executable, "pair", "codex"}, machine.environment(), 60, 30);
    ASSERT_TRUE(
        terminal.waitForText("This terminal is 60 \u00D7 30; the code needs at least ", 60s))
        << terminal.output();
    EXPECT_FALSE(readDrawnCode(terminal.output()).has_value());
    EXPECT_TRUE(terminal.waitForText("Expires in ", 10s));
    terminal.type("q");
    EXPECT_EQ(terminal.waitForExit(10s), CommandLine::exitSuccess);
}

TEST(TerminalPair, PNGFilesAreWrittenPrivatelyAndDecodeBackToThePayload) {
    CodexMachine machine;
    const fs::path codes = machine.folder.path() / "codes";
    {
        PseudoTerminal terminal({executable, "pair", "codex", "--png", codes.string()},
                                machine.environment(), 100, 40);
        EXPECT_EQ(terminal.waitForExit(60s), CommandLine::exitSuccess) << terminal.output();
    }
    std::vector<std::string> files;
    quotrix::ChunkCollector collector;
    std::optional<std::string> complete;
    for (const std::string name : {"tandrel-code-1-of-2.png", "tandrel-code-2-of-2.png"}) {
        const fs::path file = codes / name;
        ASSERT_TRUE(fs::exists(file)) << name;
        EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
        const QImage image(QString::fromStdString(file.string()));
        EXPECT_NEAR(image.width(), 1536, 8);
        EXPECT_EQ(image.width(), image.height());
        const auto texts = CodeReader::readQRCodes(image);
        ASSERT_EQ(texts.size(), 1u);
        const auto outcome = collector.addChunk(*quotrix::parseChunk(texts.front()));
        if (outcome.kind == quotrix::ChunkCollector::Outcome::Kind::complete)
            complete = outcome.text;
        files.push_back(file.string());
    }
    ASSERT_TRUE(complete.has_value());
    const auto payload = quotrix::decodePairingPayload(*complete, {"codex"}, currentTime());
    ASSERT_TRUE(payload.ok());
    EXPECT_EQ(payload->secret, machine.token);

    // `decode` on the same files, with the default known ids, as the phone would read them.
    PseudoTerminal decode({executable, "decode", files[1], files[0]}, machine.environment(), 200,
                          50);
    EXPECT_EQ(decode.waitForExit(30s), CommandLine::exitSuccess) << decode.output();
    EXPECT_NE(decode.output().find("provider: codex"), std::string::npos) << decode.output();
    EXPECT_NE(decode.output().find("secret: " + machine.token.substr(0, 4) + "\u2026 (" +
                                   std::to_string(machine.token.size()) + " characters)"),
              std::string::npos)
        << decode.output();
    EXPECT_EQ(decode.output().find(machine.token), std::string::npos);
}

TEST(TerminalCommands, HelpVersionAndBadArgumentsWithoutADisplay) {
    CodexMachine machine;
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string printed;
    };
    const Case cases[] = {
        {{"--version"}, CommandLine::exitSuccess, "tandrel "},
        {{"pair", "--help"}, CommandLine::exitSuccess, "Usage: tandrel pair ID"},
        {{"frobnicate"}, CommandLine::exitUsage, "unknown command \"frobnicate\""},
        {{"pair", "nobody"},
         CommandLine::exitUsage,
         "unknown account ID \"nobody\"; expected one of claude-code, codex"},
        {{"pair", "codex", "--key-file", "k"},
         CommandLine::exitUsage,
         "--key-file is only for API-key profiles"},
        {{"decode"}, CommandLine::exitUsage, "expected at least one INPUT file"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments{executable};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        PseudoTerminal terminal(arguments, machine.environment(), 120, 40);
        EXPECT_EQ(terminal.waitForExit(30s), c.status) << c.arguments.front();
        EXPECT_NE(terminal.output().find(c.printed), std::string::npos) << terminal.output();
    }
}

TEST(TerminalCommands, ListShowsEveryRowWithItsPairID) {
    CodexMachine machine;
    PseudoTerminal terminal({executable, "list"}, machine.environment(), 200, 40);
    EXPECT_EQ(terminal.waitForExit(30s), CommandLine::exitSuccess);
    const std::string& output = terminal.output();
    const std::size_t claude = output.find("Claude Code");
    const std::size_t codex = output.find("Codex");
    ASSERT_NE(claude, std::string::npos) << output;
    ASSERT_NE(codex, std::string::npos) << output;
    EXPECT_LT(claude, codex);
    EXPECT_NE(output.find("codex\r\n", codex), std::string::npos) << output;
}

// Ctrl-C while `claude auth login` hangs ends the attempt through the sheet's "Cancel": the
// machine's original session is back in its store byte for byte and no backup file is left.
TEST(TerminalPair, CtrlCDuringAClaudeCodeSignInPutsTheOriginalBack) {
    TemporaryDirectory folder;
    const fs::path home = folder.path() / "home";
    const fs::path credentials = home / ".claude" / ".credentials.json";
    const std::string original =
        secret("{\n  \"claudeAiOauth\": {\"accessToken\": \"" + secret("sk-ant-oat01-ORIGINAL") +
               "\", \"refreshToken\": \"" + secret("sk-ant-ort01-ORIGINAL") +
               "\", \"expiresAt\": 1900000000000}\n}\n");
    fs::create_directories(home / ".claude");
    writeFile(credentials, original);
    fs::permissions(credentials, fs::perms::owner_read | fs::perms::owner_write);
    writeFakeClaude(folder.path() / "bin");
    const fs::path marker = folder.path() / "login-started";
    LoopbackHTTPServer server;
    server.setHandler([](const RecordedRequest&) {
        return ScriptedReply::json(200, R"({"five_hour":{"utilization":12}})");
    });

    PseudoTerminal terminal(
        {executable, "pair", "claude-code"},
        {"HOME=" + home.string(), "CLAUDE_CONFIG_DIR=" + (home / ".claude").string(),
         "PATH=" + (folder.path() / "bin").string() + ":/usr/bin:/bin", "SHELL=/bin/false",
         "TERM=xterm-256color", "LANG=C.UTF-8",
         "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/tandrel-test-bus",
         "TANDREL_ANTHROPIC_API_URL=" + server.baseURL(), "FAKE_CLAUDE_STORE=file",
         "FAKE_CLAUDE_LOGIN=hang", "FAKE_CLAUDE_PAUSE_AT=login-start",
         "FAKE_CLAUDE_MARKER=" + marker.string()},
        120, 40);
    ASSERT_TRUE(terminal.waitFor([&](const std::string&) { return fs::exists(marker); }, 60s))
        << terminal.output();
    terminal.type("\x03"); // Ctrl-C
    EXPECT_EQ(terminal.waitForExit(30s), CommandLine::exitInterrupted) << terminal.output();
    EXPECT_NE(terminal.output().find("Cancelled."), std::string::npos) << terminal.output();
    EXPECT_EQ(readFile(credentials), original);
    for (const auto& entry : fs::directory_iterator(home))
        EXPECT_FALSE(entry.path().filename().string().starts_with("claude-session-backup-"))
            << entry.path();
}

// On a machine whose browser does not open, `claude auth login` prints a sign-in address and
// waits for a code: the terminal shows the address, reads the pasted code at "Code:" and sends
// it. The right code pairs (the phone's session goes into the codes, this computer keeps its
// original); a wrong one ends as an incomplete sign-in with the original untouched.
TEST(TerminalPair, ClaudeCodeSignInTakesThePastedCode) {
    struct Row {
        const char* name;
        bool rightCode;
        int exitStatus;
        const char* expectedText;
    };
    const Row rows[] = {
        {.name = "right code",
         .rightCode = true,
         .exitStatus = CommandLine::exitSuccess,
         .expectedText = "Right/n next"},
        {.name = "wrong code",
         .rightCode = false,
         .exitStatus = CommandLine::exitFailure,
         .expectedText = "The sign-in did not complete, so nothing changed."},
    };
    for (const Row& row : rows) {
        TemporaryDirectory folder;
        const fs::path home = folder.path() / "home";
        const fs::path credentials = home / ".claude" / ".credentials.json";
        const std::string original =
            secret("{\"claudeAiOauth\": {\"accessToken\": \"" +
                   secret("sk-ant-oat01-RELAYORIGINAL") + "\", \"refreshToken\": \"" +
                   secret("sk-ant-ort01-RELAYORIGINAL") + "\", \"expiresAt\": 1900000000000}}\n");
        const fs::path fresh = folder.path() / "new.json";
        writeFile(fresh, secret("{\"claudeAiOauth\": {\"accessToken\": \"" +
                                secret("sk-ant-oat01-RELAYPHONE") + "\", \"refreshToken\": \"" +
                                secret("sk-ant-ort01-RELAYPHONE") +
                                "\", \"expiresAt\": 1900000000000}}\n"));
        fs::create_directories(home / ".claude");
        writeFile(credentials, original);
        fs::permissions(credentials, fs::perms::owner_read | fs::perms::owner_write);
        writeFakeClaude(folder.path() / "bin");
        LoopbackHTTPServer server;
        server.setHandler([](const RecordedRequest&) {
            return ScriptedReply::json(200, R"({"five_hour":{"utilization":12}})");
        });
        const std::string code = secret("relay-code-3b9d");
        const std::string state = secret("relay-state-e4a0");

        PseudoTerminal terminal(
            {executable, "pair", "claude-code"},
            {"HOME=" + home.string(), "CLAUDE_CONFIG_DIR=" + (home / ".claude").string(),
             "PATH=" + (folder.path() / "bin").string() + ":/usr/bin:/bin", "SHELL=/bin/false",
             "TERM=xterm-256color", "LANG=C.UTF-8",
             "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/tandrel-test-bus",
             "TANDREL_ANTHROPIC_API_URL=" + server.baseURL(), "FAKE_CLAUDE_STORE=file",
             "FAKE_CLAUDE_LOGIN=code", "FAKE_CLAUDE_EXPECTED_CODE=" + code,
             "FAKE_CLAUDE_STATE=" + state, "FAKE_CLAUDE_NEW_CREDENTIAL=" + fresh.string()},
            160, 100);
        ASSERT_TRUE(terminal.waitForText("Code:", 60s)) << row.name << terminal.output();
        EXPECT_NE(terminal.output().find("https://claude.ai/oauth/authorize?code=true&client_id="
                                         "fake&state=" +
                                         state),
                  std::string::npos)
            << row.name;
        EXPECT_NE(terminal.output().find("\u2580"), std::string::npos)
            << row.name << ": the address is drawn as a QR code";
        terminal.type((row.rightCode ? code : std::string("not-the-code")) + "\r");
        ASSERT_TRUE(terminal.waitForText(row.expectedText, 60s)) << row.name << terminal.output();
        EXPECT_EQ(terminal.output().find(code), std::string::npos)
            << row.name << ": the code is never shown";
        if (row.rightCode)
            terminal.type("q");
        EXPECT_EQ(terminal.waitForExit(30s), row.exitStatus) << row.name << terminal.output();
        EXPECT_EQ(readFile(credentials), original) << row.name;
        const bool backupLeft = std::any_of(
            fs::directory_iterator(home), fs::directory_iterator(), [](const auto& entry) {
                return entry.path().filename().string().starts_with("claude-session-backup-");
            });
        EXPECT_EQ(backupLeft, !row.rightCode) << row.name;
    }
}

// `tandrel recover` puts back the session an interrupted pairing saved when the store holds
// something else, and says so when there is nothing to recover.
TEST(TerminalCommands, RecoverPutsBackTheSavedSession) {
    TemporaryDirectory folder;
    const fs::path home = folder.path() / "home";
    const fs::path credentials = home / ".claude" / ".credentials.json";
    const std::string original = secret("{\"claudeAiOauth\": {\"accessToken\": \"" +
                                        secret("sk-ant-oat01-SAVEDORIGINAL") + "\"}}\n");
    fs::create_directories(home / ".claude");
    writeFile(credentials, secret("{\"claudeAiOauth\": {\"accessToken\": \"" +
                                  secret("sk-ant-oat01-SIGNEDINSINCE") + "\"}}\n"));
    const fs::path backup =
        home / "claude-session-backup-1F0E2D3C-0000-4000-8000-000000000000.json";
    writeFile(backup, original);
    writeFile(backup.string() + ".record",
              "origin 0\naccount " +
                  UserAccount::userName(::getuid()).value_or(std::to_string(::getuid())) + "\n");
    const std::vector<std::string> environment = {
        "HOME=" + home.string(),
        "CLAUDE_CONFIG_DIR=" + (home / ".claude").string(),
        "PATH=/usr/bin:/bin",
        "SHELL=/bin/false",
        "LANG=C.UTF-8",
        "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/tandrel-test-bus"};

    PseudoTerminal first({executable, "recover"}, environment, 200, 40);
    EXPECT_EQ(first.waitForExit(60s), CommandLine::exitSuccess) << first.output();
    EXPECT_NE(first.output().find("Put back the saved session from " + backup.string()),
              std::string::npos)
        << first.output();
    EXPECT_EQ(readFile(credentials), original);
    EXPECT_FALSE(fs::exists(backup));
    EXPECT_FALSE(fs::exists(backup.string() + ".record"));

    PseudoTerminal second({executable, "recover"}, environment, 200, 40);
    EXPECT_EQ(second.waitForExit(60s), CommandLine::exitSuccess) << second.output();
    EXPECT_NE(second.output().find("There is no interrupted pairing to recover."),
              std::string::npos)
        << second.output();
}

} // namespace
} // namespace tandrel::test
