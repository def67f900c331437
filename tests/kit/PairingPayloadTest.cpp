/*
 * Checks how a pairing payload is read from JSON text, written back to it, and how its errors are
 * worded. decodePairingPayload takes the known providers and the current time from its caller and
 * returns either a payload or the first error its ordered checks meet. encodePairingPayload
 * returns compact JSON, or an error for values JSON cannot hold. Small helpers build the expected
 * payloads, so a table row states just what differs from a minimal one, and fixed values for the
 * clock and the providers keep the rows repeatable.
 */
#include "kit/PairingPayload.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <vector>

namespace {

using quotrix::decodePairingPayload;
using quotrix::encodePairingPayload;
using quotrix::JSONValue;
using quotrix::OAuthCredential;
using quotrix::PairingError;
using quotrix::PairingPayload;
using quotrix::PayloadEncodingError;
using quotrix::Result;
using quotrix::Timestamp;
using quotrix::timestampFromSecondsSince1970;
using Decoding = Result<PairingPayload, PairingError>;
using Encoding = Result<std::string, PayloadEncodingError>;

const double nowSeconds = 1765872000; // 2025-12-16T08:00:00Z
const Timestamp now = timestampFromSecondsSince1970(nowSeconds);
// The two providers the decoding table accepts; names are compared exactly, so "Codex" is unknown.
const std::set<std::string> known = {"claude-code", "codex"};

// Sets the two required fields and leaves the others at their defaults, which is also what
// decoding must give when the optional keys are absent.
PairingPayload payload(std::string provider, std::string secret) {
    PairingPayload result;
    result.providerID = std::move(provider);
    result.secret = std::move(secret);
    return result;
}

// Takes the base by value, so the change applies to a copy and one shared payload can serve many
// table rows.
template <typename Change> PairingPayload with(PairingPayload base, Change change) {
    change(base);
    return base;
}

std::string repeated(const std::string& piece, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i)
        text += piece;
    return text;
}

// A valid one-key-short payload text padded with a secret to exactly `characters`
// user-perceived characters, each a two-code-point cluster.
std::string payloadTextOfLength(std::size_t characters) {
    // The head is 36 characters and the tail 2, so 38 of the requested characters are fixed and
    // the secret fills the rest.
    const std::string head = R"({"v":1,"provider":"codex","secret":")";
    const std::string tail = R"("})";
    // The length must be at least 38, as the subtraction is unsigned and would wrap. For 8192 the
    // secret has 8154 clusters of 3 bytes, which makes 24500 bytes in all; a limit counted in
    // bytes or code points would refuse that text.
    return head + repeated("e\xCC\x81", characters - head.size() - tail.size()) + tail;
}

struct DecodeCase {
    const char* name;
    std::string text;
    // Holds a payload or an error, so one comparison covers both results, including the value an
    // error carries.
    Decoding expected;
};

