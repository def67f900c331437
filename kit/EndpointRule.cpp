#include "kit/EndpointRule.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cstdint>
#include <curl/curl.h>
#include <memory>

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

// Whether "scheme:" is followed by "//" and a non-empty authority. curl reads "http:///x" and
// "http:/x" with "x" as the host; as a URL neither has one.
bool hasAuthority(std::string_view text) {
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos)
        return false;
    const std::string_view rest = text.substr(colon + 1);
    return rest.starts_with("//") && rest.size() > 2 && rest.find_first_of("/?#", 2) != 2;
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
    std::string host =
        hasAuthority(terminated) ? part(handle.get(), CURLUPART_HOST).value_or("") : "";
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
    if (lower.empty() || lower.find('\0') != std::string::npos)
        return false;
    if (lower == "localhost")
        return true;
    // A multicast-DNS name: every label present, no trailing dot (which would send it to DNS).
    if (lower.ends_with(".local"))
        return lower.front() != '.' && lower.find("..") == std::string::npos;
    // An address only as the system reads one: no trailing dot, empty label, short form or
    // leading zero, all of which resolvers and URL parsers read differently.
    in6_addr v6{};
    if (inet_pton(AF_INET6, lower.c_str(), &v6) == 1)
        return IN6_IS_ADDR_LOOPBACK(&v6);
    in_addr v4{};
    if (inet_pton(AF_INET, lower.c_str(), &v4) != 1)
        return false;
    const std::uint32_t address = ntohl(v4.s_addr);
    const unsigned a = address >> 24;
    const unsigned b = (address >> 16) & 0xFF;
    return a == 10 || a == 127 || (a == 169 && b == 254) || (a == 172 && b >= 16 && b <= 31) ||
           (a == 192 && b == 168);
}

} // namespace quotrix
