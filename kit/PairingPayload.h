#pragma once

#include "kit/OAuthCredential.h"
#include "kit/Result.h"
#include "kit/Timestamp.h"

#include <cstdint>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>

// The small JSON document that carries one credential from the desktop to the phone app, and
// the phone-side decoder with its checks and user-facing messages.
namespace quotrix {

// The only format version the decoder accepts.
inline constexpr std::int64_t pairingFormatVersion = 1;
// Tolerance for clock skew between the two devices when judging a code's expiry.
inline constexpr Seconds payloadExpiryGrace{120};
// Longest payload text the decoder reads, in user-perceived characters.
inline constexpr std::size_t maxPairingTextLength = 8192;
// The longest account name ("name") the front ends take, in characters.
inline constexpr int maxAccountNameLength = 64;

// One credential as a pairing code carries it. A decoded payload has version 1, a non-blank
// secret, a non-empty name when any, and `oauth->accessToken == secret` when OAuth is present.
struct PairingPayload {
    std::int64_t version = pairingFormatVersion;
    std::string providerID{};
    std::optional<std::string> name{};
    std::string secret{};
    std::optional<std::string> endpoint{}; // collector address replacing the profile's request URL
    std::optional<std::string> header{};   // name of the header that carries the secret
    std::optional<Timestamp> expiresAt{};  // when the code itself stops being accepted
    std::optional<OAuthCredential> oauth{};

    friend bool operator==(const PairingPayload&, const PairingPayload&) = default;

    bool usesCollector() const { return endpoint.has_value(); }
    bool usesProfileRequest() const { return !endpoint.has_value(); }
    bool canRefresh() const { return oauth.has_value(); }
};

// Why a scanned text is not an acceptable pairing code; `message` is shown to the user.
struct PairingError {
    enum class Kind {
        unsupportedVersion, // `version` holds the code's version
        unknownProvider,    // `detail` holds the provider id
        malformedEndpoint,  // `detail` holds the endpoint text
        insecureEndpoint,   // `detail` holds the endpoint's host
        notAPairingCode,
        expired,
        missingSecret,
        incompleteOAuth,
    };

    Kind kind = Kind::notAPairingCode;
    std::int64_t version = 0;
    std::string detail;

    static PairingError unsupportedVersion(std::int64_t version) {
        return {Kind::unsupportedVersion, version, {}};
    }
    static PairingError unknownProvider(std::string id) {
        return {Kind::unknownProvider, 0, std::move(id)};
    }
    static PairingError malformedEndpoint(std::string text) {
        return {Kind::malformedEndpoint, 0, std::move(text)};
    }
    static PairingError insecureEndpoint(std::string host) {
        return {Kind::insecureEndpoint, 0, std::move(host)};
    }
    static PairingError notAPairingCode() { return {Kind::notAPairingCode, 0, {}}; }
    static PairingError expired() { return {Kind::expired, 0, {}}; }
    static PairingError missingSecret() { return {Kind::missingSecret, 0, {}}; }
    static PairingError incompleteOAuth() { return {Kind::incompleteOAuth, 0, {}}; }

    friend bool operator==(const PairingError&, const PairingError&) = default;

    std::string message() const;
};

// Why a payload could not be written as text.
enum class PayloadEncodingError {
    invalidUTF8,    // a text field is not valid UTF-8
    unserialisable, // a time is not a finite number
};

// Decodes and validates a scanned text against the provider ids the caller can serve and the
// caller's clock. Never throws; the first failing check decides the error.
Result<PairingPayload, PairingError>
decodePairingPayload(std::string_view text, const std::set<std::string>& knownProviders,
                     Timestamp now);

// The payload as compact UTF-8 JSON with the keys "v", "provider", "secret", and "name",
// "endpoint", "header", "exp", "refresh", "client_id", "token_url", "token_exp" when present.
// Times are seconds since 1970 at full double precision.
Result<std::string, PayloadEncodingError> encodePairingPayload(const PairingPayload& payload);

// Test and log output; leaves the secret and refresh token out.
std::ostream& operator<<(std::ostream& out, const PairingPayload& payload);
std::ostream& operator<<(std::ostream& out, const PairingError& error);
std::ostream& operator<<(std::ostream& out, PayloadEncodingError error);

} // namespace quotrix
