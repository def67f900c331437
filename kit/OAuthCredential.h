#pragma once

#include "kit/DecodingError.h"
#include "kit/JSONValue.h"
#include "kit/Timestamp.h"

#include <optional>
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
