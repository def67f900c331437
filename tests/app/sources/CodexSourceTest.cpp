#include "app/sources/CodexSource.h"

#include "kit/PairingPayload.h"
#include "tests/app/sources/SourceFakes.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/Secrets.h"
#include "tests/support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tandrel::test {
namespace {

using ::testing::ElementsAre;

quotrix::Timestamp at(double secondsSince1970) {
    return quotrix::timestampFromSecondsSince1970(secondsSince1970);
}

TEST(CodexAuthFilePath, FollowsExplicitPathThenCodexHomeThenHome) {
    struct Case {
        std::optional<std::string> explicitPath;
        std::optional<std::string> codexHome;
        std::string expected;
    };
    const std::string home = "/home/ann";
    for (const Case& c : {
             Case{std::nullopt, std::nullopt, "/home/ann/.codex/auth.json"},
             Case{std::nullopt, "  ~/alt \n", "/home/ann/alt/auth.json"},
             Case{std::nullopt, "~", "/home/ann/auth.json"},
             Case{std::nullopt, " \t\n ", "/home/ann/.codex/auth.json"},
             Case{std::nullopt, "", "/home/ann/.codex/auth.json"},
             Case{std::nullopt, "/srv/codex home/", "/srv/codex home/auth.json"},
             Case{"/tmp/a b/auth.json", "/ignored", "/tmp/a b/auth.json"},
         })
        EXPECT_EQ(codexAuthFilePath(c.explicitPath, c.codexHome, home), c.expected)
            << c.codexHome.value_or("(unset)");
}

TEST(CodexTokenExpiry, ReadsTheExpClaimOfTheSecondPart) {
    struct Case {
        const char* name;
        std::string token;
        std::optional<quotrix::Timestamp> expected;
    };
    // Claims whose Base64 text needs no, one and two "=" of padding, and one whose text has
    // both URL-safe characters ("-" and "_").
    const std::string noPadding = R"({"exp":1800000000})";
    const std::string onePad = R"({"exp":180000000})";
    const std::string twoPads = R"({"exp":18000000})";
    const std::string urlSafe = R"({"exp":1800000000,"n":"~~~>>>???"})";
    ASSERT_EQ(base64url(noPadding).size() % 4, 0u);
    ASSERT_EQ(base64url(onePad).size() % 4, 3u);
    ASSERT_EQ(base64url(twoPads).size() % 4, 2u);
    ASSERT_NE(base64url(urlSafe).find_first_of("-"), std::string::npos);
    ASSERT_NE(base64url(urlSafe).find_first_of("_"), std::string::npos);
    for (const Case& c : {
             Case{"no padding", jwt(noPadding), at(1800000000)},
             Case{"one pad", jwt(onePad), at(180000000)},
             Case{"two pads", jwt(twoPads), at(18000000)},
             Case{"url-safe alphabet", jwt(urlSafe), at(1800000000)},
             Case{"fraction kept", jwt(R"({"exp":1800000000.25})"), at(1800000000.25)},
             Case{"payload only, no signature", "x." + base64url(noPadding), at(1800000000)},
             Case{"no dot", "sk-opaque-token", std::nullopt},
             Case{"empty payload", "header.", std::nullopt},
             Case{"standard alphabet padding inside", "h." + base64url(noPadding) + "=.s",
                  std::nullopt},
             Case{"not Base64", "h.e$J4.s", std::nullopt},
             Case{"three pads needed", "h.eyJ4I.s", std::nullopt},
             Case{"exp as text", jwt(R"({"exp":"1800000000"})"), std::nullopt},
             Case{"no exp", jwt(R"({"sub":"u"})"), std::nullopt},
             Case{"claims not an object", jwt("[1800000000]"), std::nullopt},
             Case{"claims not JSON", jwt("exp=1800000000"), std::nullopt},
         })
        EXPECT_EQ(tokenExpiry(c.token), c.expected) << c.name;
}

TEST(CodexReadAccessToken, TakesOnlyANonEmptyStringToken) {
    struct Case {
        const char* name;
        std::optional<std::string> contents;
        std::optional<std::string> expected;
    };
    TemporaryDirectory folder;
    const std::string path = (folder.path() / "auth.json").string();
    for (const Case& c : {
             Case{"missing file", std::nullopt, std::nullopt},
             Case{"not JSON", "tokens=abc", std::nullopt},
             Case{"tokens not an object", R"({"tokens":"abc"})", std::nullopt},
             Case{"token not a string", R"({"tokens":{"access_token":12}})", std::nullopt},
             Case{"empty token", R"({"tokens":{"access_token":""}})", std::nullopt},
             Case{"whole file",
                  R"({"OPENAI_API_KEY":null,"tokens":{"id_token":"i","access_token":"tok.en",)"
                  R"("refresh_token":"r","account_id":"a"},"last_refresh":"2026-01-01T00:00:00Z"})",
                  "tok.en"},
         }) {
        std::filesystem::remove(path);
        if (c.contents)
            writeFile(path, *c.contents);
        EXPECT_EQ(readAccessToken(path), c.expected) << c.name;
    }
}

// The phone names the account by the e-mail address of the id token's claims, where it is one.
TEST(CodexAccountEmail, TakesTheEmailClaimOfTheIDToken) {
    struct Case {
        const char* name;
        std::string idToken;
        std::optional<std::string> expected;
    };
    TemporaryDirectory folder;
    const std::string path = (folder.path() / "auth.json").string();
    for (const Case& c : {
             Case{"an address", jwt(R"({"email":" work@example.com ","exp":1})"),
                  "work@example.com"},
             Case{"no email claim", jwt(R"({"exp":1})"), std::nullopt},
             Case{"not an address", jwt(R"({"email":"nobody"})"), std::nullopt},
             Case{"not a string", jwt(R"({"email":7})"), std::nullopt},
             Case{"too long", jwt(R"({"email":")" + std::string(250, 'a') + R"(@example.com"})"),
                  std::nullopt},
             Case{"not a JWT", "opaque", std::nullopt},
         }) {
        writeFile(path, R"({"tokens":{"id_token":")" + c.idToken + R"(","access_token":"t"}})");
        EXPECT_EQ(accountEmail(path), c.expected) << c.name;
    }
}

// One Codex home with a credential file and a usage client that answers as told.
struct CodexScenario {
    TemporaryDirectory home;
    std::string authFile = (home.path() / ".codex" / "auth.json").string();
    std::shared_ptr<FakeLocator> locator = std::make_shared<FakeLocator>();
    FakeUsage usage;
    quotrix::Timestamp now = fixedNow();
    std::vector<std::string> progress;

