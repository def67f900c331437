#pragma once

#include <optional>
#include <string>
#include <string_view>

// The one reading of URL text in this library (libcurl's, as the transport sends), and what the
// endpoint rule and the transport ask of it. Text with a NUL byte is never a URL.
namespace quotrix {

// The parts of an absolute URL the endpoint rule looks at. `scheme` is lower case; `host` is as
// the URL parser hands it over (an IPv6 literal without its brackets), empty when the URL has
// none (no "//" and authority after the scheme, as in "http:///x" or "http:/10.0.0.1/x").
struct ParsedURL {
    std::string scheme;
    std::string host;

    friend bool operator==(const ParsedURL&, const ParsedURL&) = default;
};

// Parses an absolute URL (with a scheme); no value when it does not parse.
std::optional<ParsedURL> parseURL(std::string_view text);

// The lower-case scheme of an http or https URL with a host; nothing for anything else.
std::optional<std::string> webScheme(std::string_view url);

// "scheme://host:port", lower-cased, with the scheme's default port written out; nothing when
// the URL lacks one of them. Never carries a path, query or user part.
std::optional<std::string> originOf(std::string_view url);

// The lower-case host of an https URL at the usual port and without a user part, as a link
// handed to a browser is checked; nothing for any other URL.
std::optional<std::string> plainHTTPSHost(std::string_view url);

// Whether the URL's host is "localhost", "[::1]" or a dotted 127.x address.
bool isLoopbackURL(std::string_view url);

// A redirect any request may follow: to an http or https URL, and not down from https to http.
bool isSafeRedirect(std::string_view from, std::string_view to);

} // namespace quotrix