// Where a text breaks several rules, the earliest check decides the error. The order is: length
// and JSON syntax, an integer v and a string provider, the version, the provider, the secret, the
// expiry, the endpoint, and OAuth last. So {"v":-3,"provider":"nobody"} reports the version,
// although the provider is unknown and the secret is missing too. Moving a check changes which
// error the user sees, and the rows named "before" pin that down.
TEST(DecodePairingPayload, AppliesTheChecksInOrder) {
    const PairingPayload codexTok = payload("codex", "tok");
    // The access token repeats the secret "tok": the JSON has no separate key for it, and decoding
    // fills it from the secret.
    const OAuthCredential oauth{"tok", "r1", std::nullopt, "client", "https://auth.example/token"};
    const std::vector<DecodeCase> cases = {
        {"minimal", R"({"v":1,"provider":"codex","secret":"tok"})", codexTok},
        {"unknown keys ignored", R"({"v":1,"provider":"codex","secret":"tok","x":[1,{}]})",
         codexTok},
        {"v written as 1.0", R"({"v":1.0,"provider":"codex","secret":"tok"})", codexTok},
        {"exactly 8192 characters", payloadTextOfLength(8192),
         payload("codex", repeated("e\xCC\x81", 8192 - 38))},
        {"8193 characters", payloadTextOfLength(8193), PairingError::notAPairingCode()},
        {"not JSON", "abc", PairingError::notAPairingCode()},
        {"empty text", "", PairingError::notAPairingCode()},
        {"truncated JSON", R"({"v":1,"provider":"codex","secret":"to)",
         PairingError::notAPairingCode()},
        {"array at top level", R"([{"v":1,"provider":"codex","secret":"tok"}])",
         PairingError::notAPairingCode()},
        {"invalid UTF-8", "{\"v\":1,\"provider\":\"codex\",\"secret\":\"\xFF\"}",
         PairingError::notAPairingCode()},
        {"number beyond a double", R"({"v":1,"provider":"codex","secret":"tok","exp":1e400})",
         PairingError::notAPairingCode()},
        {"v missing", R"({"provider":"codex","secret":"tok"})", PairingError::notAPairingCode()},
        {"v as string", R"({"v":"1","provider":"codex","secret":"tok"})",
         PairingError::notAPairingCode()},
        {"v as boolean", R"({"v":true,"provider":"codex","secret":"tok"})",
         PairingError::notAPairingCode()},
        {"v fractional", R"({"v":1.5,"provider":"codex","secret":"tok"})",
         PairingError::notAPairingCode()},
        {"v beyond 64 bits", R"({"v":1e300,"provider":"codex","secret":"tok"})",
         PairingError::notAPairingCode()},
        {"v 2 without provider", R"({"v":2,"secret":"tok"})", PairingError::notAPairingCode()},
        {"provider not a string", R"({"v":1,"provider":7,"secret":"tok"})",
         PairingError::notAPairingCode()},
        {"v 2", R"({"v":2,"provider":"codex","secret":"tok"})",
         PairingError::unsupportedVersion(2)},
        {"v negative", R"({"v":-3,"provider":"nobody"})", PairingError::unsupportedVersion(-3)},
        {"unknown provider before secret", R"({"v":1,"provider":"openai"})",
         PairingError::unknownProvider("openai")},
        {"provider compared exactly", R"({"v":1,"provider":"Codex","secret":"tok"})",
         PairingError::unknownProvider("Codex")},
        {"secret missing", R"({"v":1,"provider":"codex"})", PairingError::missingSecret()},
        {"secret not a string", R"({"v":1,"provider":"codex","secret":5})",
         PairingError::missingSecret()},
        {"secret blank", R"({"v":1,"provider":"codex","secret":" \n\t\r\n "})",
         PairingError::missingSecret()},
        {"secret padded kept as is", R"({"v":1,"provider":"codex","secret":"  k y \n"})",
         payload("codex", "  k y \n")},
        {"missing secret before expiry", R"({"v":1,"provider":"codex","exp":0})",
         PairingError::missingSecret()},
        {"exp 120 s ago", R"({"v":1,"provider":"codex","secret":"tok","exp":1765871880})",
         with(codexTok,
              [](auto& p) { p.expiresAt = timestampFromSecondsSince1970(nowSeconds - 120); })},
        {"exp 121 s ago", R"({"v":1,"provider":"codex","secret":"tok","exp":1765871879})",
         PairingError::expired()},
        {"exp with a fraction", R"({"v":1,"provider":"codex","secret":"tok","exp":1765872600.125})",
         with(codexTok,
              [](auto& p) { p.expiresAt = timestampFromSecondsSince1970(1765872600.125); })},
        {"exp as string ignored", R"({"v":1,"provider":"codex","secret":"tok","exp":"0"})",
         codexTok},
        {"exp huge", R"({"v":1,"provider":"codex","secret":"tok","exp":1e300})",
         with(codexTok, [](auto& p) { p.expiresAt = timestampFromSecondsSince1970(1e300); })},
        {"exp hugely negative", R"({"v":1,"provider":"codex","secret":"tok","exp":-1e300})",
         PairingError::expired()},
        {"expiry before endpoint",
         R"({"v":1,"provider":"codex","secret":"tok","exp":0,"endpoint":"http://8.8.8.8/"})",
         PairingError::expired()},
        {"empty endpoint", R"({"v":1,"provider":"codex","secret":"tok","endpoint":""})", codexTok},
        {"endpoint not a string", R"({"v":1,"provider":"codex","secret":"tok","endpoint":9})",
         codexTok},
        {"https endpoint",
         R"({"v":1,"provider":"codex","secret":"tok","endpoint":"https://q.example.com/u"})",
         with(codexTok, [](auto& p) { p.endpoint = "https://q.example.com/u"; })},
        {"http endpoint on the local network",
         R"({"v":1,"provider":"codex","secret":"tok","endpoint":"http://192.168.1.20:8080/q"})",
         with(codexTok, [](auto& p) { p.endpoint = "http://192.168.1.20:8080/q"; })},
        {"http endpoint across the internet",
         R"({"v":1,"provider":"codex","secret":"tok","endpoint":"http://203.0.113.5:80/q?a=1"})",
         PairingError::insecureEndpoint("203.0.113.5")},
        {"ftp endpoint",
         R"({"v":1,"provider":"codex","secret":"tok","endpoint":"ftp://nas.local/q"})",
         PairingError::insecureEndpoint("nas.local")},
        {"endpoint without host",
         R"({"v":1,"provider":"codex","secret":"tok","endpoint":"mailto:ops@example.com"})",
         PairingError::malformedEndpoint("mailto:ops@example.com")},
        {"endpoint not a URL",
         R"({"v":1,"provider":"codex","secret":"tok","endpoint":"not a url"})",
         PairingError::malformedEndpoint("not a url")},
        // curl would read part of the path as the host of these.
        {"endpoint with an empty authority",
         R"({"v":1,"provider":"codex","secret":"tok","endpoint":"http:///path"})",
         PairingError::malformedEndpoint("http:///path")},
        {"https endpoint with an empty authority",
         R"({"v":1,"provider":"codex","secret":"tok","endpoint":"https:///collector/x"})",
         PairingError::malformedEndpoint("https:///collector/x")},
        {"endpoint with one slash",
         R"({"v":1,"provider":"codex","secret":"tok","endpoint":"http:/192.168.1.20/x"})",
         PairingError::malformedEndpoint("http:/192.168.1.20/x")},
        {"endpoint before OAuth",
         R"({"v":1,"provider":"codex","secret":"tok","endpoint":"http://8.8.8.8/","refresh":"r"})",
         PairingError::insecureEndpoint("8.8.8.8")},
        {"complete OAuth",
         R"({"v":1,"provider":"codex","secret":"tok","refresh":"r1","client_id":"client",)"
         R"("token_url":"https://auth.example/token","token_exp":1765875600.5})",
         with(codexTok,
              [&](auto& p) {
                  // A non-empty refresh string is what makes the decoder look for OAuth details;
                  // it then needs a non-empty client_id and an https token_url.
                  p.oauth = oauth;
                  // Set after the assignment above, because an empty optional must not be
                  // dereferenced. token_exp is a separate time from the payload's own exp, which
                  // this row leaves out.
                  p.oauth->expiresAt = timestampFromSecondsSince1970(1765875600.5);
              })},
        {"OAuth scheme in upper case, token_exp as string",
         R"({"v":1,"provider":"codex","secret":"tok","refresh":"r1","client_id":"client",)"
         R"("token_url":"HTTPS://auth.example/token","token_exp":"soon"})",
         with(codexTok,
              [&](auto& p) {
                  // The shared credential has no expiry, which is the expected result here as
                  // well, since a token_exp that is not a number is ignored.
                  p.oauth = oauth;
                  // The scheme is matched without regard to case, but the URL is kept as it was
                  // spelled.
                  p.oauth->tokenURL = "HTTPS://auth.example/token";
              })},
        {"OAuth token URL over http",
         R"({"v":1,"provider":"codex","secret":"tok","refresh":"r1","client_id":"client",)"
         R"("token_url":"http://auth.example/token"})",
         PairingError::incompleteOAuth()},
        {"OAuth without client id",
         R"({"v":1,"provider":"codex","secret":"tok","refresh":"r1","token_url":"https://a/t"})",
         PairingError::incompleteOAuth()},
        {"OAuth with empty client id",
         R"({"v":1,"provider":"codex","secret":"tok","refresh":"r1","client_id":"",)"
         R"("token_url":"https://a/t"})",
         PairingError::incompleteOAuth()},
        {"OAuth token URL not a string",
         R"({"v":1,"provider":"codex","secret":"tok","refresh":"r1","client_id":"c","token_url":1})",
         PairingError::incompleteOAuth()},
        {"empty refresh means no OAuth",
         R"({"v":1,"provider":"codex","secret":"tok","refresh":"","client_id":7})", codexTok},
        {"refresh not a string means no OAuth",
         R"({"v":1,"provider":"codex","secret":"tok","refresh":true,"token_url":"http://x"})",
         codexTok},
        {"blank name", R"({"v":1,"provider":"codex","secret":"tok","name":"  \n "})", codexTok},
        {"padded name trimmed", R"({"v":1,"provider":"codex","secret":"tok","name":" Work \n"})",
         with(codexTok, [](auto& p) { p.name = "Work"; })},
        {"name not a string", R"({"v":1,"provider":"codex","secret":"tok","name":1})", codexTok},
        {"empty header kept", R"({"v":1,"provider":"codex","secret":"tok","header":""})",
         with(codexTok, [](auto& p) { p.header = ""; })},
        {"header verbatim", R"({"v":1,"provider":"codex","secret":"tok","header":" X-Key "})",
         with(codexTok, [](auto& p) { p.header = " X-Key "; })},
    };
    for (const DecodeCase& c : cases)
        EXPECT_EQ(decodePairingPayload(c.text, known, now), c.expected) << c.name;
}