    CodexScenario() {
        std::filesystem::create_directories(home.path() / ".codex");
        locator->answers = {std::string("/usr/local/bin/codex")};
    }
    void storeToken(const std::string& token) {
        writeFile(authFile, R"({"tokens":{"access_token":")" + secret(token) +
                                R"(","refresh_token":")" + secret("codex-refresh-SECRET") +
                                R"("}})");
    }
    CodexSource source() {
        return CodexSource(authFile, locator, usage.client(), [this] { return now; });
    }
    Collection collect(std::stop_token stop = {}) {
        return source().collect([this](const std::string& text) { progress.push_back(text); },
                                stop);
    }
};

const double nowSeconds = 1'800'000'000;

TEST(CodexDiscovery, ReportsInstallCredentialAndExpiry) {
    struct Case {
        const char* name;
        bool installed;
        std::optional<std::string> token;
        Discovery expected;
    };
    const std::string valid = jwt(R"({"exp":1800003600})");
    for (const Case& c : {
             Case{.name = "not installed",
                  .installed = false,
                  .token = valid,
                  .expected =
                      {ProviderKind::codex, false, false,
                       "Not installed: the `codex` command was not found. Install Codex (`npm "
                       "install -g @openai/codex`) to pair it.",
                       std::nullopt}},
             Case{.name = "no file",
                  .installed = true,
                  .token = std::nullopt,
                  .expected = {ProviderKind::codex, true, false, "No readable file credential",
                               std::nullopt}},
             Case{.name = "valid",
                  .installed = true,
                  .token = valid,
                  .expected = {ProviderKind::codex, true, true, "Ready to pair", at(1800003600)}},
             Case{.name = "expires exactly now",
                  .installed = true,
                  .token = jwt(R"({"exp":1800000000})"),
                  .expected = {ProviderKind::codex, true, true,
                               "Expired — run `codex` in a terminal to sign in again",
                               at(nowSeconds)}},
             Case{.name = "not a JWT",
                  .installed = true,
                  .token = "opaque-token",
                  .expected = {ProviderKind::codex, true, true, "Ready to pair", std::nullopt}},
         }) {
        CodexScenario s;
        if (!c.installed)
            s.locator->answers = {std::nullopt};
        if (c.token)
            s.storeToken(*c.token);
        EXPECT_EQ(s.source().discover({}), c.expected) << c.name;
        EXPECT_TRUE(s.usage.secrets.empty()) << c.name;
    }
}

