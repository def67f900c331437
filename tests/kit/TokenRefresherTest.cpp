#include "kit/JSONValue.h"
#include "kit/OAuthCredential.h"
#include "tests/kit/NetworkFixtures.h"

#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace quotrix {
namespace {

using tandrel::test::ScriptedReply;
using TokenRefresher::Failure;

const Timestamp now = timestampFromSecondsSince1970(1'750'000'000);

OAuthCredential credentialFor(std::string tokenURL) {
    return OAuthCredential{"old-access", "old-refresh", now + Seconds(600), "client-1",
                           std::move(tokenURL)};
}

TEST(TokenRefresher, CredentialWithoutWhatARefreshNeedsIsNotSent) {
    struct Row {
        const char* name;
        OAuthCredential credential;
    };
    OAuthCredential noRefreshToken = credentialFor("https://auth.example/token");
    noRefreshToken.refreshToken.clear();
    OAuthCredential noClient = credentialFor("https://auth.example/token");
    noClient.clientID.clear();
    const Row rows[] = {
        {"empty refresh token", noRefreshToken},
        {"empty client id", noClient},
        {"plain http", credentialFor("http://127.0.0.1/token")},
        {"not a URL", credentialFor("token endpoint")},
        {"empty URL", credentialFor("")},
        {"other scheme", credentialFor("ftp://auth.example/token")},
    };
    for (const Row& row : rows) {
        test::RecordingSession session;
        EXPECT_EQ(TokenRefresher::refresh(row.credential, session, now),
                  (Result<OAuthCredential, Failure>(Failure::notConfigured())))
            << row.name;
        EXPECT_TRUE(session.requests().empty()) << row.name;
    }
}

TEST(TokenRefresher, SchemeIsComparedWithoutRegardToCase) {
    test::RecordingSession session;
    const auto result =
        TokenRefresher::refresh(credentialFor("HTTPS://auth.example/token"), session, now);
    EXPECT_EQ(result, (Result<OAuthCredential, Failure>(Failure::network())));
    EXPECT_EQ(session.requests().size(), 1u);
}

class TokenRefresh : public ::testing::Test {
protected:
    test::TLSLoopback loopback;
    OAuthCredential credential = credentialFor(loopback.server.baseURL() + "/v1/oauth/token");

    Result<OAuthCredential, Failure> refresh(std::stop_token cancel = {}) {
        return TokenRefresher::refresh(credential, loopback.session, now, std::move(cancel));
    }
};

TEST_F(TokenRefresh, SendsTheRefreshTokenGrant) {
    loopback.server.enqueue(ScriptedReply::json(200, R"({"access_token":"new-access"})"));

    ASSERT_TRUE(refresh().ok());

    const auto requests = loopback.server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/v1/oauth/token");
    test::expectTokenRequestHeaders(requests[0]);
    const JSONValue expected = JSONValue::Object{
        {"grant_type", "refresh_token"},
        {"refresh_token", "old-refresh"},
        {"client_id", "client-1"},
    };
    EXPECT_EQ(JSONValue::parse(requests[0].body).value(), expected);
}

TEST_F(TokenRefresh, RepliesMapToRenewedCredentialsOrFailures) {
    auto renewed = [&](std::string access, std::string refreshToken,
                       std::optional<Timestamp> expiresAt) {
        OAuthCredential result = credential;
        result.accessToken = std::move(access);
        result.refreshToken = std::move(refreshToken);
        result.expiresAt = expiresAt;
        return Result<OAuthCredential, Failure>(result);
    };
    struct Row {
        const char* name;
        ScriptedReply reply;
        Result<OAuthCredential, Failure> expected;
    };
    const Row rows[] = {
        {"keeps the old refresh token",
         ScriptedReply::json(200, R"({"access_token":"a2","expires_in":3600})"),
         renewed("a2", "old-refresh", now + Seconds(3600))},
        {"rotates the refresh token",
         ScriptedReply::json(200, R"({"access_token":"a2","refresh_token":"r2","expires_in":60})"),
         renewed("a2", "r2", now + Seconds(60))},
        {"empty rotated token is ignored",
         ScriptedReply::json(200, R"({"access_token":"a2","refresh_token":""})"),
         renewed("a2", "old-refresh", std::nullopt)},
        {"no expiry clears it", ScriptedReply::json(200, R"({"access_token":"a2"})"),
         renewed("a2", "old-refresh", std::nullopt)},
        {"expiry as text clears it",
         ScriptedReply::json(200, R"({"access_token":"a2","expires_in":"60"})"),
         renewed("a2", "old-refresh", std::nullopt)},
        {"empty access token", ScriptedReply::json(200, R"({"access_token":""})"),
         Failure::malformedResponse()},
        {"access token not a string", ScriptedReply::json(200, R"({"access_token":5})"),
         Failure::malformedResponse()},
        {"not JSON", ScriptedReply::json(200, "<html>"), Failure::malformedResponse()},
        {"redirect status without a target", ScriptedReply::json(302, R"({"access_token":"a2"})"),
         renewed("a2", "old-refresh", std::nullopt)},
        {"error string", ScriptedReply::json(400, R"({"error":"invalid_grant"})"),
         Failure::rejected("invalid_grant")},
        {"error object", ScriptedReply::json(400, R"({"error":{"message":"m"}})"),
         Failure::rejected("m")},
        {"error status not JSON", ScriptedReply::json(401, "nope"), Failure::rejected("HTTP 401")},
        {"error status with a JSON string", ScriptedReply::json(500, R"("oops")"),
         Failure::rejected("HTTP 500")},
        {"not HTTP counts as success", ScriptedReply::raw(R"({"access_token":"a3"})"),
         renewed("a3", "old-refresh", std::nullopt)},
        {"not HTTP and not JSON", ScriptedReply::raw("garbage"), Failure::malformedResponse()},
    };
    for (const Row& row : rows) {
        loopback.server.enqueue(row.reply);
        EXPECT_EQ(refresh(), row.expected) << row.name;
    }
}

TEST_F(TokenRefresh, CancelledRequestIsANetworkFailure) {
    loopback.server.enqueue(ScriptedReply::silent());
    std::stop_source cancel;
    std::thread canceller([&] {
        loopback.server.waitForRequests(1, std::chrono::seconds(10));
        cancel.request_stop();
    });
    const auto startedAt = std::chrono::steady_clock::now();
    const auto result = refresh(cancel.get_token());
    const auto took = std::chrono::steady_clock::now() - startedAt;
    canceller.join();
    EXPECT_EQ(result, (Result<OAuthCredential, Failure>(Failure::network())));
    // A time-out would give the same failure, only later.
    EXPECT_LT(took, std::chrono::duration<double>(TokenRefresher::requestTimeoutSeconds / 2));
}

} // namespace
} // namespace quotrix
