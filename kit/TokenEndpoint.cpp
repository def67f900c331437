#include "kit/TokenEndpoint.h"

#include "kit/JSONText.h"
#include "kit/OAuthCredential.h"

namespace quotrix::TokenEndpoint {

std::optional<Reply> post(HTTPSession& session, const std::string& url,
                          const JSONValue::Object& body, double timeoutSeconds,
                          std::stop_token cancel) {
    // Every value here is a string, so writing can only fail on text that is not UTF-8.
    Result<std::string, JSONWriteError> text = compactJSONText(JSONValue(body));
    if (!text)
        return std::nullopt;
    HTTPRequest request;
    request.url = url;
    request.method = "POST";
    request.headers = {{"Content-Type", "application/json"},
                       {"Accept", "application/json"},
                       {"User-Agent", TokenRefresher::userAgent}};
    request.body = std::move(text).value();
    request.timeoutSeconds = timeoutSeconds;
    const HTTPResult result = session.send(request, std::move(cancel));
    if (!result.hasResponse())
        return std::nullopt;
    Reply reply{result.response().status, std::nullopt};
    if (Decoded<JSONValue> parsed = JSONValue::parse(result.response().body))
        if (const JSONValue::Object* object = parsed->asObject())
            reply.object = *object;
    return reply;
}

std::string statusText(int status) {
    return "HTTP " + std::to_string(status);
}

std::optional<std::string> stringMember(const JSONValue::Object& object, std::string_view key) {
    const auto found = object.find(key);
    if (found == object.end() || found->second.asString() == nullptr)
        return std::nullopt;
    return *found->second.asString();
}

} // namespace quotrix::TokenEndpoint
