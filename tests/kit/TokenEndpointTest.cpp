#include "kit/TokenEndpoint.h"

#include "kit/AnthropicOAuth.h"
#include "kit/JSONText.h"
#include "kit/OAuthCredential.h"
#include "tests/kit/NetworkFixtures.h"

#include <gtest/gtest.h>

namespace quotrix {
namespace {

using tandrel::test::ScriptedReply;
using TokenEndpoint::Refusal;

const Timestamp now = timestampFromSecondsSince1970(1'750'000'000);

class TokenEndpointReplies : public ::testing::Test {
protected:
    test::TLSLoopback loopback;
    std::string url = loopback.server.baseURL() + "/v1/oauth/token";
};

TEST_F(TokenEndpointReplies, MapToAGrantOrARefusal) {
    // A grant as its compact JSON text, which test output can show.
    using Outcome = Result<std::string, Refusal>;
    struct Row {
        const char* name;
        ScriptedReply reply;
        Outcome expected;
    };
    const Row rows[] = {
        {.name = "grant",
         .reply = ScriptedReply::json(200, R"({"access_token":"a"})"),
         .expected = std::string(R"({"access_token":"a"})")},
        {.name = "description before error",
         .reply = ScriptedReply::json(400, R"({"error_description":"Expired","error":"e"})"),
         .expected = Refusal{Refusal::Kind::rejected, "Expired"}},
        {.name = "description not a string falls to error",
         .reply = ScriptedReply::json(400, R"({"error_description":5,"error":"invalid_grant"})"),
         .expected = Refusal{Refusal::Kind::rejected, "invalid_grant"}},
        {.name = "error object message",
         .reply = ScriptedReply::json(401, R"({"error":{"message":"m","type":"t"}})"),
         .expected = Refusal{Refusal::Kind::rejected, "m"}},
        {.name = "error object without message",
         .reply = ScriptedReply::json(403, R"({"error":{"type":"t"}})"),
         .expected = Refusal{Refusal::Kind::rejected, "HTTP 403"}},
        {.name = "error status, object without error",
         .reply = ScriptedReply::json(429, R"({"detail":"slow down"})"),
         .expected = Refusal{Refusal::Kind::rejected, "HTTP 429"}},
        {.name = "error status, not JSON",
         .reply = ScriptedReply::json(502, "<html>"),
         .expected = Refusal{Refusal::Kind::rejected, "HTTP 502"}},
        {.name = "399 is not a rejection",
         .reply = ScriptedReply::json(399, R"({"error":"e"})"),
         .expected = std::string(R"({"error":"e"})")},
        {.name = "success, not an object",
         .reply = ScriptedReply::json(200, "[]"),
         .expected = Refusal{Refusal::Kind::malformedResponse, {}}},
        {.name = "no reply", .reply = ScriptedReply::raw(""), .expected = Refusal{}},
    };
    for (const Row& row : rows) {
        loopback.server.enqueue(row.reply);
        const auto granted =
            TokenEndpoint::exchange(loopback.session, url, JSONValue::Object{{"k", "v"}}, 10, {});
        const Outcome outcome =
            granted ? Outcome(compactJSONText(JSONValue(*granted)).value()) : granted.error();
        EXPECT_EQ(outcome, row.expected) << row.name;
    }
}

// Both grants say the same about the same rejection.
TEST_F(TokenEndpointReplies, BothGrantsReadARejectionAlike) {
    const std::pair<const char*, const char*> rejections[] = {
        {R"({"error_description":"Refresh token revoked","error":"invalid_grant"})",
         "Refresh token revoked"},
        {R"({"error":{"message":"Bad request","type":"invalid_request_error"}})", "Bad request"},
        {R"({"error":"invalid_grant"})", "invalid_grant"},
    };
    test::RedirectingSession toLoopback{loopback.session, AnthropicOAuth::tokenURL, url};
    const OAuthCredential credential{"access", "refresh", std::nullopt, "client", url};
    for (const auto& [body, text] : rejections) {
        loopback.server.enqueue(ScriptedReply::json(400, body));
        loopback.server.enqueue(ScriptedReply::json(400, body));
        const auto refreshed = TokenRefresher::refresh(credential, loopback.session, now);
        const auto exchanged =
            AnthropicOAuth::exchangeCode("code", AnthropicOAuth::newAttempt(), toLoopback, now);
        ASSERT_FALSE(refreshed.ok()) << body;
        ASSERT_FALSE(exchanged.ok()) << body;
        EXPECT_EQ(refreshed.error(), TokenRefresher::Failure::rejected(text)) << body;
        EXPECT_EQ(exchanged.error(), AnthropicOAuth::Failure::rejected(text)) << body;
    }
}

} // namespace
} // namespace quotrix
