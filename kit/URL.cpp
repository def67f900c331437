#include "kit/URL.h"

#include "kit/CurlHandles.h"
#include "kit/UnicodeText.h"

#include <algorithm>
#include <cctype>

namespace quotrix {
namespace {

std::optional<std::string> part(const Curl::Library& curl, CURLU* handle, CURLUPart which,
                                unsigned int flags = 0) {
    char* raw = nullptr;
    if (curl.url_get(handle, which, &raw, flags) != CURLUE_OK || raw == nullptr)
        return std::nullopt;
    const Curl::Text owned(raw);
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

// What curl reads in the text: the scheme lower-cased, the host as curl hands it over (an IPv6
// literal in brackets; empty when curl finds none) and the port with the scheme's default
// written out (empty when curl knows none).
struct Parts {
    std::string scheme;
    std::string host;
    std::string port;
    bool hasUser = false;
};

std::optional<Parts> read(std::string_view text) {
    const Curl::Library* curl = Curl::library();
    if (text.find('\0') != std::string_view::npos || curl == nullptr)
        return std::nullopt;
    const Curl::URLHandle handle(curl->url());
    if (!handle)
        return std::nullopt;
    const std::string terminated(text);
    // Unknown schemes still parse, so that the rules (not the parser) refuse them.
    if (curl->url_set(handle.get(), CURLUPART_URL, terminated.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
        CURLUE_OK)
        return std::nullopt;
    auto scheme = part(*curl, handle.get(), CURLUPART_SCHEME);
    if (!scheme)
        return std::nullopt;
    return Parts{UnicodeText::asciiLowerCased(*scheme),
                 part(*curl, handle.get(), CURLUPART_HOST).value_or(""),
                 part(*curl, handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT).value_or(""),
                 part(*curl, handle.get(), CURLUPART_USER).has_value()};
}

} // namespace

std::optional<ParsedURL> parseURL(std::string_view text) {
    std::optional<Parts> parts = read(text);
    if (!parts)
        return std::nullopt;
    std::string host = hasAuthority(text) ? std::move(parts->host) : "";
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    return ParsedURL{std::move(parts->scheme), std::move(host)};
}

std::optional<std::string> webScheme(std::string_view url) {
    const std::optional<Parts> parts = read(url);
    if (!parts || parts->host.empty() || (parts->scheme != "http" && parts->scheme != "https"))
        return std::nullopt;
    return parts->scheme;
}

std::optional<std::string> originOf(std::string_view url) {
    const std::optional<Parts> parts = read(url);
    if (!parts || parts->host.empty() || parts->port.empty())
        return std::nullopt;
    return parts->scheme + "://" + UnicodeText::asciiLowerCased(parts->host) + ":" + parts->port;
}

std::optional<std::string> plainHTTPSHost(std::string_view url) {
    const std::optional<Parts> parts = read(url);
    if (!parts || !hasAuthority(url) || parts->scheme != "https" || parts->port != "443" ||
        parts->hasUser || parts->host.empty())
        return std::nullopt;
    return UnicodeText::asciiLowerCased(parts->host);
}

bool isLoopbackURL(std::string_view url) {
    const std::optional<Parts> parts = read(url);
    if (!parts)
        return false;
    const std::string name = UnicodeText::asciiLowerCased(parts->host);
    const bool dottedNumbers =
        !name.empty() && std::all_of(name.begin(), name.end(),
                                     [](unsigned char c) { return std::isdigit(c) || c == '.'; });
    return name == "localhost" || name == "[::1]" || (dottedNumbers && name.starts_with("127."));
}

bool isSafeRedirect(std::string_view from, std::string_view to) {
    const std::optional<std::string> target = webScheme(to);
    return target && !(webScheme(from) == "https" && target == "http");
}

} // namespace quotrix
