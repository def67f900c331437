#include "app/sources/ClaudeCodeTexts.h"

#include <gtest/gtest.h>
#include <string>

namespace tandrel {
namespace {

using quotrix::QuotaError;

// The one place the wording of the Claude Code collection's texts is pinned; every other test
// names them.
TEST(ClaudeCodeTexts, TheWordingOfEveryText) {
    struct Row {
        const char* name;
        std::string text;
        std::string wording;
    };
    const std::string store = "the credentials file ~/.claude/.credentials.json";
    const Row rows[] = {
        {.name = "progressBackedUp",
         .text = std::string(ClaudeCodeTexts::progressBackedUp),
         .wording = "This computer's session is backed up; starting a second sign-in."},
        {.name = "progressSignIn",
         .text = std::string(ClaudeCodeTexts::progressSignIn),
         .wording = "Complete the second sign-in in your browser…"},
        {.name = "progressReading",
         .text = std::string(ClaudeCodeTexts::progressReading),
         .wording = "Reading the new session…"},
        {.name = "progressRestoring",
         .text = std::string(ClaudeCodeTexts::progressRestoring),
         .wording = "Restoring this computer's original session…"},
        {.name = "progressChecking",
         .text = std::string(ClaudeCodeTexts::progressChecking),
         .wording = "Checking both sessions still read usage…"},
        {.name = "progressBuilding",
         .text = std::string(ClaudeCodeTexts::progressBuilding),
         .wording = "Both sessions work independently. Building the pairing code…"},
        {.name = "signedInWithoutToken",
         .text = ClaudeCodeTexts::signedInWithoutToken(store),
         .wording = "Claude Code reports that it is signed in, but the credentials file "
                    "~/.claude/.credentials.json has no OAuth access token Tandrel can pair. If "
                    "you use an API key, pair it as an API-key account. Otherwise, run `claude "
                    "auth login` in a terminal and try again. Nothing was changed."},
        {.name = "signedOutNothingChanged",
         .text = std::string(ClaudeCodeTexts::signedOutNothingChanged),
         .wording = "Claude Code is signed out on this computer. Open a terminal, run `claude "
                    "auth login`, complete the sign-in, then try again. Nothing was changed."},
        {.name = "noUsableCredential",
         .text = std::string(ClaudeCodeTexts::noUsableCredential),
         .wording = "No usable Claude Code OAuth credential was found. In a terminal, run "
                    "`claude auth status`; if signed out, run `claude auth login`, then try "
                    "again. Nothing was changed."},
        {.name = "signedOutAtStart",
         .text = ClaudeCodeTexts::signedOutAtStart(store),
         .wording = "Claude Code is signed out on this computer. Sign in with `claude auth login` "
                    "in a terminal before pairing. Tandrel has not accessed or changed the "
                    "credentials file ~/.claude/.credentials.json."},
        {.name = "interruptedSessionInStore",
         .text = ClaudeCodeTexts::interruptedSessionInStore(store),
         .wording = "An earlier pairing was interrupted, and the credentials file "
                    "~/.claude/.credentials.json still holds the session it created. Put back "
                    "the saved session first, then try again. Nothing was changed."},
        {.name = "claudeNotFound",
         .text = ClaudeCodeTexts::claudeNotFound("npm install -g @anthropic-ai/claude-code"),
         .wording = "The `claude` command was not found on this computer's PATH. Install Claude "
                    "Code (for example `npm install -g @anthropic-ai/claude-code`), sign in with "
                    "`claude`, then try again. Nothing was changed."},
        {.name = "addressTooLong",
         .text = ClaudeCodeTexts::addressTooLong(16),
         .wording = "The sign-in address printed by `claude` was longer than 16 KiB, so it was "
                    "refused and the sign-in stopped. Nothing changed."},
        {.name = "signInNotStarted",
         .text = ClaudeCodeTexts::signInNotStarted("no such file"),
         .wording = "The second sign-in could not be started: no such file. Nothing changed."},
        {.name = "signInNotStarted, a reason with its full stop",
         .text = ClaudeCodeTexts::signInNotStarted("no such file."),
         .wording = "The second sign-in could not be started: no such file. Nothing changed."},
        {.name = "signInEnded, not completed",
         .text = ClaudeCodeTexts::signInEnded(false, 300, std::nullopt),
         .wording = "The sign-in did not complete, so nothing changed."},
        {.name = "signInEnded, with what the tool said",
         .text = ClaudeCodeTexts::signInEnded(false, 300, "Login cancelled"),
         .wording = "The sign-in did not complete, so nothing changed. Claude Code said: "
                    "\u201cLogin cancelled\u201d."},
        {.name = "signInEnded, the tool's sentence ends itself",
         .text = ClaudeCodeTexts::signInEnded(false, 300, "Login cancelled!"),
         .wording = "The sign-in did not complete, so nothing changed. Claude Code said: "
                    "\u201cLogin cancelled!\u201d"},
        {.name = "signInEnded, timed out in minutes",
         .text = ClaudeCodeTexts::signInEnded(true, 300, std::nullopt),
         .wording = "The sign-in timed out after 5 minutes, so nothing changed."},
        {.name = "signInEnded, timed out in one minute",
         .text = ClaudeCodeTexts::signInEnded(true, 60, std::nullopt),
         .wording = "The sign-in timed out after 1 minute, so nothing changed."},
        {.name = "signInEnded, timed out in seconds",
         .text = ClaudeCodeTexts::signInEnded(true, 1, std::nullopt),
         .wording = "The sign-in timed out after 1 second, so nothing changed."},
        {.name = "notSignedInAfterRestore",
         .text = std::string(ClaudeCodeTexts::notSignedInAfterRestore),
         .wording = "Claude Code is not signed in after restoring this computer's session. "
                    "Nothing was paired. Sign in to Claude Code again before retrying."},
        {.name = "originalProbeFailed, refused",
         .text = ClaudeCodeTexts::originalProbeFailed(QuotaError::authExpired),
         .wording = "The second sign-in invalidated this computer's session (auth_expired). Run "
                    "`claude` in a terminal to sign in again. Nothing has been paired."},
        {.name = "originalProbeFailed, unreachable",
         .text = ClaudeCodeTexts::originalProbeFailed(QuotaError::network),
         .wording = "This computer's session was put back, but Anthropic could not be reached to "
                    "check that it still works (network). Nothing has been paired. Check the "
                    "internet connection, then try again."},
        {.name = "retryRepeatsChecks",
         .text = ClaudeCodeTexts::retryRepeatsChecks(600),
         .wording = "Try again within 10 minutes repeats only the checks, without a new sign-in: "
                    "until then the new session is kept in memory, never on disk."},
        {.name = "retryStartsSignIn",
         .text = std::string(ClaudeCodeTexts::retryStartsSignIn),
         .wording = "Try again starts a new sign-in."},
        {.name = "originalProbeFailed, rate limited",
         .text = ClaudeCodeTexts::originalProbeFailed(QuotaError::rateLimited),
         .wording = "This computer's session was put back, but Anthropic turned the check that "
                    "it still works away for now (rate_limited). Nothing has been paired. Wait a "
                    "few minutes, then try again."},
        {.name = "originalProbeFailed, an unreadable answer",
         .text = ClaudeCodeTexts::originalProbeFailed(QuotaError::parseFailed),
         .wording = "This computer's session was put back, but Anthropic's answer did not show "
                    "whether it still works (parse_failed). Nothing has been paired. Run `claude` "
                    "in a terminal to check it, then try again."},
        {.name = "newSessionProbeFailed, refused",
         .text = ClaudeCodeTexts::newSessionProbeFailed(QuotaError::rateLimited),
         .wording = "Anthropic did not let the new session read usage (rate_limited). This "
                    "computer's session is back and works. Nothing was paired."},
        {.name = "newSessionProbeFailed, unreachable",
         .text = ClaudeCodeTexts::newSessionProbeFailed(QuotaError::network),
         .wording = "Could not reach Anthropic to check the new session (network). This "
                    "computer's session is back and works. Check the internet connection, then "
                    "try again. Nothing was paired."},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.text, row.wording) << row.name;
    }
}

// Every end that leaves this computer's session saved names where, and the way back; none of
// them says that nothing changed.
TEST(ClaudeCodeTexts, EveryEndThatKeepsTheSavedSessionNamesItAndTheWayBack) {
    const std::string saved = "/home/ada/claude-session-backup-1.json";
    const std::string store = "your Claude Code credentials file (~/.claude/.credentials.json)";
    const struct {
        const char* name;
        std::string text;
    } rows[] = {
        {"restore failed", ClaudeCodeTexts::restoreFailed(store, saved)},
        {"written elsewhere", ClaudeCodeTexts::storeWrittenElsewhere(store, saved)},
        {"Claude Code ran beside", ClaudeCodeTexts::runningDuringSignIn({12, 34}, store, saved)},
        {"guardian died, a writer left", ClaudeCodeTexts::guardianDied(false, saved)},
        {"a saved session waits", ClaudeCodeTexts::savedSessionWaits(saved)},
    };
    for (const auto& row : rows) {
        EXPECT_NE(row.text.find(saved), std::string::npos) << row.name;
        EXPECT_NE(row.text.find("`tandrel recover`"), std::string::npos) << row.name;
        EXPECT_EQ(row.text.find("nothing changed"), std::string::npos) << row.name;
    }
    EXPECT_NE(
        ClaudeCodeTexts::runningDuringSignIn({12, 34}, store, saved).find("(processes 12 and 34)"),
        std::string::npos);
}

} // namespace
} // namespace tandrel
