#include "kit/StoredCredential.h"

#include "kit/JSONDecoding.h"
#include "kit/JSONText.h"
#include "kit/UnicodeText.h"

namespace quotrix {
namespace {

namespace read = JSONDecoding;

bool carriesCredential(const std::string& headerValue) {
    return headerValue.find(credentialPlaceholder) != std::string::npos;
}

HeaderMap withoutCredentialHeaders(const HeaderMap& headers) {
    HeaderMap kept;
    for (const auto& [name, value] : headers) {
        if (!carriesCredential(value))
            kept.emplace(name, value);
    }
    return kept;
}

Decoded<std::optional<HeaderMap>> optionalHeaderMap(const JSONValue::Object& object,
                                                    std::string_view key) {
    const JSONValue* member = read::optional(object, key);
    if (member == nullptr)
        return std::optional<HeaderMap>();
    const std::string path(key);
    const Decoded<const JSONValue::Object*> members = read::object(*member, path);
    if (!members)
        return members.error();
    HeaderMap headers;
    for (const auto& [name, value] : **members) {
        const Decoded<std::string> text = read::string(value, read::memberPath(path, name));
        if (!text)
            return text.error();
        headers.emplace(name, *text);
    }
    return std::optional<HeaderMap>(std::move(headers));
}

Decoded<StoredCredential> decodeStoredCredential(std::string_view text) {
    const Decoded<JSONValue> document = JSONValue::parse(text);
    if (!document)
        return document.error();
    const Decoded<const JSONValue::Object*> object = read::object(*document, "");
    if (!object)
        return object.error();

    StoredCredential credential;
    const Decoded<std::string> value = read::requiredString(**object, "value", "");
    if (!value)
        return value.error();
    credential.value = *value;
    for (auto [key, field] : {std::pair{"header", &credential.header},
                              std::pair{"valueTemplate", &credential.valueTemplate},
                              std::pair{"sourceDescription", &credential.sourceDescription}}) {
        const Decoded<std::optional<std::string>> member = read::optionalString(**object, key, "");
        if (!member)
            return member.error();
        *field = *member;
    }
    const Decoded<std::optional<HeaderMap>> observed =
        optionalHeaderMap(**object, "observedHeaders");
    if (!observed)
        return observed.error();
    credential.observedHeaders = *observed;
    if (const JSONValue* oauth = read::optional(**object, "oauth")) {
        const Decoded<OAuthCredential> session = decodeOAuthCredential(*oauth, "oauth");
        if (!session)
            return session.error();
        credential.oauth = *session;
    }
    return credential;
}

} // namespace

StoredCredential StoredCredential::fromPayload(const PairingPayload& payload) {
    StoredCredential credential;
    credential.value = payload.secret;
    if (payload.header && !payload.header->empty())
        credential.header = payload.header;
    credential.sourceDescription = pairedByQRCode;
    credential.oauth = payload.oauth;
    return credential;
}

StoredCredential StoredCredential::fromKey(std::string key) {
    StoredCredential credential;
    credential.value = std::move(key);
    credential.sourceDescription = keyEnteredByHand;
    return credential;
}

StoredCredential StoredCredential::fromOAuth(OAuthCredential oauth,
                                             std::optional<std::string> sourceDescription) {
    StoredCredential credential;
    credential.value = oauth.accessToken;
    credential.sourceDescription = std::move(sourceDescription);
    credential.oauth = std::move(oauth);
    return credential;
}

StoredCredential StoredCredential::fromObservedHeaders(HeaderMap headers, std::string_view url) {
    StoredCredential credential;
    if (const auto authorization = headers.find("Authorization"); authorization != headers.end())
        credential.value = authorization->second;
    else if (const auto cookie = headers.find("Cookie"); cookie != headers.end())
        credential.value = cookie->second;
    credential.observedHeaders = std::move(headers);
    credential.sourceDescription = std::string(observedRequestTo) + std::string(url);
    return credential;
}

StoredCredential StoredCredential::fromStoredText(std::string_view text) {
    Decoded<StoredCredential> decoded = decodeStoredCredential(text);
    if (!decoded)
        return fromKey(std::string(text));
    return std::move(decoded).value();
}

StoredCredential StoredCredential::refreshed(OAuthCredential renewed) const {
    StoredCredential copy = *this;
    copy.value = renewed.accessToken;
    copy.oauth = std::move(renewed);
    return copy;
}

std::string StoredCredential::storedText() const {
    JSONValue::Object object{{"value", value}};
    if (header)
        object.emplace("header", *header);
    if (valueTemplate)
        object.emplace("valueTemplate", *valueTemplate);
    if (observedHeaders) {
        JSONValue::Object headers;
        for (const auto& [name, text] : *observedHeaders)
            headers.emplace(name, text);
        object.emplace("observedHeaders", std::move(headers));
    }
    if (sourceDescription)
        object.emplace("sourceDescription", *sourceDescription);
    if (oauth)
        object.emplace("oauth", encodeOAuthCredential(*oauth));
    Result<std::string, JSONWriteError> text = compactJSONText(JSONValue(std::move(object)));
    return text ? std::move(text).value() : value;
}

std::string StoredCredential::resolvedValue() const {
    return valueTemplate ? UnicodeText::replacingAll(*valueTemplate, credentialPlaceholder, value)
                         : value;
}

HeaderMap StoredCredential::requestHeaders(const ProviderProfile& profile) const {
    return requestHeaders(profile.request.headers.value_or(HeaderMap{}));
}

HeaderMap StoredCredential::requestHeaders(const HeaderMap& profileHeaders) const {
    if (observedHeaders && !observedHeaders->empty()) {
        HeaderMap headers = withoutCredentialHeaders(profileHeaders);
        for (const auto& [name, text] : *observedHeaders)
            headers.insert_or_assign(name, text);
        return headers;
    }
    if (header && !header->empty()) {
        HeaderMap headers = withoutCredentialHeaders(profileHeaders);
        headers.insert_or_assign(*header, resolvedValue());
        return headers;
    }
    HeaderMap headers;
    for (const auto& [name, text] : profileHeaders)
        headers.emplace(name, UnicodeText::replacingAll(text, credentialPlaceholder, value));
    return headers;
}

} // namespace quotrix
