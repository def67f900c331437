#pragma once

#include "kit/HTTPTransport.h"
#include "kit/OAuthCredential.h"
#include "kit/Result.h"
#include "kit/ServiceSettings.h"
#include "kit/Timestamp.h"

#include <optional>
#include <ostream>
#include <stop_token>
#include <string>
#include <string_view>

// Signing in to an Anthropic account directly: the OAuth 2.0 authorization-code flow with PKCE
// (RFC 7636, S256). The user opens the sign-in page, pastes back the code Anthropic shows, and
// the code is exchanged for an OAuthCredential that TokenRefresher can renew.
namespace quotrix::AnthropicOAuth {

inline constexpr const char* clientID = ServiceSettings::anthropicClientID;
inline constexpr const char* authorizeEndpoint = ServiceSettings::anthropicAuthorizeURL;
inline constexpr const char* tokenURL = ServiceSettings::anthropicTokenURL;
inline constexpr const char* redirectURI = ServiceSettings::anthropicRedirectURI;
inline constexpr const char* scope = "org:create_api_key user:profile user:inference "
                                     "user:sessions:claude_code user:mcp_servers user:file_upload";
inline constexpr double exchangeTimeoutSeconds = 25;

// One sign-in attempt. `verifier`: 43 base64url characters from 32 random bytes; `state`:
// 22 base64url characters from 16 random bytes.
struct Attempt {
    std::string verifier;
    std::string state;

    friend bool operator==(const Attempt&, const Attempt&) = default;
};

struct Failure {
    enum class Kind { rejected, emptyCode, stateMismatch, network, malformedResponse };
    Kind kind = Kind::network;
    std::string text; // what the server said; only for `rejected`

    static Failure rejected(std::string text) { return {Kind::rejected, std::move(text)}; }
    static Failure emptyCode() { return {Kind::emptyCode, {}}; }
    static Failure stateMismatch() { return {Kind::stateMismatch, {}}; }
    static Failure network() { return {Kind::network, {}}; }
    static Failure malformedResponse() { return {Kind::malformedResponse, {}}; }

    // The sentence shown to the user.
    std::string message() const;

    friend bool operator==(const Failure&, const Failure&) = default;
};

std::ostream& operator<<(std::ostream& out, const Failure& failure);

// The code and, when one was pasted after a "#", the state.
struct PastedCode {
    std::string code;
    std::optional<std::string> state;

    friend bool operator==(const PastedCode&, const PastedCode&) = default;
};

// A fresh attempt from the system's secure random source.
Attempt newAttempt();

// The S256 challenge of a verifier: base64url of its SHA-256, without padding (43 characters).
std::string codeChallenge(std::string_view verifier);

// The sign-in page address for `attempt`; no value when the built text is not a URL.
std::optional<std::string> authorizationURL(const Attempt& attempt);

// Trims white space and line breaks, then splits at the first "#" into code and state.
PastedCode parsePastedCode(std::string_view pasted);

// Exchanges the pasted code for a credential at `tokenURL`.
Result<OAuthCredential, Failure> exchangeCode(std::string_view pasted, const Attempt& attempt,
                                              HTTPSession& session, Timestamp now,
                                              std::stop_token cancel = {});

} // namespace quotrix::AnthropicOAuth
