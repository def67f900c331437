// Token-endpoint replies, for the refresh-token grant and the sign-in's code exchange. Input:
// the first byte picks the HTTP status and the operation, the rest is the reply body.
// Properties: nothing but a reply below 400 (the transport has already followed the redirects it
// may) with a usable access token succeeds; a success keeps the request's client id and token
// address and never an empty access or refresh token; a failure is of a known kind, and a
// rejection's text is never empty.
#include "fuzz/FuzzSupport.h"
#include "kit/AnthropicOAuth.h"
#include "kit/HTTPTransport.h"
#include "kit/OAuthCredential.h"

using namespace quotrix;
using tandrel::fuzz::require;

namespace {

class ScriptedSession final : public HTTPSession {
public:
    ScriptedSession(int status, std::string body) : status_(status), body_(std::move(body)) {}
    HTTPResult send(const HTTPRequest& request, std::stop_token) override {
        require(request.method == "POST", "token requests are posts");
        require(!request.followsRedirectsToOtherOrigins, "token requests stay at their origin");
        if (status_ < 0)
            return TransportError::bodyTooLarge;
        return HTTPResponse{status_, body_};
    }

private:
    int status_;
    std::string body_;
};

constexpr int statuses[] = {200, 201, 204, 0, 301, 400, 401, 403, 429, 500, -1};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const int status = statuses[data[0] % std::size(statuses)];
    const bool exchange = (data[0] & 0x80) != 0;
    ScriptedSession session(status, std::string(tandrel::fuzz::text(data + 1, size - 1)));
    const Timestamp now = timestampFromSecondsSince1970(1'750'000'000);
    if (exchange) {
        const AnthropicOAuth::Attempt attempt{"verifier-verifier-verifier-verifier-verifier",
                                              "state"};
        const auto result = AnthropicOAuth::exchangeCode("the-code#state", attempt, session, now);
        if (result.ok()) {
            require(status < 400, "an error status never signs in");
            require(!result->accessToken.empty(), "a sign-in has an access token");
            require(!result->refreshToken.empty(), "a sign-in has a refresh token");
        } else if (result.error().kind == AnthropicOAuth::Failure::Kind::rejected) {
            require(!result.error().text.empty(), "a rejection says why");
            require(!result.error().message().empty(), "a rejection has a message");
        }
        return 0;
    }
    OAuthCredential credential;
    credential.accessToken = "old-access";
    credential.refreshToken = "old-refresh";
    credential.clientID = "client";
    credential.tokenURL = "https://127.0.0.1/v1/oauth/token";
    const auto result = TokenRefresher::refresh(credential, session, now);
    if (result.ok()) {
        require(status < 400, "an error status never renews");
        require(!result->accessToken.empty(), "a renewal has an access token");
        require(!result->refreshToken.empty(), "a renewal keeps a refresh token");
        require(result->clientID == "client" && result->tokenURL == credential.tokenURL,
                "a renewal keeps the client and the token address");
    } else if (result.error().kind == TokenRefresher::Failure::Kind::rejected) {
        require(!result.error().text.empty(), "a rejection says why");
    }
    return 0;
}
