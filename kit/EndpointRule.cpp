#include "kit/EndpointRule.h"

#include "kit/UnicodeText.h"

#include <arpa/inet.h>
#include <cstdint>

namespace quotrix {

bool isAllowedEndpoint(const ParsedURL& url) {
    const std::string scheme = UnicodeText::asciiLowerCased(url.scheme);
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
    const std::string lower = UnicodeText::asciiLowerCased(host);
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
