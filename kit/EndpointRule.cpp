#include "kit/EndpointRule.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <curl/curl.h>
#include <memory>
#include <vector>

namespace quotrix {
namespace {

struct URLHandleDeleter {
    void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
struct CurlTextDeleter {
    void operator()(char* text) const { curl_free(text); }
};
using URLHandle = std::unique_ptr<CURLU, URLHandleDeleter>;
using CurlText = std::unique_ptr<char, CurlTextDeleter>;

std::string lowerCased(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

std::optional<std::string> part(CURLU* handle, CURLUPart which) {
    char* raw = nullptr;
    if (curl_url_get(handle, which, &raw, 0) != CURLUE_OK || raw == nullptr)
        return std::nullopt;
    const CurlText owned(raw);
    return std::string(raw);
}

std::optional<int> octet(std::string_view text) {
    if (text.empty() || text.find_first_not_of("0123456789") != text.npos)
        return std::nullopt;
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || value > 255)
        return std::nullopt;
    return value;
}

} // namespace

std::optional<ParsedURL> parseURL(std::string_view text) {
    const URLHandle handle(curl_url());
    if (!handle)
        return std::nullopt;
    const std::string terminated(text);
    if (terminated.size() != std::char_traits<char>::length(terminated.c_str()))
        return std::nullopt;
    // Unknown schemes still parse, so that the rule (not the parser) refuses them.
    if (curl_url_set(handle.get(), CURLUPART_URL, terminated.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
        CURLUE_OK)
        return std::nullopt;
    const auto scheme = part(handle.get(), CURLUPART_SCHEME);
    if (!scheme)
        return std::nullopt;
    std::string host = part(handle.get(), CURLUPART_HOST).value_or("");
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    return ParsedURL{lowerCased(*scheme), std::move(host)};
}

bool isAllowedEndpoint(const ParsedURL& url) {
    const std::string scheme = lowerCased(url.scheme);
    if (scheme == "https")
        return true;
    if (scheme == "http")
        return !url.host.empty() && isLocalNetworkHost(url.host);
    return false;
}

bool isAllowedEndpoint(std::string_view urlText) {
    const auto url = parseURL(urlText);
    return url && isAllowedEndpoint(*url);
}

bool isLocalNetworkHost(std::string_view host) {
    const std::string lower = lowerCased(host);
    if (lower.empty())
        return false;
    if (lower == "localhost" || lower == "::1" || lower.ends_with(".local"))
        return true;
    std::vector<std::string_view> parts;
    std::string_view rest = lower;
    while (!rest.empty()) {
        const std::size_t dot = std::min(rest.find('.'), rest.size());
        if (dot > 0)
            parts.push_back(rest.substr(0, dot));
        rest.remove_prefix(std::min(dot + 1, rest.size()));
    }
    if (parts.size() != 4)
        return false;
    int octets[4] = {};
    for (std::size_t i = 0; i < 4; ++i) {
        const auto value = octet(parts[i]);
        if (!value)
            return false;
        octets[i] = *value;
    }
    const int a = octets[0];
    const int b = octets[1];
    return a == 10 || a == 127 || (a == 169 && b == 254) || (a == 172 && b >= 16 && b <= 31) ||
           (a == 192 && b == 168);
}

} // namespace quotrix
