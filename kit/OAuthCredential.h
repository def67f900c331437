#pragma once

#include "kit/DecodingError.h"
#include "kit/HTTPTransport.h"
#include "kit/JSONValue.h"
#include "kit/Result.h"
#include "kit/Timestamp.h"

#include <optional>
#include <ostream>
#include <stop_token>
#include <string>

namespace quotrix {

// An OAuth session: an access token that expires and the details needed to buy a new one.
// `clientID` and `tokenURL` are empty when unknown.
struct OAuthCredential {
    std::string accessToken;
    std::string refreshToken;
    std::optional<Timestamp> expiresAt; // absent when the server did not say
    std::string clientID;
    std::string tokenURL;

    friend bool operator==(const OAuthCredential&, const OAuthCredential&) = default;

    // Whether the access token expires within `refreshMargin` of `now` (or already has);
    // a credential without an expiry never does.
    bool needsRefresh(Timestamp now) const;
};

// An access token expiring within this margin counts as due for refresh.
inline constexpr Seconds refreshMargin{2700};

// Seconds from 1970-01-01T00:00:00Z to 2001-01-01T00:00:00Z, the epoch of stored times.
inline constexpr double storedTimeEpochSince1970 = 978307200;

// Serialised form kept inside a stored credential: "accessToken", "refreshToken", "clientID",
// "tokenURL", and "expiresAt" as seconds since 2001-01-01T00:00:00Z when present.
JSONValue encodeOAuthCredential(const OAuthCredential& credential);

// Reads the serialised form found at `path`: "accessToken" and "refreshToken" are required
// strings, "expiresAt" an optional number, "clientID" and "tokenURL" optional strings read as
// "" when missing (older credentials lack them).
Decoded<OAuthCredential> decodeOAuthCredential(const JSONValue& value, const std::string& path);

} // namespace quotrix

namespace quotrix {

// Test and log output that leaves the tokens out: expiry, client id and token endpoint only.
std::ostream& operator<<(std::ostream& out, const OAuthCredential& credential);

} // namespace quotrix

// Renewing an OAuth session with the refresh-token grant. Nothing is stored here; the caller
// decides what to keep.
namespace quotrix::TokenRefresher {

// User-Agent header on token requests (the sign-in's code exchange sends it too).
inline constexpr const char* userAgent = "QuotrixWidget/1.0";
inline constexpr double requestTimeoutSeconds = 20;

struct Failure {
    enum class Kind {
        rejected,          // the server refused; `text` says why
        network,           // the request did not complete
        malformedResponse, // a success reply without a usable access token
        notConfigured,     // the credential lacks what a refresh needs
    };
    Kind kind = Kind::network;
    std::string text; // only for `rejected`

    static Failure rejected(std::string text) { return {Kind::rejected, std::move(text)}; }
    static Failure network() { return {Kind::network, {}}; }
    static Failure malformedResponse() { return {Kind::malformedResponse, {}}; }
    static Failure notConfigured() { return {Kind::notConfigured, {}}; }

    friend bool operator==(const Failure&, const Failure&) = default;
};

// For diagnostics and test output; never shown to users as it stands.
std::ostream& operator<<(std::ostream& out, const Failure& failure);

// POSTs the refresh-token grant to the credential's `tokenURL` (https only) and returns the
// credential with the new access token, the new refresh token when the server rotates it, and
// the new expiry (absent when the server gives none).
Result<OAuthCredential, Failure> refresh(const OAuthCredential& credential, HTTPSession& session,
                                         Timestamp now, std::stop_token cancel = {});

} // namespace quotrix::TokenRefresher