TEST(DecodePairingPayload, UsesTheCallersProvidersAndClock) {
    // Neither the provider nor the date would pass with the table's values above, so success here
    // depends on the arguments alone.
    const std::string text = R"({"v":1,"provider":"acme","secret":"k","exp":1000})";
    // With no known providers the text is refused even though its exp is still ahead at time 0.
    EXPECT_EQ(decodePairingPayload(text, {}, timestampFromSecondsSince1970(0)),
              Decoding(PairingError::unknownProvider("acme")));
    // The grace period is inclusive: 1000 + 120 = 1120 still passes, and a thousandth of a second
    // later it has expired.
    EXPECT_TRUE(decodePairingPayload(text, {"acme"}, timestampFromSecondsSince1970(1120)).ok());
    EXPECT_EQ(decodePairingPayload(text, {"acme"}, timestampFromSecondsSince1970(1120.001)),
              Decoding(PairingError::expired()));
}

struct MessageCase {
    PairingError error;
    std::string message;
};

TEST(PairingError, MessagesAreExact) {
    const std::vector<MessageCase> cases = {
        {PairingError::notAPairingCode(),
         "That is not a pairing code. Run `linkmaker` on your computer and scan the code it "
         "shows."},
        {PairingError::expired(), "This code has expired. Press \u201CShow a new one\u201D on "
                                  "your computer and scan again."},
        {PairingError::missingSecret(), "The code carried no credential."},
        {PairingError::incompleteOAuth(),
         "This code carries a refresh token but not the details needed to use it. Regenerate "
         "it with a current linkmaker."},
        {PairingError::unsupportedVersion(2),
         "This code was made by a newer version of the pairing tool (format 2). Update the "
         "app, or update linkmaker."},
        {PairingError::unknownProvider("openai"),
         "This app has no profile for \u201Copenai\u201D."},
        {PairingError::malformedEndpoint("mailto:x"),
         "The collector address in the code is not a valid URL: mailto:x"},
        {PairingError::insecureEndpoint("203.0.113.5"),
         "A collector at \u201C203.0.113.5\u201D would be reached over plain HTTP across the "
         "internet. Only addresses on your own network are allowed without HTTPS."},
    };
    for (const MessageCase& c : cases)
        EXPECT_EQ(c.error.message(), c.message);
}

