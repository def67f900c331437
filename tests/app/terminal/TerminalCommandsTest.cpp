// The `tandrel` executable's terminal commands, run as a user runs them: on a pseudo-terminal,
// without a display, in a temporary home with a Codex sign-in, a fake `codex` on PATH and the
// usage requests answered by a loopback server.

#include "PseudoTerminal.h"
#include "TerminalTestSupport.h"
#include "app/flow/SingleInstance.h"
#include "app/flow/Startup.h"
#include "app/host/UserAccount.h"
#include "app/sources/ClaudeCredentialsFileStore.h"
#include "app/terminal/CodeReader.h"
#include "app/terminal/CommandLine.h"
#include "app/terminal/TerminalText.h"
#include "kit/JSONValue.h"
#include "kit/PairingChunk.h"
#include "kit/PairingPayload.h"
#include "tests/support/CodexSignIn.h"
#include "tests/support/Secrets.h"
#include "tests/support/TestSupport.h"
#include "tests/support/http/LoopbackHTTPServer.h"
#include "tests/support/sources/FakeClaudeTool.h"

#include <QImage>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <regex>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace tandrel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string executable = TANDREL_EXECUTABLE;

// The environment of a `pair claude-code` run: the fake `claude` in `bin` first on the search
// path, no login shell and no session bus, the usage requests to `usageURL`; `extra` last.
std::vector<std::string> claudeCodeEnvironment(const fs::path& home, const fs::path& bin,
                                               const std::string& usageURL,
                                               std::vector<std::string> extra) {
    std::vector<std::string> environment = {
        "HOME=" + home.string(),
        "CLAUDE_CONFIG_DIR=" + (home / ".claude").string(),
        "PATH=" + bin.string() + ":/usr/bin:/bin",
        "SHELL=/bin/false",
        "TERM=xterm-256color",
        "LANG=C.UTF-8",
        "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/tandrel-test-bus",
        "TANDREL_ANTHROPIC_API_URL=" + usageURL,
        "FAKE_CLAUDE_STORE=file"};
    // A runtime folder of its own, so that its single-instance lock meets no other test's, unless
    // the test names one.
    if (std::none_of(extra.begin(), extra.end(),
                     [](const std::string& v) { return v.starts_with("XDG_RUNTIME_DIR="); })) {
        const fs::path runtime = home.parent_path() / "run";
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all);
        environment.push_back("XDG_RUNTIME_DIR=" + runtime.string());
    }
    environment.insert(environment.end(), extra.begin(), extra.end());
    return environment;
}

// Claude's usage endpoint as it answers today: a lasting 429 to any request whose User-Agent
// does not start with "claude-code/" (anthropics/claude-code#30930, #31021), else its windows,
// null where the plan has none, and every limit under "limits", the model's weekly cap only
// there (CodeZeno/Claude-Code-Usage-Monitor#56, leeguooooo/claude-code-usage-bar#52).
ScriptedReply claudeUsageReply(const RecordedRequest& request) {
    if (!request.header("User-Agent").value_or("").starts_with("claude-code/"))
        return ScriptedReply::json(
            429,
            R"({"error":{"type":"rate_limit_error","message":"Rate limited. Please try again later."}})");
    return ScriptedReply::json(
        200, R"({"five_hour":{"utilization":37.0,"resets_at":null},"seven_day":null,)"
             R"("seven_day_oauth_apps":null,"seven_day_opus":null,"seven_day_sonnet":null,)"
             R"("extra_usage":{"is_enabled":false,"monthly_limit":null,"used_credits":null,)"
             R"("utilization":null},"limits":[{"kind":"session","group":"session","percent":37,)"
             R"("severity":"normal","scope":null,"is_active":false},{"kind":"weekly_scoped",)"
             R"("group":"weekly","percent":93,"severity":"warning","resets_at":null,)"
             R"("scope":{"model":{"id":null,"display_name":"Fable"},"surface":null},)"
             R"("is_active":true}]})");
}

// A Claude Code session whose tokens are named by `name`, registered as secrets.
std::string claudeSession(const std::string& name) {
    return secret("{\"claudeAiOauth\": {\"accessToken\": \"" + secret("sk-ant-oat01-" + name) +
                  "\", \"refreshToken\": \"" + secret("sk-ant-ort01-" + name) +
                  "\", \"expiresAt\": 1900000000000}}\n");
}

// Claude Code's credentials file holding `session`, owner-only as the tool writes it.
void writeStore(const fs::path& credentials, const std::string& session) {
    fs::create_directories(credentials.parent_path());
    writeFile(credentials, session);
    fs::permissions(credentials, fs::perms::owner_read | fs::perms::owner_write);
}

// A temporary home whose credentials file holds the session `originalName` names, the fake
// `claude` in a folder beside it, and a loopback usage server answering as Claude's.
struct ClaudeCodeHome {
    explicit ClaudeCodeHome(const std::string& originalName)
        : home(folder.path() / "home"), credentials(home / ".claude" / ".credentials.json"),
          original(claudeSession(originalName)) {
        writeStore(credentials, original);
        writeFakeClaude(folder.path() / "bin");
        server.setHandler(claudeUsageReply);
    }

    TemporaryDirectory folder;
    fs::path home;
    fs::path credentials;
    std::string original;
    LoopbackHTTPServer server;
};

// What the phone shows for `claudeUsageReply`: the limit the user will hit first leads.
const std::string claudeUsageShown =
    "Verified. Fable weekly limit: 93% used. 5-hour limit: 37% used.";

