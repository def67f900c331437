// The building blocks of the Claude Code source: discovery, the status probe, credential
// parsing and the restore routine on its own.

#include "app/sources/ClaudeCodeSource.h"
#include "tests/app/sources/SourceFakes.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace tandrel::test {
namespace {

struct Blocks {
    TemporaryDirectory home;
    std::shared_ptr<FakeKeychain> keychain = std::make_shared<FakeKeychain>();
    std::shared_ptr<FakeClaude> claude = std::make_shared<FakeClaude>();
    std::shared_ptr<FakeLocator> locator = std::make_shared<FakeLocator>();
    FakeUsage usage;

    ClaudeCodeSource source() {
        return ClaudeCodeSource(keychain, claude, locator, usage.client(),
                                (home.path() / "backup.json").string(), 300, fixedNow);
    }
};

TEST(ClaudeCodeDiscovery, OnlyLooksForTheCommand) {
    for (bool found : {true, false}) {
        Blocks b;
        if (!found)
            b.locator->answers = {std::nullopt};
        EXPECT_EQ(b.source().discover({}),
                  (Discovery{ProviderKind::claudeCode, found, false,
                             found ? "Ready to check when pairing starts"
                                   : "Not installed: the `claude` command was not found. Install "
                                     "Claude Code (`npm install -g @anthropic-ai/claude-code`) to "
                                     "pair it.",
                             std::nullopt}));
        EXPECT_TRUE(b.claude->runs.empty());
        EXPECT_EQ(b.keychain->reads, 0);
    }
}

TEST(ClaudeCodeStatus, ReadsOnlyTheLoggedInMember) {
    struct Case {
        const char* name;
        std::string output;
        bool timesOut;
        CLIStatus expected;
    };
    for (const Case& c : {
             Case{.name = "signed in",
                  .output = R"({"loggedIn": true, "authMethod": "claude.ai"})",
                  .timesOut = false,
                  .expected = CLIStatus::signedIn},
             Case{.name = "signed out (exit status 1 ignored)",
                  .output = R"({"loggedIn": false})",
                  .timesOut = false,
                  .expected = CLIStatus::signedOut},
             Case{.name = "banner before the JSON",
                  .output = "Claude Code v2.1\n{\"loggedIn\": true}",
                  .timesOut = false,
                  .expected = CLIStatus::unavailable},
             Case{.name = "member is text",
                  .output = R"({"loggedIn": "true"})",
                  .timesOut = false,
                  .expected = CLIStatus::unavailable},
             Case{.name = "member missing",
                  .output = R"({"authMethod": "none"})",
                  .timesOut = false,
                  .expected = CLIStatus::unavailable},
             Case{.name = "not an object",
                  .output = "[true]",
                  .timesOut = false,
                  .expected = CLIStatus::unavailable},
             Case{.name = "no output",
                  .output = "",
                  .timesOut = false,
                  .expected = CLIStatus::unavailable},
             Case{.name = "timed out though it printed",
                  .output = R"({"loggedIn": true})",
                  .timesOut = true,
                  .expected = CLIStatus::unavailable},
         }) {
        Blocks b;
        b.claude->statusOutputs = {c.output};
        b.claude->statusTimesOut = c.timesOut;
        EXPECT_EQ(b.source().cliStatus({}), c.expected) << c.name;
        EXPECT_EQ(b.claude->runs.size(), 1u) << c.name;
    }
    Blocks missing;
    missing.locator->answers = {std::nullopt};
    EXPECT_EQ(missing.source().cliStatus({}), CLIStatus::unavailable);
    EXPECT_TRUE(missing.claude->runs.empty());
}

TEST(ClaudeCodeCredential, TakesEachMemberOnlyWithItsType) {
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<ClaudeCredential> expected;
    };
    for (const Case& c : {
             Case{"complete",
                  R"({"claudeAiOauth":{"accessToken":"a","refreshToken":"r","expiresAt":1.5e12}})",
                  ClaudeCredential{"a", "r", 1.5e12}},
             Case{"expiry as text keeps the tokens",
                  R"({"claudeAiOauth":{"accessToken":"a","refreshToken":"r","expiresAt":"1"}})",
                  ClaudeCredential{"a", "r", std::nullopt}},
             Case{"token of another type", R"({"claudeAiOauth":{"accessToken":12}})",
                  ClaudeCredential{std::nullopt, std::nullopt, std::nullopt}},
             Case{"empty session object", R"({"claudeAiOauth":{}})",
                  ClaudeCredential{std::nullopt, std::nullopt, std::nullopt}},
             Case{"session is text", R"({"claudeAiOauth":"a"})", std::nullopt},
             Case{"no session", R"({"mcpOAuth":{}})", std::nullopt},
             Case{"top level not an object", R"([{"claudeAiOauth":{}}])", std::nullopt},
             Case{"not JSON", "accessToken=a", std::nullopt},
         })
        EXPECT_EQ(ClaudeCodeSource::parseCredential(c.bytes), c.expected) << c.name;
}

TEST(ClaudeCodeRestore, WritesNothingWhenTheOriginalIsStillThere) {
    Blocks b;
    const KeychainItem original{"alice",
                                R"({"claudeAiOauth":{"accessToken":"a","refreshToken":"r"}})"};
    b.keychain->item = original;
    EXPECT_EQ(b.source().restoreOriginal(original, "r", false), std::nullopt);
    EXPECT_EQ(b.keychain->updates, 0);
    // Known to have changed: written and verified even though the bytes look the same.
    EXPECT_EQ(b.source().restoreOriginal(original, "r", true), std::nullopt);
    EXPECT_EQ(b.keychain->updates, 1);
    // A refresh token other than the expected one fails the verification.
    EXPECT_EQ(b.source().restoreOriginal(original, "other", true)->errorCase(),
              CollectError::Case::restoreFailed);
}

} // namespace
} // namespace tandrel::test