TEST(CodexCollect, RefusesWhatCannotBePaired) {
    struct Case {
        const char* name;
        std::optional<std::string> token;
        std::optional<quotrix::QuotaError> usageFailure;
        CollectError expected;
    };
    const std::string valid = jwt(R"({"exp":1800003600})");
    const std::string noFile =
        "No Codex file credential was found. Run `codex` in a terminal and sign in first. Tandrel "
        "supports the "
        "file store at $CODEX_HOME/auth.json; Codex credentials kept in the Secret Service or "
        "only in memory cannot be paired.";
    for (const Case& c : {
             Case{.name = "no file",
                  .token = std::nullopt,
                  .usageFailure = std::nullopt,
                  .expected = CollectError::noCredential(noFile)},
             Case{.name = "expired a day and six hours ago",
                  .token = jwt(R"({"exp":1799892000})"),
                  .usageFailure = std::nullopt,
                  .expected = CollectError::noCredential("The Codex token expired 30 hours ago. "
                                                         "Run `codex` in a terminal to refresh it, "
                                                         "then try again.")},
             Case{.name = "expires exactly now",
                  .token = jwt(R"({"exp":1800000000})"),
                  .usageFailure = std::nullopt,
                  .expected =
                      CollectError::noCredential("The Codex token expired less than a minute "
                                                 "ago. Run `codex` in a terminal to refresh it, "
                                                 "then try again.")},
             Case{.name = "expired 400 days ago",
                  .token = jwt(R"({"exp":1765440000})"),
                  .usageFailure = std::nullopt,
                  .expected = CollectError::noCredential("The Codex token expired 400 days ago. "
                                                         "Run `codex` in a terminal to refresh it, "
                                                         "then try again.")},
             Case{.name = "usage refused",
                  .token = valid,
                  .usageFailure = quotrix::QuotaError::authExpired,
                  .expected =
                      CollectError::rejected("Codex did not accept the token: it is wrong, revoked "
                                             "or expired (auth_expired). Run `codex` in a "
                                             "terminal to sign in again, then try again.")},
             Case{.name = "usage unreachable",
                  .token = valid,
                  .usageFailure = quotrix::QuotaError::network,
                  .expected =
                      CollectError::rejected("Could not reach Codex (network). Check the internet "
                                             "connection, then try again.")},
         }) {
        CodexScenario s;
        if (c.token)
            s.storeToken(*c.token);
        if (c.usageFailure)
            s.usage.failures = {{*c.token, *c.usageFailure}};
        Collection result = s.collect();
        ASSERT_FALSE(result.ok()) << c.name;
        EXPECT_EQ(result.error(), c.expected) << c.name;
    }
}

TEST(CodexCollect, PairsTheAccessTokenAlone) {
    for (const std::string& token :
         {jwt(R"({"exp":1800003600.9})"), std::string("opaque-token-without-dots")}) {
        LogRecorder log;
        CodexScenario s;
        s.now = at(nowSeconds + 0.75);
        s.storeToken(token);
        Collection result = s.collect();
        ASSERT_TRUE(result.ok()) << token;
        const auto& payload = result->payload;
        EXPECT_EQ(payload.providerID, "codex");
        EXPECT_EQ(payload.name, "Codex"); // no id token to name the account by
        EXPECT_EQ(payload.secret, token);
        EXPECT_EQ(payload.expiresAt, at(nowSeconds + 600));
        // No refresh details leave this machine, so the payload has no OAuth part at all.
        EXPECT_FALSE(payload.oauth.has_value());
        EXPECT_THAT(s.usage.secrets, ElementsAre(token));
        EXPECT_THAT(s.usage.paths, ElementsAre("/backend-api/wham/usage"));
        EXPECT_THAT(s.progress,
                    ElementsAre("Checking the token's expiry…", "Checking it still reads usage…",
                                "Verified. 5-hour limit: 5% used."));
        EXPECT_EQ(result->usageSummary, "Verified. 5-hour limit: 5% used.");
        // Each report moves the step marker on: a pairing that succeeds reaches the last step.
        EXPECT_GE(s.progress.size() + 1, CodexSource::collectSteps().size());
        EXPECT_FALSE(anyLineContains(log.lines(), token));
    }
}

TEST(CodexCollect, StopsBeforeTheProbeWhenCancelled) {
    CodexScenario s;
    s.storeToken(jwt(R"({"exp":1800003600})"));
    std::stop_source stop;
    stop.request_stop();
    Collection result = s.collect(stop.get_token());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), CollectError::cancelled());
    EXPECT_TRUE(s.usage.secrets.empty());
}

// A cancellation that ends the probe's request is the user's doing, not the network's.
TEST(CodexCollect, ACancellationDuringTheProbeEndsAsCancelled) {
    CodexScenario s;
    const std::string token = jwt(R"({"exp":1800003600})");
    s.storeToken(token);
    std::stop_source stop;
    s.usage.failures = {{token, quotrix::QuotaError::network}};
    s.usage.onFetch = [&](const std::string&) { stop.request_stop(); };
    Collection result = s.collect(stop.get_token());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), CollectError::cancelled());
    EXPECT_EQ(s.usage.secrets.size(), 1u);
}

TEST(CodexCollect, ProceedsWithoutTheCommandWhenTheFileExists) {
    CodexScenario s;
    s.locator->answers = {std::nullopt};
    s.storeToken("opaque-token");
    EXPECT_TRUE(s.collect().ok());
}

} // namespace
} // namespace tandrel::test