// A home folder holding a Codex sign-in whose token is long enough to need two codes of the
// window's size, or as long as asked.
class CodexMachine {
public:
    explicit CodexMachine(std::size_t padding = 600) : token(codexAccessToken(padding)) {
        writeCodexSignIn(home(), bin(), token);
        fs::create_directories(runtime());
        fs::permissions(runtime(), fs::perms::owner_all);
        server.setHandler([](const RecordedRequest& request) {
            // A Pro plan: its one window, the primary, is weekly (james-6-23/codex2api#168).
            if (request.target == "/backend-api/wham/usage")
                return ScriptedReply::json(
                    200,
                    R"({"plan_type":"pro","rate_limit":{"allowed":true,"limit_reached":false,)"
                    R"("primary_window":{"used_percent":12,"limit_window_seconds":604800,)"
                    R"("reset_after_seconds":185400,"reset_at":null},"secondary_window":null},)"
                    R"("credits":null})");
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

// The text of the code on the terminal's screen, as a phone held in front of it reads it.
std::optional<std::string> scanScreen(const EmulatedTerminal& screen) {
    const auto grid = screen.code();
    if (!grid)
        return std::nullopt;
    const std::vector<std::string> texts = CodeReader::readQRCodes(gridImage(*grid, 4));
    if (texts.size() != 1)
        return std::nullopt;
    return texts.front();
}

// "Code k of n" of the pager on the screen, when it shows one.
std::optional<std::pair<int, int>> shownPosition(const EmulatedTerminal& screen) {
    static const std::regex position(R"(Code (\d+) of (\d+))");
    std::smatch match;
    const std::string text = screen.text();
    if (!std::regex_search(text, match, position))
        return std::nullopt;
    return std::pair{std::stoi(match[1].str()), std::stoi(match[2].str())};
}

struct Scanned {
    std::pair<int, int> position;
    quotrix::PairingChunk chunk;
};

// Waits until the screen shows a code at a position other than `previous`, of a chunk session
// other than `otherSession`, and scans it.
std::optional<Scanned> scanNext(PseudoTerminal& terminal,
                                std::optional<std::pair<int, int>> previous,
                                std::chrono::milliseconds timeout,
                                const std::string& otherSession = {}) {
    std::optional<Scanned> scanned;
    terminal.waitForScreen(
        [&](const EmulatedTerminal& screen) {
            const auto position = shownPosition(screen);
            if (!position || position == previous)
                return false;
            const auto text = scanScreen(screen);
            const auto chunk = text ? quotrix::parseChunk(*text) : std::nullopt;
            if (!chunk || chunk->index != position->first || chunk->session == otherSession)
                return false;
            scanned = Scanned{*position, *chunk};
            return true;
        },
        timeout);
    return scanned;
}

std::string lastScreen(const PseudoTerminal& terminal) {
    return terminal.screen().text();
}

struct ScannedSet {
    std::string text; // the reassembled payload text
    std::string session;
    int total = 0;
};

// Pages with Right through the set on the screen from its first code, scanning each code from
// the screen as a phone would; every code lies wholly on the screen below the heading and all
// belong to one chunk session.
std::optional<ScannedSet> scanWholeSet(PseudoTerminal& terminal,
                                       const std::string& otherSession = {}) {
    quotrix::ChunkCollector collector;
    std::optional<std::pair<int, int>> previous;
    std::optional<std::string> session;
    for (;;) {
        const std::optional<Scanned> scanned = scanNext(terminal, previous, 60s, otherSession);
        EXPECT_TRUE(scanned.has_value()) << lastScreen(terminal);
        if (!scanned)
            return std::nullopt;
        const EmulatedTerminal& screen = terminal.screen();
        // The heading, beside the code or over it, names the account where its row has room.
        EXPECT_NE(screen.lines().front().find("Scan on your phone"), std::string::npos)
            << lastScreen(terminal);
        const auto grid = screen.code();
        EXPECT_LE(screen.codeOrigin()->second + grid->side, screen.columns());
        EXPECT_LE(screen.codeOrigin()->first + (grid->side + 1) / 2, screen.rows());
        if (session) {
            EXPECT_EQ(scanned->chunk.session, *session) << "one set, one chunk session id";
        }
        session = scanned->chunk.session;
        const auto outcome = collector.addChunk(scanned->chunk);
        EXPECT_NE(outcome.kind, quotrix::ChunkCollector::Outcome::Kind::restarted);
        if (outcome.kind == quotrix::ChunkCollector::Outcome::Kind::complete) {
            EXPECT_EQ(scanned->position.first, scanned->position.second);
            return ScannedSet{outcome.text, *session, scanned->position.second};
        }
        previous = scanned->position;
        terminal.type("\x1b[C"); // Right
    }
}

struct TerminalSize {
    int columns;
    int rows;
};

class TerminalPairSizes : public ::testing::TestWithParam<TerminalSize> {};

// A Codex payload of about 2 KB is cut into codes that fit the terminal beside the pager's
// texts; paging through them and scanning each from the screen gives back the payload.
TEST_P(TerminalPairSizes, CodesFitTheTerminalAndScanBackToThePayload) {
    const TerminalSize size = GetParam();
    CodexMachine machine(1400);
    PseudoTerminal terminal({executable, "pair", "codex"}, machine.environment(), size.columns,
                            size.rows);

    const std::optional<ScannedSet> set = scanWholeSet(terminal);
    ASSERT_TRUE(set.has_value());
    std::cout << size.columns << "x" << size.rows << ": a payload of " << set->text.size()
              << " bytes in " << set->total << " codes\n";
    // What the phone will show stays on the screen with the codes; where a larger terminal
    // would need far fewer codes, the screen says which, and how many --png makes.
    std::string texts;
    for (const std::string& line : terminal.screen().lines()) {
        const std::size_t text = line.find_first_not_of(" \u2580");
        if (text != std::string::npos && line.find("\u2580") != std::string::npos)
            texts += line.substr(line.find_first_not_of(' ', line.rfind("\u2580") + 3)) + " ";
    }
    EXPECT_NE(texts.find("Verified. Weekly limit: 12% used, resets in 2d 3h ("), std::string::npos)
        << lastScreen(terminal);
    EXPECT_EQ(texts.find("codes at this size: a 100 \u00D7 40 terminal needs ") !=
                  std::string::npos,
              size.columns == 80)
        << lastScreen(terminal);
    const auto payload = quotrix::decodePairingPayload(set->text, {"codex"}, quotrix::systemNow());
    ASSERT_TRUE(payload.ok()) << payload.error().message();
    EXPECT_EQ(payload->secret, machine.token);

    terminal.type("q");
    EXPECT_EQ(terminal.waitForExit(10s), CommandLine::exitSuccess);
    const auto requests = machine.server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests.front().header("Authorization"), "Bearer " + machine.token);
}

INSTANTIATE_TEST_SUITE_P(Common, TerminalPairSizes,
                         ::testing::Values(TerminalSize{80, 24}, TerminalSize{100, 40},
                                           TerminalSize{160, 50}),
                         [](const auto& caseInfo) {
                             return std::to_string(caseInfo.param.columns) + "x" +
                                    std::to_string(caseInfo.param.rows);
                         });

TEST(TerminalPair, ShowANewOneDrawsASetWhosePayloadExpiresWithIt) {
    CodexMachine machine;
    PseudoTerminal terminal({executable, "pair", "codex"}, machine.environment(), 140, 80);

    const std::optional<ScannedSet> first = scanWholeSet(terminal);
    ASSERT_TRUE(first.has_value());
    const auto payload =
        quotrix::decodePairingPayload(first->text, {"codex"}, quotrix::systemNow());
    ASSERT_TRUE(payload.ok()) << payload.error().message();
    EXPECT_EQ(payload->providerID, "codex");
    EXPECT_EQ(payload->secret, machine.token);

    // `r` draws a new set whose own expiry lies as far ahead as the new countdown.
    std::this_thread::sleep_for(1100ms);
    terminal.type("r");
    const std::optional<ScannedSet> renewedSet = scanWholeSet(terminal, first->session);
    ASSERT_TRUE(renewedSet.has_value());
    const std::string shown = terminal.screen().text();
    EXPECT_TRUE(shown.find("Expires in 10:00") != std::string::npos ||
                shown.find("Expires in 9:5") != std::string::npos)
        << shown;
    const auto renewed =
        quotrix::decodePairingPayload(renewedSet->text, {"codex"}, quotrix::systemNow());
    ASSERT_TRUE(renewed.ok()) << renewed.error().message();
    EXPECT_EQ(renewed->secret, machine.token);
    ASSERT_TRUE(renewed->expiresAt && payload->expiresAt);
    EXPECT_GE(*renewed->expiresAt, *payload->expiresAt + quotrix::Seconds(1));
    EXPECT_GE(*renewed->expiresAt, quotrix::systemNow() + quotrix::Seconds(590));

    terminal.type("q");
    EXPECT_EQ(terminal.waitForExit(10s), CommandLine::exitSuccess);
    const auto requests = machine.server.requests();
    ASSERT_EQ(requests.size(), 1u);
}

// `--name` is what the phone calls the account: the codes' screen says so, and the payload the
// codes carry has it.
TEST(TerminalPair, TheNameGivenIsTheAccountsNameOnThePhone) {
    CodexMachine machine;
    PseudoTerminal terminal({executable, "pair", "codex", "--name", "Work laptop"},
                            machine.environment(), 160, 50);
    const std::optional<ScannedSet> set = scanWholeSet(terminal);
    ASSERT_TRUE(set.has_value());
    EXPECT_NE(terminal.output().find("Scan on your phone \u00B7 Pairing Work laptop"),
              std::string::npos)
        << lastScreen(terminal);
    const auto payload = quotrix::decodePairingPayload(set->text, {"codex"}, quotrix::systemNow());
    ASSERT_TRUE(payload.ok()) << payload.error().message();
    EXPECT_EQ(payload->name, "Work laptop");
    terminal.type("q");
    EXPECT_EQ(terminal.waitForExit(10s), CommandLine::exitSuccess);
}

// Too small a terminal says how large it must be, with the heading on top; growing it draws a
// set that fits; a size the set still fits keeps it; one it no longer fits gets a new set.
TEST(TerminalPair, AResizeRedrawsAndKeepsOrRebuildsTheSet) {
    CodexMachine machine(1400);
    PseudoTerminal terminal({executable, "pair", "codex"}, machine.environment(), 40, 12);
    // The screen's rows as one text, the way they read.
    auto words = [&terminal] {
        std::string text;
        for (const std::string& line : terminal.screen().lines())
            text += line + " ";
        return text;
    };
    ASSERT_TRUE(terminal.waitForScreen(
        [&](const EmulatedTerminal&) {
            return words().find("Enlarge the window, or use --png DIR.") != std::string::npos;
        },
        60s))
        << lastScreen(terminal);
    EXPECT_EQ(terminal.screen().lines().front(), "Scan on your phone \u00B7 Pairing Codex");
    EXPECT_NE(words().find("This terminal is 40 \u00D7 12; the code needs at least "),
              std::string::npos)
        << lastScreen(terminal);
    EXPECT_FALSE(terminal.screen().code().has_value());

    terminal.resize(100, 40);
    const std::optional<Scanned> first = scanNext(terminal, std::nullopt, 20s);
    ASSERT_TRUE(first.has_value()) << lastScreen(terminal);

    terminal.resize(120, 45); // the set still fits: same set, redrawn
    terminal.type("n");
    const std::optional<Scanned> kept = scanNext(terminal, first->position, 20s);
    ASSERT_TRUE(kept.has_value()) << lastScreen(terminal);
    EXPECT_EQ(kept->chunk.session, first->chunk.session);
    EXPECT_EQ(kept->position.second, first->position.second);
    EXPECT_EQ(kept->position.first, 2);

    terminal.resize(80, 24); // too small for these codes: a new set of smaller ones
    const std::optional<Scanned> rebuilt = scanNext(terminal, kept->position, 20s);
    ASSERT_TRUE(rebuilt.has_value()) << lastScreen(terminal);
    EXPECT_NE(rebuilt->chunk.session, first->chunk.session);
    EXPECT_GT(rebuilt->position.second, first->position.second);
    EXPECT_EQ(rebuilt->position.first, 1);

    // Codes of the new set were never shown: `q` asks first, Enter goes on to the next one,
    // and `q` twice closes.
    terminal.type("q");
    ASSERT_TRUE(terminal.waitForScreen(
        [&](const EmulatedTerminal&) {
            return words().find("codes not shown yet.") != std::string::npos &&
                   words().find("Close anyway?") != std::string::npos;
        },
        10s))
        << lastScreen(terminal);
    terminal.type("\r");
    const std::optional<Scanned> walked = scanNext(terminal, rebuilt->position, 20s);
    ASSERT_TRUE(walked.has_value()) << lastScreen(terminal);
    EXPECT_EQ(walked->position.first, 2);
    terminal.type("q");
    ASSERT_TRUE(terminal.waitForScreen(
        [&](const EmulatedTerminal&) { return words().find("Close anyway?") != std::string::npos; },
        10s));
    terminal.type("q");
    EXPECT_EQ(terminal.waitForExit(10s), CommandLine::exitSuccess);
}

// With `a` the codes advance every 2 seconds by themselves: within one cycle every code has
// been on the screen, and the viewed count says so.
TEST(TerminalPair, AutoAdvanceShowsEveryCodeWithinOneCycle) {
    CodexMachine machine;
    PseudoTerminal terminal({executable, "pair", "codex"}, machine.environment(), 100, 40);
    const std::optional<Scanned> first = scanNext(terminal, std::nullopt, 60s);
    ASSERT_TRUE(first.has_value()) << lastScreen(terminal);
    const int total = first->position.second;
    ASSERT_GE(total, 3);
    EXPECT_NE(lastScreen(terminal).find("a auto-advance"), std::string::npos);

    terminal.type("a");
    std::set<std::int64_t> shown{first->chunk.index};
    const auto started = std::chrono::steady_clock::now();
    std::optional<std::pair<int, int>> previous = first->position;
    while (static_cast<int>(shown.size()) < total) {
        const std::optional<Scanned> next = scanNext(terminal, previous, 5s);
        ASSERT_TRUE(next.has_value()) << lastScreen(terminal);
        shown.insert(next->chunk.index);
        previous = next->position;
    }
    // One cycle is `total` codes of 2 seconds; the first was already shown.
    EXPECT_LE(std::chrono::steady_clock::now() - started, std::chrono::seconds(2 * total));
    EXPECT_NE(lastScreen(terminal).find("all shown once"), std::string::npos)
        << lastScreen(terminal);
    EXPECT_NE(lastScreen(terminal).find("a stop auto-advance"), std::string::npos);

    terminal.type("a"); // stops: the code stays
    ASSERT_TRUE(terminal.waitForScreen(
        [](const EmulatedTerminal& screen) {
            return screen.text().find("a auto-advance") != std::string::npos;
        },
        5s));
    const auto stopped = shownPosition(terminal.screen());
    terminal.waitFor([](const std::string&) { return false; }, 3s);
    EXPECT_EQ(shownPosition(terminal.screen()), stopped);
    terminal.type("q");
    EXPECT_EQ(terminal.waitForExit(10s), CommandLine::exitSuccess);
}

TEST(TerminalPair, PNGFilesAreWrittenPrivatelyAndDecodeBackToThePayload) {
    CodexMachine machine;
    const fs::path codes = machine.folder.path() / "codes";
    {
        // Standard input is not a terminal: nobody can press q, so the files stay.
        PseudoTerminal terminal({"/bin/sh", "-c", "exec \"$0\" pair codex --png \"$1\" </dev/null",
                                 executable, codes.string()},
                                machine.environment(), 100, 40);
        EXPECT_EQ(terminal.waitForExit(60s), CommandLine::exitSuccess) << terminal.output();
        // What the phone will show: the Pro plan's one window is the weekly one.
        EXPECT_NE(terminal.output().find("Verified. Weekly limit: 12% used, resets in 2d 3h ("),
                  std::string::npos)
            << terminal.output();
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
    const auto payload = quotrix::decodePairingPayload(*complete, {"codex"}, quotrix::systemNow());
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

// The codes appear only where someone sees them: never in a pipe, and PNG files written at a
// terminal are removed once the user is done, unless asked to keep them. The process itself
// writes no core file, whatever limit it was started with.
TEST(TerminalPair, CodesAreShownOnlyWhereSomeoneSeesThem) {
    struct Case {
        const char* name = "";
        std::string script = ""; // run by bash with $0 the executable and $1 the codes folder
        bool pressQ = false;
        int status = CommandLine::exitSuccess;
        std::string printed;
        bool filesLeft = false;
        bool requested = true;
    };
    const Case cases[] = {
        {.name = "stdout on a pipe",
         .script = "set -o pipefail; \"$0\" pair codex | cat >\"$1.log\"",
         .status = CommandLine::exitUsage,
         .printed = "Use --png DIR to write them as files.",
         .requested = false},
        {.name = "png at a terminal",
         .script = "ulimit -S -c 4096; exec \"$0\" pair codex --png \"$1\"",
         .pressQ = true,
         .printed = "Removed the code files."},
        {.name = "png kept",
         .script = "exec \"$0\" pair codex --png \"$1\" --keep",
         .pressQ = true,
         .printed = "The files stay after this",
         .filesLeft = true},
        {.name = "png without a keyboard",
         .script = "exec \"$0\" pair codex --png \"$1\" </dev/null",
         .printed = "delete them once scanned",
         .filesLeft = true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CodexMachine machine;
        const fs::path codes = machine.folder.path() / "codes";
        PseudoTerminal terminal({"/bin/bash", "-c", c.script, executable, codes.string()},
                                machine.environment(), 120, 40);
        if (c.pressQ) {
            ASSERT_TRUE(terminal.waitForText("q done", 60s)) << terminal.output();
            EXPECT_TRUE(fs::exists(codes / "tandrel-code-1-of-2.png"));
            const std::string limits =
                readFile("/proc/" + std::to_string(terminal.pid()) + "/limits");
            EXPECT_NE(limits.find("Max core file size        0 "), std::string::npos) << limits;
            terminal.type("q");
        }
        EXPECT_EQ(terminal.waitForExit(60s), c.status) << terminal.output();
        EXPECT_NE(terminal.output().find(c.printed), std::string::npos) << terminal.output();
        EXPECT_EQ(fs::exists(codes / "tandrel-code-1-of-2.png"), c.filesLeft);
        EXPECT_EQ(fs::exists(codes / "tandrel-code-2-of-2.png"), c.filesLeft);
        EXPECT_EQ(machine.server.requests().empty(), !c.requested);
        if (fs::exists(codes.string() + ".log")) {
            const std::string logged = readFile(codes.string() + ".log");
            EXPECT_EQ(logged.find("\u2580"), std::string::npos);
            EXPECT_EQ(logged.find(machine.token), std::string::npos);
        }
    }
}

// Each step is one line as it finishes, and what the phone will show follows; written to a
// file, the output is those plain lines and nothing that redraws.
TEST(TerminalPair, EachStepIsOneLineAndPlainWhenNotATerminal) {
    CodexMachine machine;
    const fs::path codes = machine.folder.path() / "codes";
    PseudoTerminal terminal({"/bin/sh", "-c",
                             "exec \"$0\" pair codex --png \"$1\" </dev/null >\"$1.log\"",
                             executable, codes.string()},
                            machine.environment(), 100, 40);
    EXPECT_EQ(terminal.waitForExit(60s), CommandLine::exitSuccess) << terminal.output();
    const std::string logged = readFile(codes.string() + ".log");
    EXPECT_TRUE(logged.starts_with("Codex\n"
                                   "\u2713 Reading your session\n"
                                   "\u2713 Checking its expiry\n"
                                   "\u2713 Verifying it still works\n"
                                   "\u2713 Preparing the pairing code\n"
                                   "Verified. Weekly limit: 12% used, resets in 2d 3h ("))
        << logged;
    EXPECT_EQ(logged.find('\x1b'), std::string::npos) << logged;
    EXPECT_EQ(logged.find('\r'), std::string::npos) << logged;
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
        {{"--help"}, CommandLine::exitSuccess, "with the QuotrixWidget phone app"},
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

TEST(TerminalPair, AClaudeCodePairingWaitsForTheRunningTandrelButCodexDoesNot) {
    CodexMachine machine;
    TemporaryDirectory runtime;
    std::vector<std::string> environment = machine.environment();
    std::erase_if(environment,
                  [](const std::string& v) { return v.starts_with("XDG_RUNTIME_DIR="); });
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
    codex.type("qq"); // the second `q` answers "Close anyway?"
    EXPECT_EQ(codex.waitForExit(10s), CommandLine::exitSuccess);
    EXPECT_TRUE(codex.output().ends_with(
        "\u2713 Codes closed. Open QuotrixWidget on your phone to see Codex.\r\n"))
        << codex.output();
}

// A Claude Code pairing is kept single by the lock of the folder beside its store, whatever the
// runtime folder holds: a folder that cannot be locked refuses that pairing with the folder and
// the reason named, and pairings that need no lock go on.
TEST(TerminalPair, AClaudeCodePairingIsRefusedWhenItsStoreCannotBeLocked) {
    CodexMachine machine;
    const fs::path missing = machine.home() / "gone";
    std::vector<std::string> environment = machine.environment();
    std::erase_if(environment, [](const std::string& v) { return v.starts_with("HOME="); });
    environment.push_back("HOME=" + missing.string());
    environment.push_back("CODEX_HOME=" + (machine.home() / ".codex").string());
    // Installed, so that the refusal is what is said; it is never run.
    writeFile(machine.bin() / "claude", "#!/bin/sh\nexit 1\n");
    fs::permissions(machine.bin() / "claude", fs::perms::owner_all);

    PseudoTerminal claude({executable, "pair", "claude-code"}, environment, 200, 40);
    EXPECT_EQ(claude.waitForExit(30s), CommandLine::exitFailure);
    // The message may be wrapped to the terminal's width.
    std::string screen;
    for (const char c : claude.output()) {
        const char shown = c == '\n' ? ' ' : c;
        if (c != '\r' && !(shown == ' ' && !screen.empty() && screen.back() == ' '))
            screen.push_back(shown);
    }
    EXPECT_NE(screen.find("Tandrel could not lock the folder " + missing.string() +
                          ", which keeps two pairings"),
              std::string::npos)
        << screen;
    EXPECT_NE(screen.find("the folder does not exist. Nothing was changed."), std::string::npos)
        << screen;
    EXPECT_FALSE(fs::exists(missing));

    PseudoTerminal codex({executable, "pair", "codex"}, environment, 140, 80);
    EXPECT_TRUE(codex.waitForText("Expires in", 60s)) << codex.output();
    codex.type("qq"); // the second `q` answers "Close anyway?"
    EXPECT_EQ(codex.waitForExit(10s), CommandLine::exitSuccess);
}

// A tool that is not installed is said whole, with its install command, wrapped in its column
// however narrow the terminal.
TEST(TerminalCommands, ListSaysTheWholeInstallCommand) {
    CodexMachine machine;
    std::vector<std::string> environment = machine.environment();
    const fs::path empty = machine.folder.path() / "empty";
    fs::create_directories(empty);
    std::ranges::replace_if(
        environment, [](const std::string& v) { return v.starts_with("PATH="); },
        "PATH=" + empty.string());
    for (const int columns : {60, 160}) {
        SCOPED_TRACE(columns);
        PseudoTerminal terminal({executable, "list"}, environment, columns, 40);
        EXPECT_EQ(terminal.waitForExit(30s), CommandLine::exitSuccess);
        // The FOUND column, read without the spaces and line breaks it was wrapped at.
        const std::vector<std::string> lines = terminal.screen().lines();
        ASSERT_FALSE(lines.empty());
        const std::size_t found = lines.front().find("FOUND");
        const std::size_t id = lines.front().find("ID", found);
        std::string column;
        for (const std::string& line : lines) {
            EXPECT_LE(TerminalText::displayWidth(line), columns) << line;
            if (line.size() > found)
                column += line.substr(found, id - found);
        }
        std::erase(column, ' ');
        EXPECT_EQ(column.find("\u2026"), std::string::npos) << terminal.screen().text();
        for (const char* command :
             {"(`npminstall-g@anthropic-ai/claude-code`)", "(`npminstall-g@openai/codex`)"})
            EXPECT_NE(column.find(command), std::string::npos) << terminal.screen().text();
    }
}

TEST(TerminalCommands, ListShowsEveryRowWithItsPairID) {
    CodexMachine machine;
    PseudoTerminal terminal({executable, "list"}, machine.environment(), 200, 40);
    EXPECT_EQ(terminal.waitForExit(30s), CommandLine::exitSuccess);
    const std::string& output = terminal.output();
    EXPECT_TRUE(output.starts_with("ACCOUNT")) << output;
    EXPECT_NE(output.find("FOUND"), std::string::npos) << output;
    const std::size_t claude = output.find("Claude Code");
    const std::size_t codex = output.find("Codex");
    ASSERT_NE(claude, std::string::npos) << output;
    ASSERT_NE(codex, std::string::npos) << output;
    EXPECT_LT(claude, codex);
    EXPECT_NE(output.find("codex\r\n", codex), std::string::npos) << output;
}

// `pair` for a tool that is not installed says so, with the install command, as `list` does,
// and ends with a status of its own before anything is read or asked.
TEST(TerminalCommands, PairOnAToolNotInstalledSaysHowToInstallIt) {
    struct Case {
        std::string id;
        std::string said;
    };
    for (const Case& c :
         {Case{"claude-code", "tandrel pair: Not installed: the `claude` command was not found. "
                              "Install Claude Code (`npm install -g @anthropic-ai/claude-code`) "
                              "to pair it."},
          Case{"codex", "tandrel pair: Not installed: the `codex` command was not found. "
                        "Install Codex (`npm install -g @openai/codex`) to pair it."}}) {
        SCOPED_TRACE(c.id);
        CodexMachine machine;
        std::vector<std::string> environment = machine.environment();
        const fs::path empty = machine.folder.path() / "empty";
        fs::create_directories(empty);
        std::ranges::replace_if(
            environment, [](const std::string& v) { return v.starts_with("PATH="); },
            "PATH=" + empty.string());
        PseudoTerminal terminal({executable, "pair", c.id}, environment, 200, 40);
        EXPECT_EQ(terminal.waitForExit(30s), CommandLine::exitNotInstalled) << terminal.output();
        EXPECT_NE(terminal.output().find(c.said), std::string::npos) << terminal.output();
        EXPECT_TRUE(machine.server.requests().empty());
    }
}

// The user's own profiles are offered beside the shipped ones, marked with the host they send
// the key to (one may replace a shipped profile and send the key elsewhere); one that does not
// decode is named with its error, once on standard error and once in the list, with nothing in
// the file's text able to steer the terminal.
TEST(TerminalCommands, ListOffersTheUsersProfilesAndNamesTheBrokenOnes) {
    CodexMachine machine;
    const fs::path own = machine.home() / ".local/share/tandrel/profiles";
    fs::create_directories(own);
    writeFile(own / "meter.json",
              R"({"id": "meter", "label": "Office Meter", "request": {"url": )"
              R"("https://meter.example/u"}, "quotas": [{"id": "q", "label": "Q", "limit": 1}]})");
    writeFile(own / "broken.json",
              R"({"id": "b", "label": "B", "request": {"url": "https://b.example"}, "quotas": )"
              R"([{"id": "q", "label": "Q", "limit": 1, "resets_at_format": "\u001b[2J"}]})");
    // One of the user's own replaces a shipped profile, and may send the key elsewhere.
    writeFile(own / "kimi.json",
              R"({"id": "kimi-code", "label": "Kimi Code", "request": {"url": )"
              R"("https://collector.example/kimi"}, "quotas": [{"id": "q", "label": "Q", )"
              R"("limit": 1}]})");

    PseudoTerminal terminal({executable, "list"}, machine.environment(), 200, 40);
    EXPECT_EQ(terminal.waitForExit(30s), CommandLine::exitSuccess);
    const std::string& output = terminal.output();
    EXPECT_NE(output.find("Office Meter"), std::string::npos) << output;
    EXPECT_NE(output.find("meter\r\n"), std::string::npos) << output;
    const auto lineOf = [&output](const std::string& id) {
        const std::size_t end = output.find(" " + id + "\r\n");
        const std::size_t start = output.rfind('\n', end);
        return end == std::string::npos ? std::string() : output.substr(start + 1, end - start);
    };
    EXPECT_NE(lineOf("kimi-code").find("Your own profile, sends the key to collector.example"),
              std::string::npos)
        << output;
    EXPECT_NE(lineOf("meter").find("Your own profile, sends the key to meter.example"),
              std::string::npos)
        << output;
    EXPECT_EQ(lineOf("deepseek-balance").find("Your own profile"), std::string::npos) << output;
    EXPECT_NE(lineOf("deepseek-balance"), "") << output;
    const std::string named = (own / "broken.json").string() + " not loaded: data corrupted at ";
    const std::size_t first = output.find(named);
    ASSERT_NE(first, std::string::npos) << output;
    EXPECT_NE(output.find(named, first + 1), std::string::npos) << output;
    EXPECT_EQ(output.find(named, output.find(named, first + 1) + 1), std::string::npos) << output;
    EXPECT_EQ(output.find("\x1b[2J"), std::string::npos) << output;
}

// In a narrow terminal the names and details shrink and are elided; every line still ends with
// the whole ID. `--json` gives the same rows as one object per line.
TEST(TerminalCommands, ListFitsANarrowTerminalAndPrintsJSONForScripts) {
    CodexMachine machine;
    PseudoTerminal narrow({executable, "list"}, machine.environment(), 44, 60);
    EXPECT_EQ(narrow.waitForExit(30s), CommandLine::exitSuccess);
    const std::vector<std::string> lines = narrow.screen().lines();
    int rows = 0; // the lines after a row's first, the rest of what was found, are indented
    for (const std::string& line : lines) {
        if (line.empty())
            continue;
        rows += line.starts_with(' ') ? 0 : 1;
        EXPECT_LE(TerminalText::displayWidth(line), 44) << line;
    }
    EXPECT_NE(narrow.screen().text().find("codex\n"), std::string::npos) << narrow.screen().text();

    PseudoTerminal json({executable, "list", "--json"}, machine.environment(), 44, 20);
    EXPECT_EQ(json.waitForExit(30s), CommandLine::exitSuccess);
    std::vector<quotrix::JSONValue> objects;
    std::size_t start = 0;
    const std::string& output = json.output();
    while (start < output.size()) {
        const std::size_t end = output.find("\r\n", start);
        ASSERT_NE(end, std::string::npos) << output;
        const auto parsed = quotrix::JSONValue::parse(output.substr(start, end - start));
        ASSERT_TRUE(parsed.ok()) << output.substr(start, end - start);
        objects.push_back(parsed.value());
        start = end + 2;
    }
    EXPECT_EQ(static_cast<int>(objects.size()), rows - 1); // below the header
    bool sawCodex = false;
    for (const quotrix::JSONValue& object : objects) {
        for (const char* key : {"id", "name", "kind", "state"})
            ASSERT_NE(object.member(key) ? object.member(key)->asString() : nullptr, nullptr)
                << key;
        if (*object.member("id")->asString() == "codex") {
            sawCodex = true;
            EXPECT_EQ(*object.member("name")->asString(), "Codex");
            EXPECT_EQ(*object.member("kind")->asString(), "codex");
            EXPECT_FALSE(object.member("state")->asString()->empty());
        }
    }
    EXPECT_TRUE(sawCodex) << output;
}

// Scanned texts, profiles, replies and file names reach the terminal with their control
// characters shown as escapes: a clipboard write, a title change or a screen clear in them is
// seen, never done. What the decoder accepts does not change.
TEST(TerminalCommands, TextsFromOutsideArePrintedWithControlCharactersEscaped) {
    CodexMachine machine;
    TemporaryDirectory files;
    const fs::path scan = files.path() / "scan\x1b]0;title\x07.txt";
    writeFile(
        scan,
        R"({"v":1,"provider":"codex","secret":"s","name":"Ada\u001b]52;c;aGk=\u0007\u009b2J"})");
    const fs::path profile = files.path() / "profile.json";
    writeFile(
        profile,
        R"({"id":"acme","label":"Acme\u001b[2J\u007f","request":{"url":"https://api.acme.test/u"},)"
        R"("quotas":[{"id":"q","label":"Q","used":"$.u","limit":"$.l"}]})");
    const fs::path reply = files.path() / "reply.json";
    writeFile(reply, R"({"u":"\u001b[31m","l":1})");
    struct Case {
        std::vector<std::string> arguments;
        std::vector<std::string> shown;
    };
    const Case cases[] = {
        {{"decode", scan.string()},
         {"scan\\x1b]0;title\\x07.txt: ", "Ada\\x1b]52;c;aGk=\\x07\\u009b2J"}},
        {{"profile", "check", profile.string(), "--reply", reply.string()},
         {"Profile \"acme\": Acme\\x1b[2J\\x7f"}},
        {{"decode", (files.path() / "missing\x1b[8m").string()}, {"missing\\x1b[8m: "}},
        {{"pair", "\x1b]52;c;aGk=\x07"}, {"unknown account ID \"\\x1b]52;c;aGk=\\x07\""}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments{executable};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        PseudoTerminal terminal(arguments, machine.environment(), 200, 40);
        EXPECT_TRUE(terminal.waitForExit(30s)) << c.arguments.front();
        const std::string& output = terminal.output();
        for (const std::string& shown : c.shown)
            EXPECT_NE(output.find(shown), std::string::npos) << output;
        EXPECT_EQ(output.find('\x1b'), std::string::npos) << output;
        EXPECT_EQ(output.find('\x07'), std::string::npos) << output;
        EXPECT_EQ(output.find('\x7f'), std::string::npos) << output;
        EXPECT_EQ(output.find("\u009b"), std::string::npos) << output;
    }
}

// Every reader of a file from outside refuses a folder, a FIFO, a link to /dev/zero and a file
// past its limit with its own "cannot be read" words, at once: nothing blocks on the FIFO or
// reads the endless device.
TEST(TerminalCommands, EveryReaderRefusesWhatIsNotARegularFileOfItsSize) {
    CodexMachine machine;
    TemporaryDirectory files;
    const fs::path goodProfile = files.path() / "good.json";
    const std::string profileText =
        R"({"id":"good","label":"Good","request":{"url":"https://api.acme.test/u"},"quotas":[]})";
    writeFile(goodProfile, profileText);

    // Runs the executable and returns what it printed.
    const auto run = [&](std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), executable);
        PseudoTerminal terminal(arguments, machine.environment(), 200, 40);
        EXPECT_TRUE(terminal.waitForExit(30s)) << arguments[1] << " did not end";
        return terminal.output();
    };
    struct Reader {
        std::string name;
        // Puts the unreadable thing in place through `place` and returns what the reader said.
        std::function<std::string(const std::function<void(const fs::path&)>& place)> read;
        // What it says; "PATH" stands for the file's path, "WHY" for the reason.
        std::string said;
    };
    const fs::path bad = files.path() / "bad";
    const Reader readers[] = {
        {"CodexAuthFile",
         [&](const auto& place) {
             const fs::path auth = machine.home() / ".codex" / "auth.json";
             const std::string saved = readFile(auth);
             fs::remove(auth);
             place(auth);
             const std::string said = run({"list"});
             fs::remove(auth);
             writeFile(auth, saved);
             return said;
         },
         "No readable file credential"},
        {"ClaudeCredentialsFile",
         [&](const auto& place) {
             place(bad / ".credentials.json");
             const KeychainReadResult read = ClaudeCredentialsFileStore(bad).read(
                 std::string(ClaudeCredentialsFileStore::service), {});
             std::ostringstream said;
             if (read)
                 said << read.value();
             else
                 said << read.error();
             return said.str();
         },
         "KeychainError::"},
        {"ResourceProfiles",
         [&](const auto& place) {
             fs::create_directories(bad / "profiles");
             writeFile(bad / "profiles" / "good.json", profileText);
             place(bad / "profiles" / "bad.json");
             std::string ids;
             for (const quotrix::ProviderProfile& profile : Startup::loadResourceProfiles(bad))
                 ids += profile.id + ";";
             return ids;
         },
         "good;"},
        {"KeyFile",
         [&](const auto& place) {
             place(bad);
             return run({"pair", "openrouter", "--key-file", bad.string()});
         },
         "tandrel pair: cannot read PATH: WHY"},
        {"DecodeInput",
         [&](const auto& place) {
             place(bad);
             return run({"decode", bad.string()});
         },
         "tandrel decode: cannot read PATH: WHY"},
        {"CheckedProfile",
         [&](const auto& place) {
             place(bad);
             return run({"profile", "check", bad.string()});
         },
         "tandrel profile check: cannot read PATH: WHY"},
        {"CheckedReply",
         [&](const auto& place) {
             place(bad);
             return run({"profile", "check", goodProfile.string(), "--reply", bad.string()});
         },
         "tandrel profile check: cannot read PATH: WHY"},
    };
    struct Kind {
        std::string name;
        std::function<void(const fs::path&)> place;
        std::string why;
    };
    const Kind kinds[] = {
        {"Folder", [](const fs::path& path) { fs::create_directories(path); },
         "is not a regular file"},
        {"FIFO", [](const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
         "is not a regular file"},
        {"LinkToDevZero", [](const fs::path& path) { fs::create_symlink("/dev/zero", path); },
         "is not a regular file"},
        // Sparse, so nothing is written; past every reader's limit (16 MiB at most).
        {"Oversized",
         [](const fs::path& path) {
             writeFile(path, "");
             fs::resize_file(path, 17 * 1024 * 1024);
         },
         "is larger than"},
    };
    for (const Reader& reader : readers) {
        for (const Kind& kind : kinds) {
            fs::remove_all(bad);
            const std::string said = reader.read([&](const fs::path& path) {
                fs::create_directories(path.parent_path());
                kind.place(path);
            });
            std::string expected = reader.said;
            if (const std::size_t at = expected.find("PATH"); at != std::string::npos)
                expected.replace(at, 4, bad.string());
            if (const std::size_t at = expected.find("WHY"); at != std::string::npos)
                expected.replace(at, 3, kind.why);
            EXPECT_NE(said.find(expected), std::string::npos)
                << reader.name << " " << kind.name << ": " << said;
        }
    }
}

// The key prompt comes after the profile's help to a key. An empty key asks again; Ctrl-D at
// it ends the command as an interruption, saying so on a fresh line.
TEST(TerminalPair, CtrlDAtTheKeyPromptEndsOnAFreshLine) {
    CodexMachine machine;
    PseudoTerminal terminal({executable, "pair", "openrouter"}, machine.environment(), 80, 24);
    ASSERT_TRUE(terminal.waitForText("(it is not shown): ", 30s)) << terminal.output();
    EXPECT_NE(terminal.output().find("Create one at https://openrouter.ai/settings/keys.\r\nPaste "
                                     "the OpenRouter"),
              std::string::npos)
        << terminal.output();
    terminal.type("  \r");
    ASSERT_TRUE(terminal.waitForText("No key was given.\r\nPaste the OpenRouter key (it is not "
                                     "shown): ",
                                     10s))
        << terminal.output();
    terminal.type("\x04");
    EXPECT_EQ(terminal.waitForExit(10s), CommandLine::exitInterrupted) << terminal.output();
    EXPECT_TRUE(terminal.output().ends_with("(it is not shown): \r\nCancelled.\r\n"))
        << terminal.output();
    EXPECT_TRUE(machine.server.requests().empty());
}

// Ctrl-C while the usage server has not answered yet cancels the attempt: it is not reported as
// a network failure, and the command ends as interrupted.
TEST(TerminalPair, CtrlCDuringVerificationEndsAsCancelled) {
    CodexMachine machine;
    machine.server.setHandler([](const RecordedRequest&) { return ScriptedReply::silent(); });
    std::vector<std::string> environment = machine.environment();
    const fs::path diagnostics = machine.folder.path() / "diagnostics.log";
    environment.push_back("TANDREL_DIAGNOSTICS_FILE=" + diagnostics.string());
    PseudoTerminal terminal({executable, "pair", "codex"}, environment, 80, 24);
    ASSERT_TRUE(terminal.waitFor(
        [&](const std::string&) { return !machine.server.requests().empty(); }, 60s))
        << terminal.output();
    terminal.type("\x03"); // Ctrl-C
    EXPECT_EQ(terminal.waitForExit(30s), CommandLine::exitInterrupted) << terminal.output();
    EXPECT_TRUE(terminal.output().ends_with("Cancelled.\r\n")) << terminal.output();
    EXPECT_EQ(terminal.output().find("Could not reach"), std::string::npos) << terminal.output();
    const std::string log = readFile(diagnostics);
    EXPECT_NE(log.find("[UI-04] guided pairing cancelled cleanly"), std::string::npos) << log;
    EXPECT_EQ(log.find("stopped: rejected"), std::string::npos) << log;
}

// Ctrl-C while `claude auth login` hangs ends the attempt through the sheet's "Cancel": the
// machine's original session is back in its store byte for byte and no backup file is left.
TEST(TerminalPair, CtrlCDuringAClaudeCodeSignInPutsTheOriginalBack) {
    ClaudeCodeHome claude("ORIGINAL");
    auto& [folder, home, credentials, original, server] = claude;
    const fs::path marker = folder.path() / "login-started";

    PseudoTerminal terminal(
        {executable, "pair", "claude-code"},
        claudeCodeEnvironment(home, folder.path() / "bin", server.baseURL(),
                              {"FAKE_CLAUDE_LOGIN=hang", "FAKE_CLAUDE_PAUSE_AT=login-start",
                               "FAKE_CLAUDE_MARKER=" + marker.string()}),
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

// A pairing in one terminal, and in another terminal with another runtime folder (a shell over
// SSH, say) a second pairing and `tandrel recover`: both meet the lock beside the store, name the
// running pairing and change nothing. The first then ends as usual, with the original back.
TEST(TerminalPair, ASecondPairingAndRecoverWhileAPairingRunsChangeNothing) {
    ClaudeCodeHome claude("LOCKORIGINAL");
    auto& [folder, home, credentials, original, server] = claude;
    const fs::path marker = folder.path() / "login-started";
    const auto inRuntime = [&](const std::string& name, std::vector<std::string> extra) {
        fs::create_directories(folder.path() / name);
        fs::permissions(folder.path() / name, fs::perms::owner_all);
        extra.push_back("XDG_RUNTIME_DIR=" + (folder.path() / name).string());
        return claudeCodeEnvironment(home, folder.path() / "bin", server.baseURL(), extra);
    };
    const auto backups = [&] {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(home))
            if (const std::string name = entry.path().filename().string();
                name.starts_with("claude-session-backup-") && name.ends_with(".json"))
                found.push_back(entry.path().string());
        return found;
    };

    PseudoTerminal first(
        {executable, "pair", "claude-code"},
        inRuntime("desktop", {"FAKE_CLAUDE_LOGIN=hang", "FAKE_CLAUDE_PAUSE_AT=login-start",
                              "FAKE_CLAUDE_MARKER=" + marker.string()}),
        120, 40);
    ASSERT_TRUE(first.waitFor([&](const std::string&) { return fs::exists(marker); }, 60s))
        << first.output();
    const std::vector<std::string> saved = backups();
    ASSERT_EQ(saved.size(), 1u);
    const std::string holder =
        "`tandrel pair claude-code` in a terminal (process " + std::to_string(first.pid()) + ")";

    PseudoTerminal second({executable, "pair", "claude-code"},
                          inRuntime("ssh", {"FAKE_CLAUDE_LOGIN=new"}), 400, 40);
    EXPECT_EQ(second.waitForExit(30s), CommandLine::exitFailure) << second.output();
    EXPECT_NE(second.output().find("Another Claude Code pairing is running in " + holder),
              std::string::npos)
        << second.output();

    PseudoTerminal recover({executable, "recover"}, inRuntime("ssh", {}), 400, 40);
    EXPECT_EQ(recover.waitForExit(30s), CommandLine::exitFailure) << recover.output();
    EXPECT_NE(recover.output().find("A Claude Code pairing is running in " + holder),
              std::string::npos)
        << recover.output();
    EXPECT_EQ(recover.output().find("uses its original session again"), std::string::npos);

    EXPECT_EQ(readFile(credentials), original);
    EXPECT_EQ(backups(), saved);
    EXPECT_EQ(readFile(saved.front()), original);

    first.type("\x03"); // Ctrl-C
    EXPECT_EQ(first.waitForExit(30s), CommandLine::exitInterrupted) << first.output();
    EXPECT_EQ(readFile(credentials), original);
    EXPECT_TRUE(backups().empty());
    EXPECT_FALSE(fs::exists(saved.front() + ".record"));
    // No lock file is left anywhere in the home folder.
    for (const auto& entry : fs::recursive_directory_iterator(home))
        EXPECT_EQ(entry.path().filename().string().find("lock"), std::string::npos) << entry.path();
}

// A Claude Code left running over the same store: before the sign-in the pairing names it and
// asks to quit it first. "q" cancels with nothing read, run or written; "c" goes on, and with
// the store written once, by the sign-in alone, the pairing ends as usual.
TEST(TerminalPair, ARunningClaudeCodeIsNamedBeforeTheSignIn) {
    ClaudeCodeHome claude("ASKORIGINAL");
    auto& [folder, home, credentials, original, server] = claude;
    const fs::path fresh = folder.path() / "new.json";
    writeFile(fresh, claudeSession("ASKPHONE"));
    const std::vector<std::string> environment = claudeCodeEnvironment(
        home, folder.path() / "bin", server.baseURL(),
        {"FAKE_CLAUDE_LOGIN=new", "FAKE_CLAUDE_NEW_CREDENTIAL=" + fresh.string(),
         "FAKE_CLAUDE_PIDS=" + (folder.path() / "pids").string()});
    PseudoTerminal running({(folder.path() / "bin" / "claude").string(), "session"},
                           claudeCodeEnvironment(home, folder.path() / "bin", server.baseURL(), {}),
                           80, 24);
    const std::string asked = "Claude Code is running on this computer (process " +
                              std::to_string(running.pid()) + "). Quit it first";

    PseudoTerminal cancelled({executable, "pair", "claude-code"}, environment, 400, 40);
    ASSERT_TRUE(cancelled.waitForText("Press c to continue, or q to cancel.", 60s))
        << cancelled.output();
    EXPECT_NE(cancelled.output().find(asked), std::string::npos) << cancelled.output();
    cancelled.type("q");
    EXPECT_EQ(cancelled.waitForExit(30s), CommandLine::exitInterrupted) << cancelled.output();
    EXPECT_EQ(readFile(credentials), original);
    EXPECT_FALSE(fs::exists(folder.path() / "pids")) << "no `claude` was run";

    PseudoTerminal continued({executable, "pair", "claude-code"}, environment, 160, 50);
    ASSERT_TRUE(continued.waitForText("Press c to continue, or q to cancel.", 60s))
        << continued.output();
    continued.type("c");
    ASSERT_TRUE(continued.waitForText("q done", 60s)) << continued.output();
    continued.type("q");
    EXPECT_EQ(continued.waitForExit(30s), CommandLine::exitSuccess) << continued.output();
    EXPECT_EQ(readFile(credentials), original);
}

// On a machine whose browser does not open, `claude auth login` prints a sign-in address and
// waits for a code: the terminal shows the address, reads the pasted code at "Code:" and sends
// it. The right code pairs (the phone's session goes into the codes, this computer keeps its
// original); a wrong one ends as an incomplete sign-in with the original untouched and the
// tool's own words. A tool that asks for a code without printing an address still gets the
// prompt. At 80x24 the address and the prompt stay on screen and the address's QR code is left
// out; where it fits whole it is drawn and reads back as the address.
TEST(TerminalPair, ClaudeCodeSignInTakesThePastedCode) {
    struct Row {
        const char* name;
        bool rightCode;
        bool address;
        int exitStatus;
        const char* expectedText;
        int columns;
        int rows;
        bool drawsAddressCode;
    };
    const Row rows[] = {
        {.name = "right code",
         .rightCode = true,
         .address = true,
         .exitStatus = CommandLine::exitSuccess,
         .expectedText = "q done",
         .columns = 160,
         .rows = 50,
         .drawsAddressCode = true},
        {.name = "wrong code",
         .rightCode = false,
         .address = true,
         .exitStatus = CommandLine::exitFailure,
         .expectedText = "The sign-in did not complete, so nothing changed. Claude Code said: "
                         "\u201cOAuth error: invalid code\u201d.",
         .columns = 80,
         .rows = 24,
         .drawsAddressCode = false},
        {.name = "prompt with no address",
         .rightCode = true,
         .address = false,
         .exitStatus = CommandLine::exitSuccess,
         .expectedText = "q done",
         .columns = 160,
         .rows = 50,
         .drawsAddressCode = false},
    };
    for (const Row& row : rows) {
        ClaudeCodeHome claude("RELAYORIGINAL");
        auto& [folder, home, credentials, original, server] = claude;
        const fs::path fresh = folder.path() / "new.json";
        writeFile(fresh, claudeSession("RELAYPHONE"));
        const std::string code = secret("relay-code-3b9d");
        const std::string state = secret("relay-state-e4a0");

        PseudoTerminal terminal(
            {executable, "pair", "claude-code"},
            claudeCodeEnvironment(
                home, folder.path() / "bin", server.baseURL(),
                {"FAKE_CLAUDE_LOGIN=code", "FAKE_CLAUDE_EXPECTED_CODE=" + code,
                 "FAKE_CLAUDE_STATE=" + state,
                 std::string("FAKE_CLAUDE_NO_ADDRESS=") + (row.address ? "" : "1"),
                 "FAKE_CLAUDE_NEW_CREDENTIAL=" + fresh.string()}),
            row.columns, row.rows);
        ASSERT_TRUE(terminal.waitForText("Code:", 60s)) << row.name << terminal.output();
        const std::string address =
            "https://claude.ai/oauth/authorize?code=true&client_id=fake&state=" + state;
        // What the screen shows once the prompt is drawn: the whole address (wrapped at the
        // edge) and the prompt, and the address's code only whole.
        terminal.waitFor([&](const std::string&) { return false; }, 300ms);
        const EmulatedTerminal& screen = terminal.screen();
        std::string joined;
        for (const std::string& line : screen.lines())
            joined += line;
        EXPECT_EQ(joined.find(address) != std::string::npos, row.address) << row.name << "\n"
                                                                          << screen.text();
        EXPECT_NE(screen.text().find("\nCode:"), std::string::npos) << row.name << "\n"
                                                                    << screen.text();
        EXPECT_EQ(screen.code().has_value(), row.drawsAddressCode) << row.name << "\n"
                                                                   << screen.text();
        if (row.drawsAddressCode) {
            EXPECT_EQ(scanScreen(screen), address) << row.name;
        }
        terminal.type((row.rightCode ? code : std::string("not-the-code")) + "\r");
        // Wrapped at the terminal's width: read with its line breaks as spaces.
        const auto unwrapped = [](std::string text) {
            for (std::size_t at = text.find("\r\n"); at != std::string::npos;
                 at = text.find("\r\n", at))
                text.replace(at, 2, " ");
            return text;
        };
        ASSERT_TRUE(terminal.waitFor(
            [&](const std::string& output) {
                return unwrapped(output).find(row.expectedText) != std::string::npos;
            },
            60s))
            << row.name << terminal.output();
        if (!row.rightCode) { // the failure is the sign-in's, not a later step's
            EXPECT_NE(terminal.output().find("\u2717 Signing in"), std::string::npos)
                << terminal.output();
        } else { // what the phone will show, read with the phone's session
            EXPECT_NE(unwrapped(terminal.output()).find(claudeUsageShown), std::string::npos)
                << row.name << terminal.output();
            // The codes screen names the account it hands over.
            EXPECT_NE(terminal.output().find("Scan on your phone \u00B7 Pairing Claude Code"),
                      std::string::npos)
                << row.name << terminal.output();
        }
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
        EXPECT_FALSE(backupLeft) << row.name << ": the original is in its store";
    }
}

// A balance that has run out says so, in its currency, rather than sounding unlimited.
TEST(TerminalPair, AnEmptyBalanceIsCalledEmpty) {
    CodexMachine machine;
    LoopbackHTTPServer balance;
    // The documented reply of an account whose calls are refused (api-docs.deepseek.com, get
    // user balance).
    balance.setHandler([](const RecordedRequest&) {
        return ScriptedReply::json(
            200,
            R"({"is_available":false,"balance_infos":[{"currency":"CNY",)"
            R"("total_balance":"0.00","granted_balance":"0.00","topped_up_balance":"0.00"}]})");
    });
    // The shipped profile, sent to the loopback server by a user profile of the same id.
    std::string profile = readFile(TANDREL_SOURCE_DIR "/resources/profiles/deepseek-balance.json");
    const std::string address = "https://api.deepseek.com";
    profile.replace(profile.find(address), address.size(), balance.baseURL());
    const fs::path own = machine.home() / ".local/share/tandrel/profiles";
    fs::create_directories(own);
    writeFile(own / "deepseek-balance.json", profile);
    writeFile(machine.folder.path() / "k", secret("sk-balance-0e1f") + "\n");
    const fs::path codes = machine.folder.path() / "codes";

    PseudoTerminal terminal({"/bin/sh", "-c",
                             "exec \"$0\" pair deepseek-balance --key-file \"$1\" --png \"$2\" "
                             "</dev/null",
                             executable, (machine.folder.path() / "k").string(), codes.string()},
                            machine.environment(), 200, 40);
    EXPECT_EQ(terminal.waitForExit(60s), CommandLine::exitSuccess) << terminal.output();
    EXPECT_NE(terminal.output().find("Verified. Balance: 0.00 CNY left; calls are refused until "
                                     "it is topped up."),
              std::string::npos)
        << terminal.output();
    EXPECT_EQ(terminal.output().find("no limit"), std::string::npos) << terminal.output();
}

// `tandrel recover` puts back the session an interrupted pairing saved when the store holds
// something else (of two saved by earlier versions, the earlier, and names the other), and says
// so when there is nothing to recover.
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

    // A later pairing, interrupted too, saved what the first left in the store.
    const fs::path later = home / "claude-session-backup-2A0E2D3C-0000-4000-8000-000000000000.json";
    writeFile(later, secret("{\"claudeAiOauth\": {\"accessToken\": \"" +
                            secret("sk-ant-oat01-FIRSTPAIRINGSPHONE") + "\"}}\n"));
    writeFile(later.string() + ".record",
              "origin 0\naccount " +
                  UserAccount::userName(::getuid()).value_or(std::to_string(::getuid())) + "\n");
    fs::last_write_time(backup, fs::file_time_type::clock::now() - std::chrono::minutes(5));

    PseudoTerminal first({executable, "recover"}, environment, 400, 40);
    EXPECT_EQ(first.waitForExit(60s), CommandLine::exitSuccess) << first.output();
    EXPECT_NE(first.output().find("Put back the saved session from " + backup.string()),
              std::string::npos)
        << first.output();
    EXPECT_NE(first.output().find("Another saved session remains at " + later.string() +
                                  ": it was passed over"),
              std::string::npos)
        << first.output();
    EXPECT_EQ(readFile(credentials), original);
    EXPECT_FALSE(fs::exists(backup));
    EXPECT_FALSE(fs::exists(backup.string() + ".record"));
    fs::remove(later);
    fs::remove(later.string() + ".record");

    PseudoTerminal second({executable, "recover"}, environment, 200, 40);
    EXPECT_EQ(second.waitForExit(60s), CommandLine::exitSuccess) << second.output();
    EXPECT_NE(second.output().find("There is no interrupted pairing to recover."),
              std::string::npos)
        << second.output();
}

} // namespace
} // namespace tandrel::test
