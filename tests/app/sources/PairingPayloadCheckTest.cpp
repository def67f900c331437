#include "app/sources/CredentialSource.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

namespace tandrel {
namespace {

using quotrix::JSONValue;
using quotrix::timestampFromSecondsSince1970;

const quotrix::Timestamp now = timestampFromSecondsSince1970(1'800'000'000);

JSONValue::Object codexFields() {
    return {{"v", 1},
            {"provider", "codex"},
            {"secret", "tok-123"},
            {"exp", 1'800'000'600},
            {"name", "  Work  "}};
}

JSONValue::Object with(JSONValue::Object fields, const std::string& key, JSONValue value) {
    fields.insert_or_assign(key, std::move(value));
    return fields;
}

TEST(BuildPairingPayload, ReturnsWhatThePhoneDecoderReads) {
    const CollectResult result = buildPairingPayload(codexFields(), "codex", now);
    ASSERT_TRUE(result.ok()) << result;
    quotrix::PairingPayload expected;
    expected.providerID = "codex";
    expected.secret = "tok-123";
    expected.name = "Work";
    expected.expiresAt = timestampFromSecondsSince1970(1'800'000'600);
    EXPECT_EQ(result.value(), expected);
}

TEST(BuildPairingPayload, FailsWithItsTwoRejectedTexts) {
    const std::string internal = "Internal: the payload this app built did not parse (";
    struct Row {
        JSONValue::Object fields;
        std::string providerID;
        std::string message;
    };
    const std::vector<Row> rows = {
        {with(codexFields(), "secret", "bad \xC3\x28"), "codex",
         "Could not encode the pairing payload."},
        {with(codexFields(), "exp", std::numeric_limits<double>::quiet_NaN()), "codex",
         "Could not encode the pairing payload."},
        {codexFields(), "claude-code", internal + "unknownProvider(\"codex\"))."},
        {with(codexFields(), "v", 2), "codex", internal + "unsupportedVersion(2))."},
        {with(codexFields(), "v", "1"), "codex", internal + "notAPairingCode)."},
        {with(codexFields(), "secret", " \n "), "codex", internal + "missingSecret)."},
        {with(codexFields(), "exp", 1'800'000'000 - 121), "codex", internal + "expired)."},
        {with(codexFields(), "endpoint", "http://example.com/usage"), "codex",
         internal + "insecureEndpoint(\"example.com\"))."},
        {with(codexFields(), "refresh", "r-1"), "codex", internal + "incompleteOAuth)."},
    };
    for (const Row& row : rows) {
        const CollectResult result = buildPairingPayload(row.fields, row.providerID, now);
        ASSERT_FALSE(result.ok()) << row.message;
        EXPECT_EQ(result.error(), CollectError::rejected(row.message));
    }
}

TEST(BuildPairingPayload, ExpiryWithinTheGraceIsAccepted) {
    EXPECT_TRUE(
        buildPairingPayload(with(codexFields(), "exp", 1'800'000'000 - 120), "codex", now).ok());
}

TEST(RenewPairingPayload, MovesTheCodeExpiryToNowAndKeepsTheCredential) {
    // An OAuth payload whose codes ran out long ago, as "Show a new one" finds it.
    const JSONValue::Object oauthFields =
        with(with(with(with(codexFields(), "exp", 1'700'000'000), "refresh", "r-1"), "client_id",
                  "client"),
             "token_url", "https://auth.example.com/token");
    const CollectResult old =
        buildPairingPayload(oauthFields, "codex", timestampFromSecondsSince1970(1'699'999'999));
    ASSERT_TRUE(old.ok()) << old;

    const quotrix::Timestamp later = timestampFromSecondsSince1970(1'800'000'000.75);
    const CollectResult renewed = renewPairingPayload(old.value(), later);
    ASSERT_TRUE(renewed.ok()) << renewed;
    quotrix::PairingPayload expected = old.value();
    expected.expiresAt = timestampFromSecondsSince1970(1'800'000'600); // whole seconds
    EXPECT_EQ(renewed.value(), expected);
}

TEST(RenewPairingPayload, APayloadThePhoneWouldRefuseStaysRefused) {
    quotrix::PairingPayload payload;
    payload.providerID = "codex";
    payload.secret = "tok-123";
    payload.endpoint = "http://example.com/usage";
    EXPECT_EQ(renewPairingPayload(payload, now).error(),
              CollectError::rejected("Internal: the payload this app built did not parse "
                                     "(insecureEndpoint(\"example.com\"))."));
    payload.endpoint.reset();
    payload.secret = "bad \xC3\x28";
    EXPECT_EQ(renewPairingPayload(payload, now).error(),
              CollectError::rejected("Could not encode the pairing payload."));
}

} // namespace
} // namespace tandrel
