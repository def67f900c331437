// The `tandrel` executable's terminal commands, run as a user runs them: on a pseudo-terminal,
// without a display, in a temporary home with a Codex sign-in, a fake `codex` on PATH and the
// usage requests answered by a loopback server.

#include "PseudoTerminal.h"
#include "TerminalTestSupport.h"
#include "app/shell/SingleInstance.h"
#include "app/terminal/CodeReader.h"
#include "app/terminal/CommandLine.h"
#include "kit/PairingChunk.h"
#include "kit/PairingPayload.h"
#include "tests/app/sources/FakeClaudeTool.h"
#include "tests/support/TestSupport.h"
#include "tests/support/http/LoopbackHTTPServer.h"
#include "tests/support/Secrets.h"

#include <QImage>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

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
        fs::create_directories(runtime());
        fs::permissions(runtime(), fs::perms::owner_all);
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
    // Its own instance lock, apart from any other Tandrel of this user.
    fs::path runtime() const { return folder.path() / "run"; }

    // No DISPLAY and no WAYLAND_DISPLAY: the terminal commands must not need one.
    std::vector<std::string> environment() const {
        return {"HOME=" + home().string(),
                "PATH=" + bin().string() + ":/usr/bin:/bin",
                "SHELL=/bin/sh",
                "TERM=xterm-256color",
                "LANG=C.UTF-8",
                "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent",
                "TANDREL_CHATGPT_URL=" + server.baseURL(),
                "XDG_RUNTIME_DIR=" + runtime().string()};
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

// Reads both codes of the pager drawn after `from` in the output (where the first code is the
// one shown), pressing Right in between, and returns the reassembled payload text.
std::optional<std::string> scanBothCodes(PseudoTerminal& terminal, std::size_t from) {
    quotrix::ChunkCollector collector;
    std::optional<std::string> complete;
    for (const std::string& position :
         {std::string("1 of 2 \u00B7 1 of 2 viewed"), std::string("2 of 2 \u00B7 2 of 2 viewed")}) {
        std::optional<std::string> scanned;
        const bool shown = terminal.waitFor(
            [&](const std::string& output) {
                const std::size_t at = output.rfind(position);
                return at != std::string::npos && at >= from &&
                       output.find("Expires in", at) != std::string::npos &&
                       (scanned = scanDrawnCode(output));
            },
            60s);
        EXPECT_TRUE(shown) << terminal.output().substr(
            terminal.output().size() > 3000 ? terminal.output().size() - 3000 : 0);
        if (!shown)
            return std::nullopt;
        const auto chunk = quotrix::parseChunk(*scanned);
        EXPECT_TRUE(chunk.has_value()) << *scanned;
        if (!chunk)
            return std::nullopt;
        const auto outcome = collector.addChunk(*chunk);
        if (outcome.kind == quotrix::ChunkCollector::Outcome::Kind::complete)
            complete = outcome.text;
        from = terminal.output().size(); // the next code is drawn after the Right key
        terminal.type("\x1b[C");        // Right
    }
    return complete;
}

TEST(TerminalPair, CodexCodesAreDrawnInTheTerminalAndScanBackToThePayload) {
    CodexMachine machine;
    PseudoTerminal terminal({executable, "pair", "codex"}, machine.environment(), 140, 80);

    const std::optional<std::string> complete = scanBothCodes(terminal, 0);
    ASSERT_TRUE(complete.has_value());
    const auto payload = quotrix::decodePairingPayload(*complete, {"codex"}, currentTime());
    ASSERT_TRUE(payload.ok()) << payload.error().message();
    EXPECT_EQ(payload->providerID, "codex");
    EXPECT_EQ(payload->secret, machine.token);

    // `r` draws a new set whose own expiry lies as far ahead as the new countdown.
    std::this_thread::sleep_for(1100ms);
    const std::size_t before = terminal.output().size();
    terminal.type("r"); // the pager starts again on its first code
    const std::optional<std::string> renewedText = scanBothCodes(terminal, before);
    ASSERT_TRUE(renewedText.has_value());
    const auto renewed = quotrix::decodePairingPayload(*renewedText, {"codex"}, currentTime());
    ASSERT_TRUE(renewed.ok()) << renewed.error().message();
    EXPECT_EQ(renewed->secret, machine.token);
    ASSERT_TRUE(renewed->expiresAt && payload->expiresAt);
    EXPECT_GE(*renewed->expiresAt, *payload->expiresAt + quotrix::Seconds(1));
    EXPECT_GE(*renewed->expiresAt, currentTime() + quotrix::Seconds(590));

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
        {{}, CommandLine::exitFailure, "no display to open the window on. In a terminal, use \"tandrel list\" and "
                "\"tandrel pair ID\"."},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments{executable};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        PseudoTerminal terminal(arguments, machine.environment(), 120, 40);
        EXPECT_EQ(terminal.waitForExit(30s), c.status)
            << (c.arguments.empty() ? "(none)" : c.arguments.front());
        EXPECT_NE(terminal.output().find(c.printed), std::string::npos) << terminal.output();
    }
}

TEST(TerminalPair, AClaudeCodePairingWaitsForTheRunningTandrelButCodexDoesNot) {
    CodexMachine machine;
    TemporaryDirectory runtime;
    std::vector<std::string> environment = machine.environment();
    std::erase_if(environment, [](const std::string& v) { return v.starts_with("XDG_RUNTIME_DIR="); });
    environment.push_back("XDG_RUNTIME_DIR=" + runtime.path().string());
    const auto held = SingleInstance::acquire(runtime.path()); // the window of this user
    ASSERT_NE(held, nullptr);

    PseudoTerminal claude({executable, "pair", "claude-code"}, environment, 120, 40);
    EXPECT_EQ(claude.waitForExit(30s), CommandLine::exitFailure);
    EXPECT_NE(claude.output().find("Tandrel is already running for this user. Pair Claude Code "
                                   "in its window, or close it first."),
              std::string::npos)
        << claude.output();

    PseudoTerminal codex({executable, "pair", "codex"}, environment, 140, 80);
    EXPECT_TRUE(codex.waitForText("Expires in", 60s)) << codex.output();
    codex.type("q");
    EXPECT_EQ(codex.waitForExit(10s), CommandLine::exitSuccess);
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
    const std::string original = secret(
        "{\n  \"claudeAiOauth\": {\"accessToken\": \"" + secret("sk-ant-oat01-ORIGINAL") +
        "\", \"refreshToken\": \"" + secret("sk-ant-ort01-ORIGINAL") +
        "\", \"expiresAt\": 1900000000000}\n}\n");
    fs::create_directories(home / ".claude");
    writeFile(credentials, original);
    fs::permissions(credentials, fs::perms::owner_read | fs::perms::owner_write);
    writeFakeClaude(folder.path() / "bin");
    const fs::path marker = folder.path() / "login-started";
    const fs::path runtime = folder.path() / "run";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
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
         "FAKE_CLAUDE_MARKER=" + marker.string(), "XDG_RUNTIME_DIR=" + runtime.string()},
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

} // namespace
} // namespace tandrel::test
