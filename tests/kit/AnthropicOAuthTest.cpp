/*
 * Tests the sign-in flow from the making of an attempt to the exchange of the pasted code for a
 * credential. The pure steps, such as the challenge, the URL and the parsing of the paste, are
 * compared with fixed values. The exchange runs against a scripted server on the loopback, to
 * which the fixture redirects the token URL: a test queues a reply, calls exchangeCode() and then
 * looks at the result and at the request the server received. Time is passed in, so expiry dates
 * can be compared exactly.
 */
#include "kit/AnthropicOAuth.h"

#include "kit/JSONValue.h"
#include "tests/kit/NetworkFixtures.h"

#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>
#include <set>
#include <thread>

namespace quotrix {
namespace {

using namespace AnthropicOAuth;
using tandrel::test::ScriptedReply;

const Timestamp now = timestampFromSecondsSince1970(1'750'000'000);

// The parameter is unsigned because isalnum() is undefined for negative char values. Padding with
// "=" is refused, and an empty text passes, so callers check the length as well.
bool isBase64URL(const std::string& text) {
    return std::all_of(text.begin(), text.end(),
                       [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '_'; });
}

// This pair is the published example for the S256 method: the SHA-256 of the verifier in base64url
// without padding.
TEST(AnthropicOAuth, ChallengeOfTheRFC7636AppendixBVerifier) {
    EXPECT_EQ(codeChallenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(AnthropicOAuth, AttemptsAreFreshBase64URLText) {
    std::set<std::string> verifiers;
    std::set<std::string> states;
    for (int i = 0; i < 200; ++i) {
        const Attempt attempt = newAttempt();
        // Without padding, 43 characters are what 32 bytes take in base64url and 22 are what 16
        // bytes take. RFC 7636 asks for a verifier of 43 to 128 characters, so this is the
        // shortest allowed.
        EXPECT_EQ(attempt.verifier.size(), 43u);
        EXPECT_EQ(attempt.state.size(), 22u);
        EXPECT_TRUE(isBase64URL(attempt.verifier)) << attempt.verifier;
        EXPECT_TRUE(isBase64URL(attempt.state)) << attempt.state;
        EXPECT_EQ(codeChallenge(attempt.verifier).size(), 43u);
        verifiers.insert(attempt.verifier);
        states.insert(attempt.state);
    }
    // A value that came up twice would be stored once and leave fewer than 200 in the set.
    EXPECT_EQ(verifiers.size(), 200u);
    EXPECT_EQ(states.size(), 200u);
}

TEST(AnthropicOAuth, AuthorizationURLCarriesTheEightParametersInOrder) {
    const Attempt attempt{"dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk", "st-_1"};
    // The whole string is compared, so order and escaping count too: a space in the scope becomes
    // "+", ":" becomes %3A and "/" becomes %2F, while the "-" and "_" of the state stay as they
    // are.
    EXPECT_EQ(authorizationURL(attempt),
              "https://claude.com/cai/oauth/authorize?code=true"
              "&client_id=9d1c250a-e61b-44d9-88ed-5944d1962f5e"
              "&response_type=code"
              "&redirect_uri=https%3A%2F%2Fplatform.claude.com%2Foauth%2Fcode%2Fcallback"
              "&scope=org%3Acreate_api_key+user%3Aprofile+user%3Ainference"
              "+user%3Asessions%3Aclaude_code+user%3Amcp_servers+user%3Afile_upload"
              "&code_challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"
              "&code_challenge_method=S256"
              "&state=st-_1");
}

// The state has three forms: absent when there is no hash, empty when nothing follows the hash, or
// a text. The exchange treats the first two differently.
struct PasteCase {
    const char* pasted;
    const char* code;
    std::optional<std::string> state;
};

// Only the first hash splits, so "abc#d#e" gives the state "d#e". Trimming covers Unicode spaces
// as well as ASCII: the no-break space, line separator and ideographic space around "abc#xy" all
// go. A paste of spaces alone is an empty code without a state.
TEST(AnthropicOAuth, PastedTextIsTrimmedAndSplitAtTheFirstHash) {
    const PasteCase rows[] = {
        {"abc", "abc", std::nullopt},
        {"  abc#st-1 \n", "abc", "st-1"},
        {"abc\r\n", "abc", std::nullopt},
        {"abc#", "abc", ""},
        {"#st", "", "st"},
        {"abc#d#e", "abc", "d#e"},
        {"\u00A0\u2028abc#xy\u3000", "abc", "xy"},
        {"   ", "", std::nullopt},
    };
    for (const PasteCase& row : rows)
        EXPECT_EQ(parsePastedCode(row.pasted), (PastedCode{row.code, row.state})) << row.pasted;
}

// "#the-state" fails for its empty code although the state matches. "abc#" is a mismatch because
// an empty state was given, whereas a paste with no hash at all is accepted and goes out with the
// attempt's own state.
TEST(AnthropicOAuth, BadPastesFailBeforeAnythingIsSent) {
    const Attempt attempt{"verifier", "the-state"};
    const std::pair<const char*, Failure> rows[] = {
        {"", Failure::emptyCode()},           {"   \n", Failure::emptyCode()},
        {"#the-state", Failure::emptyCode()}, {"abc#other-state", Failure::stateMismatch()},
        {"abc#", Failure::stateMismatch()},
    };
    for (const auto& [pasted, failure] : rows) {
        test::RecordingSession session;
        const auto result = exchangeCode(pasted, attempt, session, now);
        ASSERT_FALSE(result.ok()) << pasted;
        EXPECT_EQ(result.error(), failure) << pasted;
        // The failure alone would not show that the code stayed local; the empty request list
        // does.
        EXPECT_TRUE(session.requests().empty()) << pasted;
    }
}

class AnthropicExchange : public ::testing::Test {
protected:
    // Must be declared before `session`, whose initialiser uses it: members are built in order of
    // declaration and destroyed in reverse.
    test::TLSLoopback loopback;
    test::RedirectingSession session{loopback.session, tokenURL,
                                     loopback.server.baseURL() + "/v1/oauth/token"};
    Attempt attempt{"dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk", "the-state"};
};

TEST_F(AnthropicExchange, SendsTheAuthorizationCodeGrant) {
    // The reply is queued before the call because exchangeCode() returns only when the exchange is
    // over.
    loopback.server.enqueue(ScriptedReply::json(
        200, R"({"access_token":"at-1","refresh_token":"rt-1","expires_in":28800})"));

    const auto result = exchangeCode(" code-123#the-state\n", attempt, session, now);

    ASSERT_TRUE(result.ok()) << result.error();
    // The expiry is counted from the `now` passed in: 1750000000 + 28800 = 1750028800. The
    // credential also carries the client id and token URL.
    EXPECT_EQ(*result, (OAuthCredential{"at-1", "rt-1", now + Seconds(28800), clientID, tokenURL}));
    const auto requests = loopback.server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/v1/oauth/token");
    test::expectTokenRequestHeaders(requests[0]);
    // None of the values sent contains a space or line break, so one found in the body could come
    // only from formatting.
    EXPECT_EQ(requests[0].body.find_first_of(" \n"), std::string::npos) << "compact JSON";
    const JSONValue expected = JSONValue::Object{
        {"grant_type", "authorization_code"},
        {"code", "code-123"},
        {"client_id", "9d1c250a-e61b-44d9-88ed-5944d1962f5e"},
        {"code_verifier", "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"},
        {"state", "the-state"},
        {"redirect_uri", "https://platform.claude.com/oauth/code/callback"},
    };
    EXPECT_EQ(JSONValue::parse(requests[0].body).value(), expected);
}

// The reply has no expires_in, which leaves the expiry unset rather than failing the exchange.
TEST_F(AnthropicExchange, CodeWithoutStateSendsTheAttemptsState) {
    loopback.server.enqueue(
        ScriptedReply::json(200, R"({"access_token":"at","refresh_token":"rt"})"));
    const auto result = exchangeCode("code-only", attempt, session, now);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result->expiresAt, std::nullopt);
    const JSONValue body = JSONValue::parse(loopback.server.requests().at(0).body).value();
    EXPECT_EQ(*body.member("state"), JSONValue("the-state"));
    EXPECT_EQ(*body.member("code"), JSONValue("code-only"));
}

struct ReplyCase {
    const char* name;
    ScriptedReply reply;
    Result<OAuthCredential, Failure> expected;
};

// Each row queues one reply and makes one exchange, so replies and rows stay in step. Both tokens
// must be present and not empty, but an unusable expires_in only leaves the expiry out. For an
// error status the reason is taken from error_description, then the message inside error, then
// error as a string, and last the status, as in "HTTP 400". A reply that isn't HTTP is judged by
// its body alone, so a bare token object still gives a credential.
TEST_F(AnthropicExchange, RepliesMapToCredentialsOrFailures) {
    const OAuthCredential plain{"at", "rt", std::nullopt, clientID, tokenURL};
    const ReplyCase rows[] = {
        {"expiry",
         ScriptedReply::json(200,
                             R"({"access_token":"at","refresh_token":"rt","expires_in":3600})"),
         OAuthCredential{"at", "rt", now + Seconds(3600), clientID, tokenURL}},
        {"expiry not a number",
         ScriptedReply::json(200,
                             R"({"access_token":"at","refresh_token":"rt","expires_in":"3600"})"),
         plain},
        {"no refresh token", ScriptedReply::json(200, R"({"access_token":"at"})"),
         Failure::malformedResponse()},
        {"empty access token",
         ScriptedReply::json(200, R"({"access_token":"","refresh_token":"rt"})"),
         Failure::malformedResponse()},
        {"empty refresh token",
         ScriptedReply::json(200, R"({"access_token":"at","refresh_token":""})"),
         Failure::malformedResponse()},
        {"not JSON", ScriptedReply::json(200, "<html>"), Failure::malformedResponse()},
        {"JSON array", ScriptedReply::json(200, "[]"), Failure::malformedResponse()},
        {"description first",
         ScriptedReply::json(400,
                             R"({"error_description":"Invalid code","error":"invalid_grant"})"),
         Failure::rejected("Invalid code")},
        {"error object message",
         ScriptedReply::json(400, R"({"error":{"message":"Bad code","type":"x"}})"),
         Failure::rejected("Bad code")},
        {"error string", ScriptedReply::json(400, R"({"error":"invalid_grant"})"),
         Failure::rejected("invalid_grant")},
        {"error object without message", ScriptedReply::json(400, R"({"error":{"type":"x"}})"),
         Failure::rejected("HTTP 400")},
        {"error status not JSON", ScriptedReply::json(401, "denied"),
         Failure::rejected("HTTP 401")},
        {"error status array", ScriptedReply::json(503, "[1]"), Failure::rejected("HTTP 503")},
        {"not HTTP and not JSON", ScriptedReply::raw("garbage"), Failure::malformedResponse()},
        {"not HTTP but a token object",
         ScriptedReply::raw(R"({"access_token":"at","refresh_token":"rt"})"), plain},
    };
    for (const ReplyCase& row : rows) {
        loopback.server.enqueue(row.reply);
        EXPECT_EQ(exchangeCode("code", attempt, session, now), row.expected) << row.name;
    }
}

TEST_F(AnthropicExchange, UnreachableEndpointIsANetworkFailure) {
    loopback.server.enqueue(ScriptedReply::silent());
    std::stop_source cancel;
    // Waits until the server has the request, so the stop arrives while the exchange is waiting
    // for its reply and not before it starts. Nothing between here and join() may leave the test
    // early, since destroying a thread that is still joinable ends the program.
    std::thread canceller([&] {
        loopback.server.waitForRequests(1, std::chrono::seconds(10));
        cancel.request_stop();
    });
    const auto startedAt = std::chrono::steady_clock::now();
    const auto result = exchangeCode("code", attempt, session, now, cancel.get_token());
    const auto took = std::chrono::steady_clock::now() - startedAt;
    canceller.join();
    EXPECT_EQ(result, (Result<OAuthCredential, Failure>(Failure::network())));
    // A time-out would give the same failure, only later.
    EXPECT_LT(took, std::chrono::duration<double>(exchangeTimeoutSeconds / 2));
}

// The server's reason is placed inside the sentence for a rejected code; the other four messages
// are fixed.
TEST(AnthropicOAuth, FailureMessages) {
    const std::pair<Failure, const char*> rows[] = {
        {Failure::rejected("invalid_grant"),
         "Anthropic rejected the code: invalid_grant. Codes are single use and expire quickly, so "
         "start again."},
        {Failure::emptyCode(), "Paste the code from the Anthropic page."},
        {Failure::stateMismatch(),
         "That code belongs to a different sign-in attempt. Start again."},
        {Failure::network(), "Could not reach Anthropic."},
        {Failure::malformedResponse(), "Anthropic's reply was not in a form this app understands."},
    };
    for (const auto& [failure, message] : rows)
        EXPECT_EQ(failure.message(), message);
}

} // namespace
} // namespace quotrix
