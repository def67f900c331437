/*
 * Sends one JSON POST to a token endpoint and sorts what comes back into a JSON object or a
 * Refusal. The transport result is judged first, then the status, then the shape of the body, so
 * an error status outweighs an unreadable body. Error texts are picked out of the reply with
 * stringMember, which treats a member of another type as absent.
 */
#include "kit/TokenEndpoint.h"

#include "kit/JSONText.h"
#include "kit/OAuthCredential.h"

namespace quotrix::TokenEndpoint {
namespace {

std::string statusText(int status) {
    return "HTTP " + std::to_string(status);
}

// With status 400, {"error":{"message":"expired"}} gives "expired": the object form of `error` is
// tried before the string form at the end, and {} falls through to "HTTP 400".
std::string rejectionText(const JSONValue::Object& object, int status) {
    if (auto description = stringMember(object, "error_description"))
        return *description;
    if (const auto error = object.find("error"); error != object.end()) {
        if (const JSONValue::Object* details = error->second.asObject())
            if (auto message = stringMember(*details, "message"))
                return *message;
    }
    return stringMember(object, "error").value_or(statusText(status));
}

} // namespace

std::ostream& operator<<(std::ostream& out, const Refusal& refusal) {
    switch (refusal.kind) {
    case Refusal::Kind::rejected:
        return out << "rejected(" << refusal.text << ")";
    case Refusal::Kind::malformedResponse:
        return out << "malformedResponse";
    case Refusal::Kind::network:
        break;
    }
    return out << "network";
}

Result<JSONValue::Object, Refusal> exchange(HTTPSession& session, const std::string& url,
                                            const JSONValue::Object& body, double timeoutSeconds,
                                            std::stop_token cancel) {
    // Every value here is a string, so writing can only fail on text that is not UTF-8.
    Result<std::string, JSONWriteError> text = compactJSONText(JSONValue(body));
    // A default Refusal has the kind `network`, so a body that cannot be written is reported like
    // a failed transfer, and nothing is sent.
    if (!text)
        return Refusal{};
    HTTPRequest request;
    request.url = url;
    request.method = "POST";
    request.headers = {{"Content-Type", "application/json"},
                       {"Accept", "application/json"},
                       {"User-Agent", TokenRefresher::userAgent}};
    request.body = std::move(text).value();
    request.timeoutSeconds = timeoutSeconds;
    const HTTPResult result = session.send(request, std::move(cancel));
    if (!result.ok())
        return Refusal{};
    const int status = result.value().status;
    const Decoded<JSONValue> parsed = JSONValue::parse(result.value().body);
    // Null both for a body that does not parse and for JSON of another type, such as an array.
    const JSONValue::Object* object = parsed ? parsed->asObject() : nullptr;
    // Tested before the missing object, so an HTML error page with status 502 becomes
    // rejected("HTTP 502") and not malformedResponse.
    if (status >= 400)
        return Refusal{Refusal::Kind::rejected,
                       object ? rejectionText(*object, status) : statusText(status)};
    if (!object)
        return Refusal{Refusal::Kind::malformedResponse, {}};
    return *object;
}

std::optional<std::string> stringMember(const JSONValue::Object& object, std::string_view key) {
    const auto found = object.find(key);
    if (found == object.end() || found->second.asString() == nullptr)
        return std::nullopt;
    return *found->second.asString();
}

} // namespace quotrix::TokenEndpoint
