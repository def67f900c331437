/*
 * Checks how a stored credential is made, written to text, read back and turned into request
 * headers. The tables compare whole credentials, so a field that should have stayed absent fails
 * its row too. Reading reverses writing: storedText() produces JSON that fromStoredText() decodes,
 * and text that does not decode becomes the value of a hand-entered key. Expiry times are given
 * here in seconds since 1970 but stored in seconds since 2001, which is why they get round-trip
 * tests of their own.
 */
#include "kit/StoredCredential.h"

#include "kit/ServiceSettings.h"
#include "tests/support/TestSupport.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <random>
#include <vector>

namespace {

using namespace quotrix;

// The half second fits a double exactly, before and after the shift to the stored scale, so tests
// can compare this session for strict equality.
const OAuthCredential session{"access-1", "refresh-1", timestampFromSecondsSince1970(1765872000.5),
                              "client", "https://auth.example/token"};

// Sets the fields directly instead of calling a StoredCredential factory, so a mistake in a
// factory cannot appear on both sides of a comparison. Fields not set here keep their defaults.
StoredCredential credential(std::string value, std::optional<std::string> source) {
    StoredCredential result;
    result.value = std::move(value);
    result.sourceDescription = std::move(source);
    return result;
}

// Takes the base by value, so a row changes its own copy while a shared one such as key stays the
// same for later rows.
template <typename Change> StoredCredential with(StoredCredential base, Change change) {
    change(base);
    return base;
}

struct MadeCase {
    const char* name;
    StoredCredential made;
    StoredCredential expected;
};

TEST(StoredCredential, EveryWayOfMakingOne) {
    // Provider, name and endpoint are filled in but appear in none of the expected credentials.
    // The secret keeps its surrounding spaces.
    PairingPayload paired;
    paired.providerID = "codex";
    paired.secret = " tok ";
    paired.name = "Work";
    paired.endpoint = "https://c.example/q";
    const std::vector<MadeCase> cases = {
        {"payload without header", StoredCredential::fromPayload(paired),
         credential(" tok ", "paired by QR code")},
        {"payload with empty header", StoredCredential::fromPayload([&] {
             PairingPayload p = paired;
             // An empty header name becomes no header at all, so the expected credential equals
             // that of the row before.
             p.header = "";
             return p;
         }()),
         credential(" tok ", "paired by QR code")},
        {"payload with header and OAuth", StoredCredential::fromPayload([&] {
             PairingPayload p = paired;
             p.header = "X-Key";
             p.oauth = session;
             return p;
         }()),
         with(credential(" tok ", "paired by QR code"),
              [](auto& c) {
                  c.header = "X-Key";
                  c.oauth = session;
              })},
        {"typed key kept unchanged", StoredCredential::fromKey("  sk-1\n"),
         credential("  sk-1\n", "key entered by hand")},
        {"OAuth session", StoredCredential::fromOAuth(session, "signed in"),
         with(credential("access-1", "signed in"), [](auto& c) { c.oauth = session; })},
        {"OAuth session without source", StoredCredential::fromOAuth(session, std::nullopt),
         with(credential("access-1", std::nullopt), [](auto& c) { c.oauth = session; })},
        {"observed Authorization wins over Cookie",
         StoredCredential::fromObservedHeaders(
             {{"Authorization", "Bearer a"}, {"Cookie", "c=1"}, {"X", "y"}}, "https://h/u?x=1"),
         with(credential("Bearer a", "observed request to https://h/u?x=1"),
              [](auto& c) {
                  // Choosing Authorization affects only the value: Cookie and X stay in the map,
                  // which requestHeaders() uses later.
                  c.observedHeaders =
                      HeaderMap{{"Authorization", "Bearer a"}, {"Cookie", "c=1"}, {"X", "y"}};
              })},
        {"observed Cookie alone",
         StoredCredential::fromObservedHeaders({{"Cookie", "c=1"}}, "https://h/"),
         with(credential("c=1", "observed request to https://h/"),
              [](auto& c) { c.observedHeaders = HeaderMap{{"Cookie", "c=1"}}; })},
        {"observed names compared with case",
         StoredCredential::fromObservedHeaders({{"authorization", "Bearer a"}}, "https://h/"),
         with(credential("", "observed request to https://h/"),
              [](auto& c) { c.observedHeaders = HeaderMap{{"authorization", "Bearer a"}}; })},
    };
    for (const MadeCase& c : cases)
        EXPECT_EQ(c.made, c.expected) << c.name;
}

TEST(StoredCredential, RefreshedReplacesOnlyValueAndSession) {
    StoredCredential stored = StoredCredential::fromPayload([] {
        PairingPayload p;
        p.secret = "access-1";
        p.header = "X-Key";
        p.oauth = session;
        return p;
    }());
    // Set before expected is copied, so the comparison shows that header and template outlive a
    // refresh.
    stored.valueTemplate = "Bearer {{credential}}";
    OAuthCredential renewed = session;
    renewed.accessToken = "access-2";
    renewed.refreshToken = "refresh-2";
    // The session is replaced as a whole, not merged, so the old expiry must not linger.
    renewed.expiresAt.reset();

    StoredCredential expected = stored;
    expected.value = "access-2";
    expected.oauth = renewed;
    EXPECT_EQ(stored.refreshed(renewed), expected);
}

struct LoadCase {
    const char* name;
    std::string text;
    StoredCredential expected;
};

TEST(StoredCredential, LoadsStoredTextAndFallsBackToABareKey) {
    // Decoding is all or nothing: {"value":"v","header":1} gives a key whose value is that entire
    // text, not v. Null and unknown members are no failure. An older session without expiry,
    // client or token URL still loads, with the two strings empty.
    const std::vector<LoadCase> cases = {
        {"plain key", "abc", credential("abc", "key entered by hand")},
        {"empty text", "", credential("", "key entered by hand")},
        {"object without value", R"({"header":"X"})",
         credential(R"({"header":"X"})", "key entered by hand")},
        {"value not a string", R"({"value":5})",
         credential(R"({"value":5})", "key entered by hand")},
        {"JSON string", R"("abc")", credential(R"("abc")", "key entered by hand")},
        {"truncated", R"({"value":"v")", credential(R"({"value":"v")", "key entered by hand")},
        {"header of wrong type", R"({"value":"v","header":1})",
         credential(R"({"value":"v","header":1})", "key entered by hand")},
        {"observed header not a string", R"({"value":"v","observedHeaders":{"A":1}})",
         credential(R"({"value":"v","observedHeaders":{"A":1}})", "key entered by hand")},
        {"OAuth without refresh token", R"({"value":"v","oauth":{"accessToken":"v"}})",
         credential(R"({"value":"v","oauth":{"accessToken":"v"}})", "key entered by hand")},
        {"value only", R"({"value":"v"})", credential("v", std::nullopt)},
        {"nulls are absent",
         R"({"value":"v","header":null,"valueTemplate":null,"observedHeaders":null,)"
         R"("sourceDescription":null,"oauth":null})",
         credential("v", std::nullopt)},
        {"unknown keys ignored", R"({"value":"v","extra":[1]})", credential("v", std::nullopt)},
        {"every field",
         R"({"value":"v","header":"H","valueTemplate":"T {{credential}}",)"
         R"("observedHeaders":{"A":"1"},"sourceDescription":"s","oauth":{"accessToken":"access-1",)"
         R"("refreshToken":"refresh-1","expiresAt":787564800.5,"clientID":"client",)"
         R"("tokenURL":"https://auth.example/token"}})",
         with(credential("v", "s"),
              [](auto& c) {
                  c.header = "H";
                  c.valueTemplate = "T {{credential}}";
                  c.observedHeaders = HeaderMap{{"A", "1"}};
                  c.oauth = session;
              })},
        {"OAuth written before ids existed",
         R"({"value":"v","oauth":{"accessToken":"a","refreshToken":"r"}})",
         with(credential("v", std::nullopt),
              [](auto& c) { c.oauth = OAuthCredential{"a", "r", std::nullopt, "", ""}; })},
    };
    for (const LoadCase& c : cases)
        EXPECT_EQ(StoredCredential::fromStoredText(c.text), c.expected) << c.name;
}

TEST(StoredCredential, StoredTextWritesTheOAuthExpirySince2001) {
    const StoredCredential stored = StoredCredential::fromOAuth(session, std::nullopt);
    // Parsed first, so the check is on members and values, not on text layout. Absent optional
    // fields are left out rather than written as null.
    const Decoded<JSONValue> written = JSONValue::parse(stored.storedText());
    ASSERT_TRUE(written.ok());
    EXPECT_EQ(*written, JSONValue(JSONValue::Object{
                            {"value", "access-1"},
                            {"oauth", encodeOAuthCredential(session)},
                        }));
    // The comparison above takes its expected session from encodeOAuthCredential(), so it would
    // still agree if the encoder used another epoch. This literal pins it: 1765872000.5 -
    // 978307200 = 787564800.5.
    EXPECT_EQ(*written->member("oauth")->member("expiresAt"), JSONValue(787564800.5));
    // No value in session contains a space, so one found here could only come from JSON
    // formatting.
    EXPECT_EQ(stored.storedText().find(' '), std::string::npos);
}

TEST(StoredCredential, StoredTextDegradesToTheBareValue) {
    StoredCredential badTime = StoredCredential::fromOAuth(session, std::nullopt);
    // JSON has no number for infinity, so the object cannot be written and only the access token
    // remains in the text.
    badTime.oauth->expiresAt =
        timestampFromSecondsSince1970(std::numeric_limits<double>::infinity());
    EXPECT_EQ(badTime.storedText(), "access-1");
    // The byte 0xFF occurs in no valid UTF-8, so the value cannot go into a JSON string. It comes
    // out unchanged, without its source.
    EXPECT_EQ(credential("k\xFF", "s").storedText(), "k\xFF");
}

// Random UTF-8 text including quotes, backslashes, control and multi-byte characters.
std::string randomText(std::mt19937& random) {
    // Each piece is a complete UTF-8 sequence, so any order of them joins to valid text. A broken
    // sequence would make storedText() fall back to the bare value.
    static const std::vector<std::string> pieces = {
        "a",           "Z",    "\"", "\\",       "{{credential}}",   "\n",
        "\t",          "\x1f", " ",  "\xC3\xA9", "\xF0\x9F\x98\x80", "e\xCC\x81",
        "\xE2\x80\xA8"};
    std::string text;
    const int length = std::uniform_int_distribution<int>(0, 40)(random);
    for (int i = 0; i < length; ++i)
        text += pieces[std::uniform_int_distribution<std::size_t>(0, pieces.size() - 1)(random)];
    return text;
}

// Keeps or drops the value with equal odds. A dropped value has still used up random numbers,
// since arguments are evaluated before the call.
template <typename T> std::optional<T> maybe(std::mt19937& random, T value) {
    return std::uniform_int_distribution<int>(0, 1)(random) ? std::optional<T>(std::move(value))
                                                            : std::nullopt;
}

TEST(StoredCredential, WhatIsStoredReadsBackEqual) {
    std::mt19937 random(2001);
    // Instants from 1985 on, whole seconds or fractions down to the microsecond.
    std::uniform_real_distribution<double> instant(4.9e8, 4.1e9);
    for (int round = 0; round < 400; ++round) {
        StoredCredential stored;
        stored.value = randomText(random);
        stored.header = maybe(random, randomText(random));
        stored.valueTemplate = maybe(random, randomText(random));
        HeaderMap observed;
        for (int i = std::uniform_int_distribution<int>(0, 3)(random); i > 0; --i)
            observed[randomText(random)] = randomText(random);
        // The map may be empty here, and a present but empty map has to read back as such, not as
        // absent.
        stored.observedHeaders = maybe(random, observed);
        stored.sourceDescription = maybe(random, randomText(random));
        double seconds = instant(random);
        if (round % 3 == 0)
            seconds = std::floor(seconds);
        stored.oauth =
            maybe(random, OAuthCredential{randomText(random), randomText(random),
                                          maybe(random, timestampFromSecondsSince1970(seconds)),
                                          randomText(random), randomText(random)});
        EXPECT_EQ(StoredCredential::fromStoredText(stored.storedText()), stored)
            << stored.storedText();
    }
}

struct ExpiryCase {
    std::string name;
    double secondsSince1970;
    double tolerance; // 0: exact
};

class ExpiryRoundTrip : public ::testing::TestWithParam<ExpiryCase> {};

// The stored expiry reads back as written wherever the phone's format (a double of seconds
// since 2001) can hold the time at all.
TEST_P(ExpiryRoundTrip, TheStoredExpiryReadsBackAsWritten) {
    const ExpiryCase& c = GetParam();
    OAuthCredential oauth = session;
    oauth.expiresAt = timestampFromSecondsSince1970(c.secondsSince1970);
    const StoredCredential stored = StoredCredential::fromOAuth(oauth, std::nullopt);
    const StoredCredential read = StoredCredential::fromStoredText(stored.storedText());
    // Text that failed to decode would come back as a bare key without a session, so this must
    // hold before the dereference below.
    ASSERT_TRUE(read.oauth && read.oauth->expiresAt) << stored.storedText();
    const double back = secondsSince1970(*read.oauth->expiresAt);
    if (c.tolerance == 0) {
        EXPECT_EQ(back, c.secondsSince1970) << stored.storedText();
        // Left out for rows with a tolerance, where a slightly different expiry would make the
        // credentials unequal.
        EXPECT_EQ(read, stored);
    } else {
        EXPECT_NEAR(back, c.secondsSince1970, c.tolerance) << stored.storedText();
    }
}

// Exact rows are those whose shifted value still fits a double. Whole seconds fit up to 2^53,
// about 9e15, so 1e15 is well inside. 473385600.123456789 shifts to about -504921599.88, and both
// sizes lie between 2^28 and 2^29, where the spacing is the same. 157766400.1 shifts to
// -820540799.9, where doubles are 2^-23 apart instead of 2^-25, so it is rounded; the tolerance is
// one such step.
INSTANTIATE_TEST_SUITE_P(
    Instants, ExpiryRoundTrip,
    ::testing::Values(
        ExpiryCase{"WholeSecondIn1900", -2208988800, 0}, ExpiryCase{"LastSecondBefore1970", -1, 0},
        ExpiryCase{"Epoch1970", 0, 0}, ExpiryCase{"WholeSecondIn1984", 441763199, 0},
        ExpiryCase{"HalfSecondIn1975", 157766400.5, 0},
        ExpiryCase{"NanosecondsIn1985", 473385600.123456789, 0},
        ExpiryCase{"JustAfter2001", storedTimeEpochSince1970 + 1e-6, 0},
        ExpiryCase{"MicrosecondsIn2026", 1765872000.654321, 0},
        ExpiryCase{"MicrosecondsIn2100", 4102444799.999999, 0},
        ExpiryCase{"MillisecondsIn9999", 253402300799.999, 0},
        ExpiryCase{"WholeSecondThirtyMillionYearsOn", 1e15, 0},
        ExpiryCase{"WholeSecondThirtyMillionYearsBefore", -1e15, 0},
        // A tenth of a second in 1975 has no double since 2001: the nearest comes back.
        ExpiryCase{"TenthOfASecondIn1975", 157766400.1, 0x1p-23}),
    tandrel::test::RowName());

struct HeaderCase {
    const char* name;
    StoredCredential stored;
    HeaderMap profileHeaders;
    HeaderMap expected;
};

TEST(StoredCredential, RequestHeadersForAProfile) {
    // Authorization holds the placeholder and so carries the credential. Accept has none and stays
    // when the credential is sent some other way.
    const HeaderMap profile = {{"Authorization", "Bearer {{credential}}"},
                               {"Accept", "application/json"}};
    const StoredCredential key = credential("sk", "key entered by hand");
    // The rows establish an order of choice: non-empty observed headers, then a non-empty header
    // name, then the profile's own placeholders. In the first two cases profile headers with a
    // placeholder are dropped, and an added header replaces one of exactly the same name.
    const std::vector<HeaderCase> cases = {
        {.name = "no header name: placeholders filled",
         .stored = key,
         .profileHeaders = profile,
         .expected = {{"Authorization", "Bearer sk"}, {"Accept", "application/json"}}},
        {.name = "every placeholder in a value",
         .stored = key,
         .profileHeaders = {{"X", "{{credential}}:{{credential}}"}},
         .expected = {{"X", "sk:sk"}}},
        {.name = "template unused without header name",
         .stored = with(key, [](auto& c) { c.valueTemplate = "T {{credential}}"; }),
         .profileHeaders = profile,
         .expected = {{"Authorization", "Bearer sk"}, {"Accept", "application/json"}}},
        {.name = "empty header name counts as none",
         .stored = with(key, [](auto& c) { c.header = ""; }),
         .profileHeaders = profile,
         .expected = {{"Authorization", "Bearer sk"}, {"Accept", "application/json"}}},
        {.name = "header name without template",
         .stored = with(key, [](auto& c) { c.header = "H"; }),
         .profileHeaders = profile,
         .expected = {{"Accept", "application/json"}, {"H", "sk"}}},
        {.name = "header name with template",
         .stored = with(key,
                        [](auto& c) {
                            c.header = "Authorization";
                            c.valueTemplate = "Token {{credential}}";
                        }),
         .profileHeaders = profile,
         .expected = {{"Accept", "application/json"}, {"Authorization", "Token sk"}}},
        {.name = "observed headers replace credential headers",
         .stored = with(key, [](auto& c) { c.observedHeaders = HeaderMap{{"Cookie", "c"}}; }),
         .profileHeaders = profile,
         .expected = {{"Accept", "application/json"}, {"Cookie", "c"}}},
        {.name = "observed header replaces a profile header of the same name",
         .stored = with(key,
                        [](auto& c) {
                            c.header = "H";
                            // H is missing from the result because observed headers are not
                            // combined with the header name.
                            c.observedHeaders = HeaderMap{{"Accept", "*/*"}};
                        }),
         .profileHeaders = profile,
         .expected = {{"Accept", "*/*"}}},
        {.name = "empty observed headers fall through to the header name",
         .stored = with(key,
                        [](auto& c) {
                            c.header = "H";
                            // A present but empty map counts as none here, although storage keeps
                            // the two apart.
                            c.observedHeaders = HeaderMap{};
                        }),
         .profileHeaders = profile,
         .expected = {{"Accept", "application/json"}, {"H", "sk"}}},
        {.name = "names matched with case",
         .stored = with(key, [](auto& c) { c.header = "accept"; }),
         .profileHeaders = profile,
         .expected = {{"Accept", "application/json"}, {"accept", "sk"}}},
        {.name = "profile without headers", .stored = key, .profileHeaders = {}, .expected = {}},
    };
    for (const HeaderCase& c : cases)
        EXPECT_EQ(c.stored.requestHeaders(c.profileHeaders), c.expected) << c.name;
}

TEST(StoredCredential, RequestHeadersForABuiltInProfile) {
    const ProviderProfile claude = ProviderProfile::claudeCode();
    const StoredCredential paired = credential("tok", "paired by QR code");
    const std::string agent = ServiceSettings::claudeCodeUserAgent();
    EXPECT_EQ(paired.requestHeaders(claude), (HeaderMap{{"Authorization", "Bearer tok"},
                                                        {"anthropic-beta", "oauth-2025-04-20"},
                                                        {"accept", "application/json"},
                                                        {"User-Agent", agent}}));
    // Naming a header moves the credential there and removes the profile's Authorization. The
    // change is made on a copy, so paired still has no header name below.
    EXPECT_EQ(with(paired, [](auto& c) { c.header = "x-api-key"; }).requestHeaders(claude),
              (HeaderMap{{"anthropic-beta", "oauth-2025-04-20"},
                         {"accept", "application/json"},
                         {"User-Agent", agent},
                         {"x-api-key", "tok"}}));
    // Without profile headers or a header name there is no place for the credential, so the result
    // is empty.
    EXPECT_EQ(paired.requestHeaders(ProviderProfile{}), HeaderMap{});
}

TEST(StoredCredential, ResolvedValueFillsTheTemplate) {
    // The value contains the placeholder itself, to show that inserted text is not scanned and
    // filled again.
    StoredCredential stored = credential("{{credential}}x", std::nullopt);
    EXPECT_EQ(stored.resolvedValue(), "{{credential}}x");
    stored.valueTemplate = "a {{credential}} b {{credential}}";
    EXPECT_EQ(stored.resolvedValue(), "a {{credential}}x b {{credential}}x");
    // An empty template still counts as a template and yields empty text, whereas an empty header
    // name counts as none.
    stored.valueTemplate = "";
    EXPECT_EQ(stored.resolvedValue(), "");
}

} // namespace
