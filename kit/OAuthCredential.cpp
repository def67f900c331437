/*
 * Keeps an OAuth session usable over time: it converts the credential to and from its stored JSON,
 * tells when the access token is due for renewal, and buys a new one over the network. A
 * credential read back by `decodeOAuthCredential` can be tested with `needsRefresh` and handed to
 * `refresh`, whose result is a changed copy ready to be encoded again. Nothing is kept between
 * calls, and failures come back as values, either a decoding error or a `Failure`.
 */
#include "kit/OAuthCredential.h"

#include "kit/EndpointRule.h"
#include "kit/JSONDecoding.h"
#include "kit/TokenEndpoint.h"

namespace quotrix {

bool OAuthCredential::needsRefresh(Timestamp now) const {
    // The boundary counts as due: with an expiry at second 10000 and the margin of 2700, the
    // answer turns true at second 7300. The presence test must come first, since it guards the
    // dereference.
    return expiresAt.has_value() && now + refreshMargin >= *expiresAt;
}

JSONValue encodeOAuthCredential(const OAuthCredential& credential) {
    JSONValue::Object object{
        {"accessToken", credential.accessToken},
        {"refreshToken", credential.refreshToken},
        {"clientID", credential.clientID},
        {"tokenURL", credential.tokenURL},
    };
    // The phone's format holds one double of seconds since 2001, and a time reads back exactly
    // only where such a double exists: every whole second within 10^15 s of 1970 and every time
    // from 1985 to far beyond any expiry (the difference from 2001 then loses nothing). Before
    // 1985 a fraction finer than 2^-23 s has no such double and comes back within 2^-23 s.
    if (credential.expiresAt)
        object.emplace("expiresAt",
                       secondsSince1970(*credential.expiresAt) - storedTimeEpochSince1970);
    return JSONValue(std::move(object));
}

// Members are checked one after another and the first bad one decides the error, so a value with
// several faults reports just one.
Decoded<OAuthCredential> decodeOAuthCredential(const JSONValue& value, const std::string& path) {
    namespace read = JSONDecoding;
    const Decoded<const JSONValue::Object*> object = read::object(value, path);
    if (!object)
        return object.error();
    const Decoded<std::string> accessToken = read::requiredString(**object, "accessToken", path);
    if (!accessToken)
        return accessToken.error();
    const Decoded<std::string> refreshToken = read::requiredString(**object, "refreshToken", path);
    if (!refreshToken)
        return refreshToken.error();

    std::optional<Timestamp> expiresAt;
    if (const JSONValue* member = read::optional(**object, "expiresAt")) {
        const Decoded<double> seconds = read::number(*member, read::memberPath(path, "expiresAt"));
        if (!seconds)
            return seconds.error();
        // Undoes the epoch shift made when encoding: a stored 700000000 becomes 700000000 +
        // 978307200 = 1678307200 seconds since 1970. Without it the expiry would land 31 years too
        // early.
        expiresAt = timestampFromSecondsSince1970(*seconds + storedTimeEpochSince1970);
    }
    const Decoded<std::optional<std::string>> clientID =
        read::optionalString(**object, "clientID", path);
    if (!clientID)
        return clientID.error();
    const Decoded<std::optional<std::string>> tokenURL =
        read::optionalString(**object, "tokenURL", path);
    if (!tokenURL)
        return tokenURL.error();

    // A credential without client id or token URL still loads, and its access token stays usable;
    // `refresh` is what later turns it down with `notConfigured`.
    return OAuthCredential{*accessToken, *refreshToken, expiresAt, clientID->value_or(""),
                           tokenURL->value_or("")};
}

} // namespace quotrix

namespace quotrix {

std::ostream& operator<<(std::ostream& out, const OAuthCredential& credential) {
    out << "OAuthCredential(tokens withheld, expiresAt ";
    if (credential.expiresAt)
        out << secondsSince1970(*credential.expiresAt);
    else
        out << "none";
    return out << ", clientID " << credential.clientID << ", tokenURL " << credential.tokenURL
               << ")";
}

} // namespace quotrix

namespace quotrix::TokenRefresher {

std::ostream& operator<<(std::ostream& out, const Failure& failure) {
    switch (failure.kind) {
    case Failure::Kind::rejected:
        return out << "rejected(" << failure.text << ")";
    case Failure::Kind::network:
        return out << "network";
    case Failure::Kind::malformedResponse:
        return out << "malformedResponse";
    case Failure::Kind::notConfigured:
        return out << "notConfigured";
    }
    // Reached only if `kind` holds a value outside the enumerators; nothing is printed then.
    return out;
}

Result<OAuthCredential, Failure> refresh(const OAuthCredential& credential, HTTPSession& session,
                                         Timestamp now, std::stop_token cancel) {
    const std::optional<ParsedURL> endpoint = parseURL(credential.tokenURL);
    // Tested before anything is sent, so an incomplete credential costs no request and the refresh
    // token never goes to an endpoint whose scheme is not https. `!endpoint` has to stand before
    // the dereference.
    if (credential.refreshToken.empty() || credential.clientID.empty() || !endpoint ||
        endpoint->scheme != "https")
        return Failure::notConfigured();

    const JSONValue::Object body{
        {"grant_type", "refresh_token"},
        {"refresh_token", credential.refreshToken},
        {"client_id", credential.clientID},
    };
    const Result<JSONValue::Object, TokenEndpoint::Refusal> granted = TokenEndpoint::exchange(
        session, credential.tokenURL, body, requestTimeoutSeconds, std::move(cancel));
    if (!granted)
        return TokenEndpoint::failure<Failure>(granted.error());
    const JSONValue::Object& object = *granted;

    const std::optional<std::string> accessToken =
        TokenEndpoint::stringMember(object, "access_token");
    if (!accessToken || accessToken->empty())
        return Failure::malformedResponse();
    // Starting from a copy carries over the client id, the token URL and the old refresh token,
    // which stays in use when the server sends no new one or an empty one.
    OAuthCredential renewed = credential;
    renewed.accessToken = *accessToken;
    if (auto rotated = TokenEndpoint::stringMember(object, "refresh_token");
        rotated && !rotated->empty())
        renewed.refreshToken = *rotated;
    // The copy still holds the old token's expiry. If it stayed and the reply named none, the new
    // token would look due at once and be renewed again and again.
    renewed.expiresAt.reset();
    // The lifetime counts from the caller's `now`, not from the arrival of the reply. With 3600
    // seconds granted, `needsRefresh` turns true 900 seconds after `now`. An "expires_in" that is
    // not a JSON number, such as the string "3600", leaves the expiry absent.
    if (const auto expiresIn = object.find("expires_in"); expiresIn != object.end())
        if (std::optional<double> seconds = expiresIn->second.asNumber())
            renewed.expiresAt = now + Seconds(*seconds);
    return renewed;
}

} // namespace quotrix::TokenRefresher