// The members of an encoded payload, read back as JSON.
JSONValue::Object encodedMembers(const PairingPayload& input) {
    // Comparing parsed members rather than text leaves the order of the keys free.
    const Result<std::string, PayloadEncodingError> text = encodePairingPayload(input);
    // EXPECT followed by an early return, because the ASSERT macros cannot be used in a function
    // that returns a value.
    EXPECT_TRUE(text.ok());
    if (!text.ok())
        return {};
    // The search covers the whole text, string values included, so a payload passed to this helper
    // must not have a space in any field.
    EXPECT_EQ(text->find_first_of(" \n"), std::string::npos) << *text; // compact
    const auto parsed = JSONValue::parse(*text);
    EXPECT_TRUE(parsed.ok() && parsed->asObject() != nullptr) << *text;
    // Returns a copy of the members, as the pointer refers into the parsed value, which ends with
    // this function.
    return parsed.ok() && parsed->asObject() ? *parsed->asObject() : JSONValue::Object{};
}

TEST(EncodePairingPayload, WritesOnlyTheListedKeys) {
    const PairingPayload plain = payload("codex", "tok");
    EXPECT_EQ(encodedMembers(plain),
              (JSONValue::Object{{"v", 1}, {"provider", "codex"}, {"secret", "tok"}}));
    // Looks at the raw text, because the decoder also takes 1.0 as version 1 and reading back
    // would not show the difference. The number must be followed directly by a comma or the
    // closing brace, so "v":1.0 fails, and both endings are allowed because the key may come last.
    EXPECT_EQ(encodePairingPayload(plain).value().find("\"v\":1,") != std::string::npos ||
                  encodePairingPayload(plain).value().find("\"v\":1}") != std::string::npos,
              true)
        << "version is written as an integer";

    PairingPayload full = payload("claude-code", "tok");
    // An empty name is present and must be written as "", unlike an absent one, whose key is left
    // out. It is the decoder that turns blank names into absent ones.
    full.name = "";
    full.endpoint = "https://c.example/q";
    full.header = "X-Key";
    full.expiresAt = timestampFromSecondsSince1970(1765872600.001);
    // The expected object has no key for the access token, only secret, so a credential whose
    // access token differs from the secret would not come back the same.
    full.oauth = OAuthCredential{"tok", "r1", timestampFromSecondsSince1970(1765875600.25),
                                 "client", "https://auth.example/token"};
    EXPECT_EQ(encodedMembers(full), (JSONValue::Object{
                                        {"v", 1},
                                        {"provider", "claude-code"},
                                        {"secret", "tok"},
                                        {"name", ""},
                                        {"endpoint", "https://c.example/q"},
                                        {"header", "X-Key"},
                                        {"exp", 1765872600.001},
                                        {"refresh", "r1"},
                                        {"client_id", "client"},
                                        {"token_url", "https://auth.example/token"},
                                        {"token_exp", 1765875600.25},
                                    }));

    // Only the token's expiry is cleared, so this shows that token_exp depends on its own value
    // and not on whether OAuth is present.
    full.oauth->expiresAt.reset();
    EXPECT_FALSE(encodedMembers(full).contains("token_exp"));
}

TEST(EncodePairingPayload, RefusesWhatJSONCannotCarry) {
    // \xC3 opens a two-byte UTF-8 sequence that never ends, so the secret is not valid text. The
    // encoder must report that rather than drop or replace the byte.
    const PairingPayload badText = payload("codex", "to\xC3");
    EXPECT_EQ(encodePairingPayload(badText), Encoding(PayloadEncodingError::invalidUTF8));
    PairingPayload badTime = payload("codex", "tok");
    // JSON has no notation for NaN. The timestamp keeps it as a floating-point value, so it
    // reaches the encoder, which reports a different error than for bad text.
    badTime.expiresAt = timestampFromSecondsSince1970(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(encodePairingPayload(badTime), Encoding(PayloadEncodingError::unserialisable));
}

} // namespace
