#pragma once

#include "kit/HTTPTransport.h"
#include "kit/JSONValue.h"

#include <optional>
#include <stop_token>
#include <string>

// The exchange both OAuth grants share: a JSON POST to a token endpoint and a reply read as a
// JSON object. Callers turn the reply into their own results.
namespace quotrix::TokenEndpoint {

struct Reply {
    int status = 0;                          // 0 when the reply was not HTTP
    std::optional<JSONValue::Object> object; // no value when the body is not a JSON object
};

// POSTs `body` as compact JSON with Content-Type and Accept application/json and the token
// requests' User-Agent; no value when no reply arrived (transport error or cancellation).
std::optional<Reply> post(HTTPSession& session, const std::string& url,
                          const JSONValue::Object& body, double timeoutSeconds,
                          std::stop_token cancel);

// "HTTP " and the status in decimal: the rejection text when the reply says nothing better.
std::string statusText(int status);

// The member's text when `object` has `key` as a string.
std::optional<std::string> stringMember(const JSONValue::Object& object, std::string_view key);

} // namespace quotrix::TokenEndpoint
