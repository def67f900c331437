/*
 * Translates between the JSON text of a pairing code and a `PairingPayload`, vetting everything a
 * scanned code claims before it is accepted. `decodePairingPayload` runs its checks in a fixed
 * order and returns the first failure as a `PairingError`, whose `message` is the wording for the
 * user. `encodePairingPayload` writes the same member names without repeating those checks. The
 * small lookup helpers treat a member of the wrong type like a missing one, so an optional member
 * with an unexpected type is ignored.
 */
#include "kit/PairingPayload.h"

#include "kit/EndpointRule.h"
#include "kit/JSONText.h"
#include "kit/JSONValue.h"
#include "kit/UnicodeText.h"

#include <cmath>

namespace quotrix {
namespace {

// 2^63: the first double beyond the signed 64-bit range.
constexpr double int64Bound = 9223372036854775808.0;

// Gives nullptr both for a missing member and for one that is not a string. The text belongs to
// the JSON value, so the pointer must not outlive it.
const std::string* stringMember(const JSONValue& object, std::string_view key) {
    const JSONValue* member = object.member(key);
    return member == nullptr ? nullptr : member->asString();
}

std::optional<double> numberMember(const JSONValue& object, std::string_view key) {
    const JSONValue* member = object.member(key);
    return member == nullptr ? std::nullopt : member->asNumber();
}

// A JSON number that is a whole number within the signed 64-bit range.
std::optional<std::int64_t> integralMember(const JSONValue& object, std::string_view key) {
    const std::optional<double> number = numberMember(object, key);
    // The range is tested before the cast, because converting an out-of-range double to an integer
    // is undefined behaviour. The bounds differ on purpose of range: -2^63 fits in 64 bits and
    // passes, 2^63 does not. So 1.0 gives 1, while 1.5 and 1e19 give no value.
    if (!number || *number != std::trunc(*number) || *number < -int64Bound || *number >= int64Bound)
        return std::nullopt;
    return static_cast<std::int64_t>(*number);
}

bool isNonEmptyString(const std::string* text) {
    return text != nullptr && !text->empty();
}

bool hasSchemeHTTPS(const std::string& urlText) {
    const std::optional<ParsedURL> url = parseURL(urlText);
    return url.has_value() && url->scheme == "https";
}

// The OAuth details of step 9, given a non-empty "refresh"; no value when incomplete.
std::optional<OAuthCredential> oauthDetails(const JSONValue& document, const std::string& secret,
                                            const std::string& refreshToken) {
    const std::string* clientID = stringMember(document, "client_id");
    const std::string* tokenURL = stringMember(document, "token_url");
    if (!isNonEmptyString(clientID) || tokenURL == nullptr || !hasSchemeHTTPS(*tokenURL))
        return std::nullopt;
    // A missing "token_exp" does not make the details incomplete; the credential then has no
    // expiry and `needsRefresh` stays false for it.
    std::optional<Timestamp> expiresAt;
    if (const std::optional<double> seconds = numberMember(document, "token_exp"))
        expiresAt = timestampFromSecondsSince1970(*seconds);
    // The payload's secret doubles as the access token.
    return OAuthCredential{secret, refreshToken, expiresAt, *clientID, *tokenURL};
}

} // namespace

// `version` is used by `unsupportedVersion` alone. `detail` holds the provider id, the full
// endpoint text or just the host, depending on the kind, and is inserted as it stands.
std::string PairingError::message() const {
    switch (kind) {
    case Kind::unsupportedVersion:
        return "This code was made by a newer version of the pairing tool (format " +
               std::to_string(version) + "). Update the app, or update linkmaker.";
    case Kind::unknownProvider:
        return "This app has no profile for \u201C" + detail + "\u201D.";
    case Kind::malformedEndpoint:
        return "The collector address in the code is not a valid URL: " + detail;
    case Kind::insecureEndpoint:
        return "A collector at \u201C" + detail +
               "\u201D would be reached over plain HTTP across the internet. Only addresses on "
               "your own network are allowed without HTTPS.";
    case Kind::notAPairingCode:
        return "That is not a pairing code. Run `linkmaker` on your computer and scan the code "
               "it shows.";
    case Kind::expired:
        return "This code has expired. Press \u201CShow a new one\u201D on your computer and scan "
               "again.";
    case Kind::missingSecret:
        return "The code carried no credential.";
    case Kind::incompleteOAuth:
        return "This code carries a refresh token but not the details needed to use it. "
               "Regenerate it with a current linkmaker.";
    }
    return {};
}

Result<PairingPayload, PairingError>
decodePairingPayload(std::string_view text, const std::set<std::string>& knownProviders,
                     Timestamp now) {
    // Tested before parsing, so an overlong text is turned away without building a JSON value. The
    // length counts user-perceived characters, not bytes.
    if (UnicodeText::graphemeCount(text, maxPairingTextLength) > maxPairingTextLength)
        return PairingError::notAPairingCode();
    const Decoded<JSONValue> parsed = JSONValue::parse(text);
    // A bare scalar or an array is valid JSON too, so a successful parse alone does not make a
    // pairing code.
    if (!parsed || parsed->asObject() == nullptr)
        return PairingError::notAPairingCode();
    const JSONValue& document = *parsed;

    const std::optional<std::int64_t> version = integralMember(document, "v");
    const std::string* provider = stringMember(document, "provider");
    if (!version || provider == nullptr)
        return PairingError::notAPairingCode();
    // The version is compared before the provider is looked up, so a code of another format that
    // names an unknown provider is reported as a version problem. Both members must be present and
    // well typed to get this far.
    if (*version != pairingFormatVersion)
        return PairingError::unsupportedVersion(*version);
    if (!knownProviders.contains(*provider))
        return PairingError::unknownProvider(*provider);

    PairingPayload payload;
    payload.providerID = *provider;
    const std::string* secret = stringMember(document, "secret");
    // A missing secret becomes an empty one, so one test covers absent, empty and blank. Trimming
    // serves only that test; the payload keeps the secret with its surrounding white space.
    payload.secret = secret != nullptr ? *secret : std::string();
    if (UnicodeText::trimmed(payload.secret).empty())
        return PairingError::missingSecret();

    if (const std::optional<double> seconds = numberMember(document, "exp")) {
        payload.expiresAt = timestampFromSecondsSince1970(*seconds);
        // The moment exactly `payloadExpiryGrace` after the expiry is still accepted. A code
        // without a numeric "exp" never expires.
        if (now > *payload.expiresAt + payloadExpiryGrace)
            return PairingError::expired();
    }

    // An empty endpoint counts as none: it passes without error and `payload.endpoint` stays
    // unset.
    if (const std::string* endpoint = stringMember(document, "endpoint");
        isNonEmptyString(endpoint)) {
        const std::optional<ParsedURL> url = parseURL(*endpoint);
        // The URL must parse and name a host before `isAllowedEndpoint` judges it, so that the
        // insecure error has a host to show.
        if (!url || url->host.empty())
            return PairingError::malformedEndpoint(*endpoint);
        if (!isAllowedEndpoint(*url))
            return PairingError::insecureEndpoint(url->host);
        payload.endpoint = *endpoint;
    }

    // Has to follow the secret check, since the secret becomes the access token. An empty
    // "refresh" means a plain secret without OAuth.
    if (const std::string* refresh = stringMember(document, "refresh"); isNonEmptyString(refresh)) {
        payload.oauth = oauthDetails(document, payload.secret, *refresh);
        // Incomplete details refuse the whole code; falling back to the bare secret would leave a
        // token that cannot be renewed.
        if (!payload.oauth)
            return PairingError::incompleteOAuth();
    }

    // Unlike the secret, the name is stored trimmed, and a blank one counts as absent. The trimmed
    // view is copied because the JSON document ends with this call.
    if (const std::string* name = stringMember(document, "name")) {
        const std::string_view trimmedName = UnicodeText::trimmed(*name);
        if (!trimmedName.empty())
            payload.name = std::string(trimmedName);
    }
    // Taken over unchanged, even when empty.
    if (const std::string* header = stringMember(document, "header"))
        payload.header = *header;
    return payload;
}

// The OAuth access token is not written separately, because decoding takes it from "secret". A
// payload therefore survives the round trip only if `oauth->accessToken` equals `secret`.
Result<std::string, PayloadEncodingError> encodePairingPayload(const PairingPayload& payload) {
    JSONValue::Object object{
        {"v", payload.version},
        {"provider", payload.providerID},
        {"secret", payload.secret},
    };
    // Presence alone decides: an optional holding an empty string is still written.
    const auto addIfPresent = [&object](const char* key, const std::optional<std::string>& text) {
        if (text)
            object.emplace(key, *text);
    };
    addIfPresent("name", payload.name);
    addIfPresent("endpoint", payload.endpoint);
    addIfPresent("header", payload.header);
    // Times here count from 1970, unlike the stored credential form, which counts from 2001.
    // Mixing the two would shift an expiry by 978307200 seconds.
    if (payload.expiresAt)
        object.emplace("exp", secondsSince1970(*payload.expiresAt));
    if (payload.oauth) {
        object.emplace("refresh", payload.oauth->refreshToken);
        object.emplace("client_id", payload.oauth->clientID);
        object.emplace("token_url", payload.oauth->tokenURL);
        if (payload.oauth->expiresAt)
            object.emplace("token_exp", secondsSince1970(*payload.oauth->expiresAt));
    }
    Result<std::string, JSONWriteError> text = compactJSONText(JSONValue(std::move(object)));
    if (!text)
        return text.error() == JSONWriteError::invalidUTF8 ? PayloadEncodingError::invalidUTF8
                                                           : PayloadEncodingError::unserialisable;
    // Moving from the result hands the text over without copying it.
    return std::move(text).value();
}

// The secret appears only as a byte count and the refresh token not at all, so new fields holding
// credentials need the same care.
std::ostream& operator<<(std::ostream& out, const PairingPayload& payload) {
    out << "PairingPayload{v" << payload.version << ", " << payload.providerID;
    if (payload.name)
        out << ", name " << *payload.name;
    if (payload.endpoint)
        out << ", endpoint " << *payload.endpoint;
    if (payload.header)
        out << ", header " << *payload.header;
    if (payload.expiresAt)
        out << ", exp " << secondsSince1970(*payload.expiresAt);
    if (payload.oauth)
        out << ", oauth " << payload.oauth->clientID << " " << payload.oauth->tokenURL;
    return out << ", secret of " << payload.secret.size() << " bytes}";
}

std::ostream& operator<<(std::ostream& out, const PairingError& error) {
    return out << "PairingError{" << error.message() << "}";
}

std::ostream& operator<<(std::ostream& out, PayloadEncodingError error) {
    return out << (error == PayloadEncodingError::invalidUTF8 ? "invalidUTF8" : "unserialisable");
}

} // namespace quotrix
