// The endpoint rule against an independent reading. Input: a URL text; its first line is also
// judged as a bare host. Properties: the rule parses the URL's host as curl does (none without
// "//" and an authority after the scheme); a host counts as an address exactly when inet_pton
// reads it; plain HTTP is allowed only to "localhost", a ".local" name of non-empty labels, the
// IPv6 loopback, or an IPv4 address in the private, loopback or link-local ranges; HTTPS always;
// nothing else.
#include "fuzz/FuzzSupport.h"
#include "kit/EndpointRule.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <curl/curl.h>
#include <string>

using namespace quotrix;
using tandrel::fuzz::require;

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// The reference reading of a host, written apart from the rule.
bool referenceLocal(std::string_view host) {
    const std::string name = lower(host);
    if (name.empty() || name.find('\0') != std::string::npos)
        return false;
    if (name == "localhost")
        return true;
    if (name.size() > 6 && name.ends_with(".local")) {
        // Every label between dots is non-empty.
        std::size_t start = 0;
        for (;;) {
            const std::size_t dot = name.find('.', start);
            if (dot == start)
                return false;
            if (dot == std::string::npos)
                return true;
            start = dot + 1;
        }
    }
    unsigned char v6[16];
    if (inet_pton(AF_INET6, name.c_str(), v6) == 1) {
        for (int i = 0; i < 15; ++i)
            if (v6[i] != 0)
                return false;
        return v6[15] == 1;
    }
    unsigned char v4[4];
    if (inet_pton(AF_INET, name.c_str(), v4) != 1)
        return false;
    return v4[0] == 10 || v4[0] == 127 || (v4[0] == 169 && v4[1] == 254) ||
           (v4[0] == 172 && (v4[1] & 0xF0) == 16) || (v4[0] == 192 && v4[1] == 168);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = tandrel::fuzz::text(data, size);
    const std::string_view firstLine = tandrel::fuzz::firstLine(input).first;
    require(isLocalNetworkHost(firstLine) == referenceLocal(firstLine),
            "a host is local exactly as the reference reads it");

    const std::optional<ParsedURL> parsed = parseURL(input);
    const bool allowed = isAllowedEndpoint(input);
    if (!parsed) {
        require(!allowed, "a URL that does not parse is never allowed");
        return 0;
    }
    // curl's own reading of the same text: the host the transport would connect to.
    CURLU* url = curl_url();
    const std::string terminated(input);
    if (terminated.size() == std::char_traits<char>::length(terminated.c_str()) &&
        curl_url_set(url, CURLUPART_URL, terminated.c_str(), CURLU_NON_SUPPORT_SCHEME) ==
            CURLUE_OK) {
        char* host = nullptr;
        std::string curlHost;
        if (curl_url_get(url, CURLUPART_HOST, &host, 0) == CURLUE_OK && host != nullptr)
            curlHost = host;
        curl_free(host);
        if (curlHost.size() >= 2 && curlHost.front() == '[' && curlHost.back() == ']')
            curlHost = curlHost.substr(1, curlHost.size() - 2);
        // A text without "//" and an authority after its scheme has no host, whatever curl
        // makes of the path.
        const std::size_t colon = input.find(':');
        const std::string_view rest =
            colon == std::string_view::npos ? std::string_view() : input.substr(colon + 1);
        const bool authority = rest.size() > 2 && rest.starts_with("//") && rest[2] != '/' &&
                               rest[2] != '?' && rest[2] != '#';
        require(parsed->host == (authority ? curlHost : std::string()),
                "the rule judges the host curl connects to, or none without an authority");
    }
    curl_url_cleanup(url);
    const std::string scheme = lower(parsed->scheme);
    const bool expected = scheme == "https" || (scheme == "http" && referenceLocal(parsed->host));
    require(allowed == expected, "allowed exactly for HTTPS or plain HTTP to a local host");
    return 0;
}
