#pragma once

#include "kit/HTTPTransport.h"
#include "kit/JSONValue.h"
#include "kit/Result.h"

#include <optional>
#include <ostream>
#include <stop_token>
#include <string>

// The exchange both OAuth grants share: a JSON POST to a token endpoint and a reply read as a
// JSON object, or the reason there is no grant. Callers turn the grant into their own results.
namespace quotrix::TokenEndpoint {

// Why the endpoint gave no grant.
struct Refusal {
    enum class Kind {
        network,           // no reply arrived (transport error or cancellation)
        rejected,          // a status of 400 or more; `text` says why
        malformedResponse, // a reply below 400 whose body is not a JSON object
    };
    Kind kind = Kind::network;
    std::string text; // only for `rejected`

    friend bool operator==(const Refusal&, const Refusal&) = default;
};

std::ostream& operator<<(std::ostream& out, const Refusal& refusal);

// POSTs `body` as compact JSON with Content-Type and Accept application/json and the token
// requests' User-Agent. A reply below 400 (or one that is not HTTP) grants with its JSON object.
// A rejection's text is the first string of `error_description`, `error.message` and `error`,
// else "HTTP " and the status.
Result<JSONValue::Object, Refusal> exchange(HTTPSession& session, const std::string& url,
                                            const JSONValue::Object& body, double timeoutSeconds,
                                            std::stop_token cancel);

// The caller's own failure for a refusal; `Failure` has the factories `network()`,
// `rejected(text)` and `malformedResponse()`.
template <typename Failure> Failure failure(const Refusal& refusal) {
    switch (refusal.kind) {
    case Refusal::Kind::rejected:
        return Failure::rejected(refusal.text);
    case Refusal::Kind::malformedResponse:
        return Failure::malformedResponse();
    case Refusal::Kind::network:
        break;
    }
    return Failure::network();
}

// The member's text when `object` has `key` as a string.
std::optional<std::string> stringMember(const JSONValue::Object& object, std::string_view key);

} // namespace quotrix::TokenEndpoint
