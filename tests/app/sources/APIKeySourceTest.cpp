#include "app/sources/APIKeySource.h"

#include "kit/PairingPayload.h"
#include "tests/app/sources/SourceFakes.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/Secrets.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tandrel::test {
namespace {

using ::testing::ElementsAre;

const std::string exampleKey = secret("sk-example-1");

// One API-key source over the "Example" test profile and a usage client that answers as told.
struct KeyScenario {
    FakeUsage usage;
    std::vector<std::string> progress;

    APIKeySource source(const std::string& key, std::optional<std::string> name = std::nullopt) {
        return APIKeySource(exampleProfile(), key, std::move(name), usage.client(), fixedNow);
    }
    Collection collect(const std::string& key, std::optional<std::string> name = std::nullopt) {
        return source(key, std::move(name))
            .collect([this](const std::string& text) { progress.push_back(text); }, {});
    }
};

TEST(APIKeyDiscovery, DependsOnlyOnTheTrimmedKey) {
    struct Case {
        std::string key;
        bool hasCredential;
        std::string detail;
    };
    for (const Case& c :
         {Case{"", false, "Paste a key to add"}, Case{" \t\n\u00A0", false, "Paste a key to add"},
          Case{exampleKey + "\n", true, "Ready to verify"}}) {
        KeyScenario s;
        EXPECT_EQ(s.source(c.key).discover({}),
                  (Discovery{ProviderKind::apiKey, true, c.hasCredential, c.detail, std::nullopt}));
        EXPECT_TRUE(s.usage.secrets.empty());
    }
    EXPECT_EQ(KeyScenario().source("").displayName(), "Example");
}

TEST(APIKeyCollect, RefusesAnEmptyKeyBeforeAnyRequest) {
    for (const std::string key : {"", "   ", "\n\t \r\n"}) {
        KeyScenario s;
        Collection result = s.collect(key);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), CollectError::noCredential("No key was entered."));
        EXPECT_TRUE(s.usage.secrets.empty());
        EXPECT_TRUE(s.progress.empty());
    }
}

TEST(APIKeyCollect, SaysWhatEachQuotaErrorMeansWithItsCode) {
    struct Case {
        quotrix::QuotaError error;
        std::string heading;
        std::string text;
    };
    using E = quotrix::QuotaError;
    for (const Case& c :
         {Case{E::authExpired, "Key not accepted",
               "Example did not accept the key: it is wrong, revoked or expired (auth_expired). "
               "Check that it was pasted whole, or create a new one, then try again."},
          Case{E::permissionDenied, "Usage cannot be read",
               "Example accepted the key but refused to show its usage (permission_denied). Use "
               "one that may read usage, then try again."},
          Case{E::network, "Could not reach Example",
               "Could not reach Example (network). Check the internet connection, then try "
               "again."},
          Case{E::parseFailed, "Unexpected answer from Example",
               "Example answered, but not with the usage Tandrel reads (parse_failed). Nothing "
               "was paired; try again later."},
          Case{E::rateLimited, "Example is busy",
               "Example is turning requests away for now (rate_limited). Wait a few minutes, "
               "then try again."}}) {
        KeyScenario s;
        s.usage.failures = {{exampleKey, c.error}};
        Collection result = s.collect(exampleKey);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), CollectError::rejected(c.text));
        EXPECT_EQ(result.error().heading(), c.heading);
    }
}

// A cancellation that ends the verifying request is the user's doing, not the network's.
TEST(APIKeyCollect, ACancellationDuringTheRequestEndsAsCancelled) {
    KeyScenario s;
    std::stop_source stop;
    s.usage.failures = {{exampleKey, quotrix::QuotaError::network}};
    s.usage.onFetch = [&](const std::string&) { stop.request_stop(); };
    Collection result = s.source(exampleKey).collect([](const std::string&) {}, stop.get_token());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), CollectError::cancelled());
}

TEST(APIKeyCollect, PairsTheTrimmedKeyUnderTheAccountName) {
    struct Case {
        std::optional<std::string> name;
        std::string expectedName;
    };
    for (const Case& c : {Case{std::nullopt, "Example"}, Case{"", "Example"},
                          Case{"Work account", "Work account"}}) {
        LogRecorder log;
        KeyScenario s;
        Collection result = s.collect("  " + exampleKey + "\n", c.name);
        ASSERT_TRUE(result.ok());
        const auto& payload = result->payload;
        EXPECT_EQ(payload.providerID, "example");
        EXPECT_EQ(payload.name, c.expectedName);
        EXPECT_EQ(payload.secret, exampleKey);
        EXPECT_EQ(payload.expiresAt, fixedNow() + std::chrono::seconds(600));
        EXPECT_FALSE(payload.oauth.has_value());
        EXPECT_THAT(s.usage.secrets, ElementsAre(exampleKey));
        EXPECT_THAT(s.progress, ElementsAre("Verifying the key reads usage from Example…",
                                            "Verified. 5-hour limit: 12% used."));
        EXPECT_EQ(result->usageSummary, "Verified. 5-hour limit: 12% used.");
        // Each report moves the step marker on: a pairing that succeeds reaches the last step.
        EXPECT_GE(s.progress.size() + 1, APIKeySource::collectSteps().size());
        EXPECT_FALSE(anyLineContains(log.lines(), exampleKey));
    }
}

} // namespace
} // namespace tandrel::test
