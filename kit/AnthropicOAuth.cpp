/*
 * Signs a user in to Anthropic with an OAuth authorization code and PKCE: builds the address to
 * open, splits the code pasted back, and exchanges it for a credential. One `Attempt` has to serve
 * the whole sign-in, because the address carries only a hash of its verifier while the exchange
 * sends the verifier itself. Nothing is kept here between the calls, so the caller holds the
 * attempt. A sign-in that fails comes back as a `Failure` with a text for the user.
 */
#include "kit/AnthropicOAuth.h"

#include "kit/Digest.h"
#include "kit/EndpointRule.h"
#include "kit/TokenEndpoint.h"
#include "kit/UnicodeText.h"

#include <cstdlib>
#include <vector>

namespace quotrix::AnthropicOAuth {
namespace {

std::string randomBase64URL(std::size_t count) {
    const std::optional<std::string> bytes = secureRandomBytes(count);
    // Without secure randomness no attempt can be made safely.
    if (!bytes)
        std::abort();
    return base64URLEncoded(*bytes);
}

// Form encoding: unreserved characters stay, a space becomes "+", every other byte "%XX".
std::string encode(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string result;
    for (char c : text) {
        // Unsigned, because a negative char shifted right would index before `hex`. The two bytes
        // of "é", C3 and A9, become "%C3%A9".
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
            (byte >= '0' && byte <= '9') || c == '-' || c == '.' || c == '_' || c == '~') {
            result += c;
        } else if (c == ' ') {
            result += '+';
        } else {
            result += '%';
            result += hex[byte >> 4];
            result += hex[byte & 0x0F];
        }
    }
    return result;
}

} // namespace

std::string Failure::message() const {
    switch (kind) {
    case Kind::rejected:
        return "Anthropic rejected the code: " + text +
               ". Codes are single use and expire quickly, so start again.";
    case Kind::emptyCode:
        return "Paste the code from the Anthropic page.";
    case Kind::stateMismatch:
        return "That code belongs to a different sign-in attempt. Start again.";
    case Kind::network:
        return "Could not reach Anthropic.";
    case Kind::malformedResponse:
        return "Anthropic's reply was not in a form this app understands.";
    }
    return "Could not reach Anthropic.";
}

std::ostream& operator<<(std::ostream& out, const Failure& failure) {
    return out << failure.message();
}

Attempt newAttempt() {
    // 32 random bytes encode to 43 base64url characters, the shortest verifier PKCE allows.
    return Attempt{randomBase64URL(32), randomBase64URL(16)};
}

std::string codeChallenge(std::string_view verifier) {
    // The hash covers the verifier's text as it is sent later, not the random bytes it encodes;
    // the server repeats this to compare.
    return base64URLEncoded(sha256(verifier));
}

std::optional<std::string> authorizationURL(const Attempt& attempt) {
    const std::pair<const char*, std::string> parameters[] = {
        {"code", "true"},
        {"client_id", clientID},
        {"response_type", "code"},
        {"redirect_uri", redirectURI},
        {"scope", scope},
        {"code_challenge", codeChallenge(attempt.verifier)},
        {"code_challenge_method", "S256"},
        {"state", attempt.state},
    };
    std::string url = std::string(authorizeEndpoint) + "?";
    for (std::size_t i = 0; i < std::size(parameters); ++i) {
        if (i > 0)
            url += '&';
        url += encode(parameters[i].first) + "=" + encode(parameters[i].second);
    }
    if (!parseURL(url))
        return std::nullopt;
    return url;
}

// Splits at the first "#": " abc#xyz " gives code "abc" and state "xyz". "abc" alone has no state,
// while "abc#" has an empty one, which `exchangeCode` still compares with the attempt's.
PastedCode parsePastedCode(std::string_view pasted) {
    const std::string_view text = UnicodeText::trimmed(pasted);
    const std::size_t hash = text.find('#');
    if (hash == std::string_view::npos)
        return PastedCode{std::string(text), std::nullopt};
    return PastedCode{std::string(text.substr(0, hash)), std::string(text.substr(hash + 1))};
}

Result<OAuthCredential, Failure> exchangeCode(std::string_view pasted, const Attempt& attempt,
                                              HTTPSession& session, Timestamp now,
                                              std::stop_token cancel) {
    const PastedCode parsed = parsePastedCode(pasted);
    if (parsed.code.empty())
        return Failure::emptyCode();
    if (parsed.state && *parsed.state != attempt.state)
        return Failure::stateMismatch();

    // The verifier must be the one behind the address's challenge, and the redirect address the
    // same as in `authorizationURL`, or the server refuses the code.
    const JSONValue::Object body{
        {"grant_type", "authorization_code"},
        {"code", parsed.code},
        {"client_id", clientID},
        {"code_verifier", attempt.verifier},
        {"state", attempt.state},
        {"redirect_uri", redirectURI},
    };
    const Result<JSONValue::Object, TokenEndpoint::Refusal> granted =
        TokenEndpoint::exchange(session, tokenURL, body, exchangeTimeoutSeconds, std::move(cancel));
    if (!granted)
        return TokenEndpoint::failure<Failure>(granted.error());
    const JSONValue::Object& object = *granted;
    const std::optional<std::string> accessToken =
        TokenEndpoint::stringMember(object, "access_token");
    const std::optional<std::string> refreshToken =
        TokenEndpoint::stringMember(object, "refresh_token");
    // An empty token counts as a missing one, so a credential made here can always be offered for
    // renewal.
    if (!accessToken || accessToken->empty() || !refreshToken || refreshToken->empty())
        return Failure::malformedResponse();
    OAuthCredential credential{*accessToken, *refreshToken, std::nullopt, clientID, tokenURL};
    // A lifetime in seconds, counted from the caller's `now`: 3600 expires an hour after it. If it
    // is missing or not a number, the sign-in still succeeds with no expiry set.
    if (const auto expiresIn = object.find("expires_in"); expiresIn != object.end())
        if (std::optional<double> seconds = expiresIn->second.asNumber())
            credential.expiresAt = now + Seconds(*seconds);
    return credential;
}

} // namespace quotrix::AnthropicOAuth
