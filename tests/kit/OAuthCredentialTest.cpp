/*
 * Checks the refresh rule and the JSON form of OAuthCredential with tables of cases. needsRefresh
 * gets its clock as an argument, so the results do not depend on when the tests run. Reading goes
 * from text through JSONValue::parse to decodeOAuthCredential, and writing goes through
 * encodeOAuthCredential to a value compared whole. The JSON counts expiry in seconds since 2001,
 * while the tests build timestamps from seconds since 1970, an offset of 978307200.
 */
#include "kit/OAuthCredential.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

using namespace quotrix;

struct RefreshCase {
    const char* name;
    // Relative to the test's now; nullopt leaves the credential without an expiry, and such a
    // credential is never due.
    std::optional<double> expiresInSeconds;
    bool due;
};

TEST(OAuthCredential, NeedsRefreshWithinTheMargin) {
    const Timestamp now = timestampFromSecondsSince1970(1765872000.25);
    // The margin is 45 minutes and inclusive: 2700 seconds ahead is due, 2700.001 is not. A
    // negative offset is an expiry already past.
    const std::vector<RefreshCase> cases = {
        {"no expiry", std::nullopt, false},          {"46 minutes ahead", 46 * 60, false},
        {"just beyond the margin", 2700.001, false}, {"exactly the margin", 2700, true},
        {"44 minutes ahead", 44 * 60, true},         {"already expired", -10, true},
    };
    for (const RefreshCase& c : cases) {
        OAuthCredential credential{"a", "r", std::nullopt, "c", "https://t"};
        if (c.expiresInSeconds)
            credential.expiresAt = now + Seconds(*c.expiresInSeconds);
        EXPECT_EQ(credential.needsRefresh(now), c.due) << c.name;
    }
}

struct ReadCase {
    const char* name;
    const char* json;
    // nullopt means that decoding must fail, not that it yields an empty credential.
    std::optional<OAuthCredential> expected;
};

TEST(OAuthCredential, ReadsItsSerialisedForm) {
    const std::vector<ReadCase> cases = {
        {"all keys",
         R"({"accessToken":"a","refreshToken":"r","expiresAt":787564800.5,"clientID":"c",)"
         R"("tokenURL":"https://t"})",
         OAuthCredential{"a", "r", timestampFromSecondsSince1970(1765872000.5), "c", "https://t"}},
        {"older form without ids", R"({"accessToken":"a","refreshToken":"r"})",
         OAuthCredential{"a", "r", std::nullopt, "", ""}},
        {"nulls read as absent",
         R"({"accessToken":"a","refreshToken":"r","expiresAt":null,"clientID":null})",
         OAuthCredential{"a", "r", std::nullopt, "", ""}},
        {"expiry at the 2001 epoch", R"({"accessToken":"a","refreshToken":"r","expiresAt":0})",
         OAuthCredential{"a", "r", timestampFromSecondsSince1970(978307200), "", ""}},
        {"access token missing", R"({"refreshToken":"r"})", std::nullopt},
        {"refresh token null", R"({"accessToken":"a","refreshToken":null})", std::nullopt},
        {"access token a number", R"({"accessToken":1,"refreshToken":"r"})", std::nullopt},
        {"expiry as text", R"({"accessToken":"a","refreshToken":"r","expiresAt":"soon"})",
         std::nullopt},
        {"client id a number", R"({"accessToken":"a","refreshToken":"r","clientID":5})",
         std::nullopt},
        {"not an object", R"(["a","r"])", std::nullopt},
    };
    for (const ReadCase& c : cases) {
        const Decoded<JSONValue> json = JSONValue::parse(c.json);
        // Even the rejected cases are well-formed JSON, so a failure below comes from
        // decodeOAuthCredential and not from the parser.
        ASSERT_TRUE(json.ok()) << c.name;
        const Decoded<OAuthCredential> read = decodeOAuthCredential(*json, "oauth");
        // An ASSERT, because the comparison below dereferences the result.
        ASSERT_EQ(read.ok(), c.expected.has_value()) << c.name;
        if (c.expected) {
            EXPECT_EQ(*read, *c.expected) << c.name;
        }
    }
}

TEST(OAuthCredential, WritesExpiryAsSecondsSince2001AndOmitsItWhenAbsent) {
    OAuthCredential credential{"a", "r", timestampFromSecondsSince1970(1765872000.5), "c", "u"};
    const JSONValue written = encodeOAuthCredential(credential);
    // 1765872000.5 - 978307200 = 787564800.5, and the half second survives.
    EXPECT_EQ(written, JSONValue(JSONValue::Object{{"accessToken", "a"},
                                                   {"refreshToken", "r"},
                                                   {"expiresAt", 787564800.5},
                                                   {"clientID", "c"},
                                                   {"tokenURL", "u"}}));
    credential.expiresAt.reset();
    // member gives a null pointer for a key that is not there, so this tells an omitted key from
    // one written as null.
    EXPECT_EQ(encodeOAuthCredential(credential).member("expiresAt"), nullptr);
}

} // namespace
