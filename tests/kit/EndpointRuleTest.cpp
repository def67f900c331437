/*
 * Checks the rule that decides where requests may go: HTTPS to any host, plain HTTP only to a
 * local one, and no other scheme. The tests cover its three layers, which are the whole decision
 * on URL text, the parser that yields scheme and host, and the test for a local host. The last two
 * also run alone, because the parser hands on the host without brackets or port and the host test
 * relies on that.
 */
#include "kit/EndpointRule.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace quotrix;

namespace {

TEST(EndpointRule, AllowedEndpoints) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"http://192.168.1.20/usage", true},
        {"http://printer.local:8080/x", true},
        {"http://localhost/", true},
        {"http://[::1]:9000/usage", true},
        {"http://127.0.0.1:8080", true},
        {"HTTP://LOCALHOST/path", true},
        {"Http://Printer.LOCAL", true},
        {"http://203.0.113.5/usage", false},
        {"http://10.1.2.3.corp/", false},
        {"http://example.com/", false},
        {"http://[2001:db8::1]/", false},
        {"http://localhost.example.com/", false},
        {"https://203.0.113.5/usage", true},
        {"https://api.anthropic.com/api/oauth/usage", true},
        {"HTTPS://EXAMPLE.COM", true},
        {"ftp://localhost/file", false},
        {"file:///etc/passwd", false},
        {"ws://localhost/", false},
        {"localhost/usage", false},
        {"//localhost/usage", false},
        {"", false},
        {"not a url", false},
        {"http://", false},
        {std::string("http://localhost\0.evil.com/", 27), false},
        // Hosts a resolver, not the address parser, would look up.
        {"http://127.0.0.1./x", false},
        {"http://10..0.0.1/x", false},
        {"http://10.088.4.8/x", false},
        {"http://printer.local./x", false},
        {"http://localhost./x", false},
        // curl reads these as addresses (octal 012 is 10) and connects to what it read, which
        // is the host judged.
        {"http://0x7f.1/x", true},
        {"http://012.1.2.3/x", true},
        {"http://0300.0250.1.1/x", true},
    };
    for (const auto& [url, allowed] : cases)
        EXPECT_EQ(isAllowedEndpoint(url), allowed) << url;
}

TEST(EndpointRule, ParsedURLParts) {
    // The scheme comes back in lower case and an IPv6 host without its brackets, while the port
    // and path are dropped. A host name keeps its case, so later comparisons have to ignore it.
    EXPECT_EQ(parseURL("HTTP://[::1]:80/x"), (ParsedURL{"http", "::1"}));
    EXPECT_EQ(parseURL("https://Example.com/a?b#c"), (ParsedURL{"https", "Example.com"}));
    EXPECT_EQ(parseURL("no scheme"), std::nullopt);
    // No authority after the scheme, so no host, whatever curl makes of the path.
    EXPECT_EQ(parseURL("http:///path"), (ParsedURL{"http", ""}));
    EXPECT_EQ(parseURL("https:///collector/x"), (ParsedURL{"https", ""}));
    EXPECT_EQ(parseURL("http:/192.168.1.20/x"), (ParsedURL{"http", ""}));
    // A host-less URL is allowed over HTTPS only; plain HTTP needs a local host.
    EXPECT_TRUE(isAllowedEndpoint(ParsedURL{"https", ""}));
    EXPECT_FALSE(isAllowedEndpoint(ParsedURL{"http", ""}));
    // A local host does not make up for a missing scheme.
    EXPECT_FALSE(isAllowedEndpoint(ParsedURL{"", "localhost"}));
}

TEST(EndpointRule, LocalNetworkHosts) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"localhost", true},
        {"LocalHost", true},
        {"::1", true},
        {"printer.local", true},
        {".local", false},
        {"10.0.0.1", true},
        {"127.0.0.1", true},
        {"169.254.1.1", true},
        {"172.16.0.1", true},
        {"172.31.255.255", true},
        {"192.168.0.1", true},
        {"192.168..0.1", false},
        {"172.15.0.1", false},
        {"172.32.0.1", false},
        {"169.253.1.1", false},
        {"192.169.0.1", false},
        {"10.0.0.256", false},
        {"10.0.0", false},
        {"10.0.0.1.2", false},
        {"10.1.2.3.corp", false},
        {"10.0.0.-1", false},
        {"10.0.0.+1", false},
        {"8.8.8.8", false},
        {"fe80::1", false},
        {"::ffff:127.0.0.1", false},
        {"local", false},
        {"", false},
        // Only what inet_pton reads as an address is one; names never count.
        {"127.0.0.1.", false},
        {"10..0.0.1", false},
        {"10.088.4.8", false},
        {"010.0.0.1", false},
        {"10.0.1", false},
        {"0x0a.0.0.1", false},
        {"2130706433", false},
        {"printer.local.", false},
        {"a..local", false},
        {"localhost.", false},
        {"0:0:0:0:0:0:0:1", true},
        {"[::1]", false},
        {std::string("10.0.0.1\0x", 10), false},
    };
    for (const auto& [host, local] : cases)
        EXPECT_EQ(isLocalNetworkHost(host), local) << host;
}

} // namespace
