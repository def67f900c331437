#pragma once

#include "kit/OAuthCredential.h"
#include "kit/PairingPayload.h"
#include "kit/ProviderProfile.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace quotrix {

using HeaderMap = std::map<std::string, std::string>;

// One provider credential as the phone keeps it between runs: the secret, how it goes into a
// usage request, optional OAuth refresh details and where it came from. Header names are
// matched exactly, with letter case.
struct StoredCredential {
    std::string value;                        // API key, access token or captured header value
    std::optional<std::string> header;        // header that carries the secret
    std::optional<std::string> valueTemplate; // that header's value, "{{credential}}" = `value`
    std::optional<HeaderMap> observedHeaders; // every header of an observed request
    std::optional<std::string> sourceDescription;
    std::optional<OAuthCredential> oauth; // replaced after each refresh

    friend bool operator==(const StoredCredential&, const StoredCredential&) = default;

    // The secret of a decoded pairing code; an empty header name counts as none.
    static StoredCredential fromPayload(const PairingPayload& payload);
    // A key typed by the user, kept unchanged.
    static StoredCredential fromKey(std::string key);
    // An OAuth session, its access token as the value.
    static StoredCredential fromOAuth(OAuthCredential oauth,
                                      std::optional<std::string> sourceDescription);
    // The headers of an observed request; the value is its "Authorization", else its "Cookie".
    static StoredCredential fromObservedHeaders(HeaderMap headers, std::string_view url);
    // Reads `storedText`; any text that does not decode loads as a bare key.
    static StoredCredential fromStoredText(std::string_view text);

    // A copy carrying a renewed OAuth session and its access token.
    StoredCredential refreshed(OAuthCredential renewed) const;

    // Compact JSON with "value" and each optional field that is present; the OAuth expiry as
    // seconds since 2001-01-01T00:00:00Z. The bare value when the JSON cannot be written.
    std::string storedText() const;

    // `valueTemplate` with the credential in place of its placeholders, else `value`.
    std::string resolvedValue() const;

    // The headers of the profile's usage request carrying this credential.
    HeaderMap requestHeaders(const ProviderProfile& profile) const;
    // The same from the profile's request headers alone.
    HeaderMap requestHeaders(const HeaderMap& profileHeaders) const;
};

inline constexpr const char* pairedByQRCode = "paired by QR code";
inline constexpr const char* keyEnteredByHand = "key entered by hand";
inline constexpr const char* observedRequestTo = "observed request to ";

} // namespace quotrix
