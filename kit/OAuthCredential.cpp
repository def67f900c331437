#include "kit/OAuthCredential.h"

#include "kit/JSONDecoding.h"

namespace quotrix {

bool OAuthCredential::needsRefresh(Timestamp now) const {
    return expiresAt.has_value() && now + refreshMargin >= *expiresAt;
}

JSONValue encodeOAuthCredential(const OAuthCredential& credential) {
    JSONValue::Object object{
        {"accessToken", credential.accessToken},
        {"refreshToken", credential.refreshToken},
        {"clientID", credential.clientID},
        {"tokenURL", credential.tokenURL},
    };
    if (credential.expiresAt)
        object.emplace("expiresAt",
                       secondsSince1970(*credential.expiresAt) - storedTimeEpochSince1970);
    return JSONValue(std::move(object));
}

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

    return OAuthCredential{*accessToken, *refreshToken, expiresAt, clientID->value_or(""),
                           tokenURL->value_or("")};
}

} // namespace quotrix
