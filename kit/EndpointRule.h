#pragma once

#include "kit/URL.h"

#include <optional>
#include <string>
#include <string_view>

// Which addresses a usage request may reach: HTTPS to any host, plain HTTP only to a host on
// the user's own network, so that a credential never crosses the internet in the clear.
namespace quotrix {

bool isAllowedEndpoint(const ParsedURL& url);
// The text parsed with `parseURL`; text that does not parse is not allowed.
bool isAllowedEndpoint(std::string_view urlText);

// "localhost", the IPv6 loopback, names of non-empty labels ending in ".local", and the private,
// loopback and link-local IPv4 ranges (10/8, 127/8, 169.254/16, 172.16/12, 192.168/16), in any
// letter case. An address counts only in the form inet_pton reads: no trailing dot, empty label,
// short form or leading zero.
bool isLocalNetworkHost(std::string_view host);

} // namespace quotrix
