#include "kit/URL.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace quotrix {
namespace {

using namespace std::string_view_literals;

TEST(URL, WebSchemeAndOrigin) {
    struct Row {
        const char* name;
        std::string_view url;
        std::optional<std::string> scheme;
        std::optional<std::string> origin;
    };
    const Row rows[] = {
        {.name = "default https port written out",
         .url = "HTTPS://API.Example.com/v1?q=1",
         .scheme = "https",
         .origin = "https://api.example.com:443"},
        {.name = "explicit port",
         .url = "http://10.0.0.2:8080/usage",
         .scheme = "http",
         .origin = "http://10.0.0.2:8080"},
        {.name = "user part left out",
         .url = "https://user:pass@host.example/",
         .scheme = "https",
         .origin = "https://host.example:443"},
        {.name = "IPv6 literal keeps its brackets",
         .url = "http://[::1]:9/",
         .scheme = "http",
         .origin = "http://[::1]:9"},
        {.name = "other scheme has no web scheme",
         .url = "ftp://files.example:21/x",
         .scheme = std::nullopt,
         .origin = "ftp://files.example:21"},
        {.name = "unknown scheme",
         .url = "widget://x/y",
         .scheme = std::nullopt,
         .origin = std::nullopt},
        {.name = "relative", .url = "/v1/usage", .scheme = std::nullopt, .origin = std::nullopt},
        {.name = "NUL byte",
         .url = "https://a.example\0.b.example/"sv,
         .scheme = std::nullopt,
         .origin = std::nullopt},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(webScheme(row.url), row.scheme) << row.name;
        EXPECT_EQ(originOf(row.url), row.origin) << row.name;
    }
}

TEST(URL, LoopbackHosts) {
    struct Row {
        const char* url;
        bool loopback;
    };
    const Row rows[] = {
        {"http://localhost:8080/", true},
        {"https://LOCALHOST/", true},
        {"http://[::1]:1/", true},
        {"http://127.0.0.1/", true},
        {"http://127.255.0.9:5/", true},
        {"http://127.evil.example/", false},
        {"http://10.0.0.1/", false},
        {"http://[2001:db8::1]/", false},
        {"https://api.anthropic.com/", false},
        {"not a url", false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(isLoopbackURL(row.url), row.loopback) << row.url;
}

TEST(URL, RedirectsThatAnyRequestMayFollow) {
    struct Row {
        const char* name;
        const char* from;
        const char* to;
        bool safe;
    };
    const Row rows[] = {
        {"https to https", "https://a.example/", "https://b.example/", true},
        {"http to https", "http://a.example/", "https://a.example/", true},
        {"http to http", "http://a.example/", "http://a.example/x", true},
        {"https down to http", "https://a.example/", "http://a.example/", false},
        {"to another scheme", "https://a.example/", "ftp://a.example/", false},
        {"to a relative text", "https://a.example/", "/x", false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(isSafeRedirect(row.from, row.to), row.safe) << row.name;
}

// A link for a browser names its host plainly: https, the usual port, no user part.
TEST(URL, PlainHTTPSHost) {
    struct Row {
        const char* url;
        std::optional<std::string> host;
    };
    const Row rows[] = {
        {"https://Claude.AI/oauth?x=1", "claude.ai"},
        {"https://claude.ai:443/oauth", "claude.ai"},
        {"https://claude.ai:8443/oauth", std::nullopt},
        {"https://user@claude.ai/oauth", std::nullopt},
        {"https://user:pw@claude.ai/", std::nullopt},
        {"http://claude.ai/", std::nullopt},
        {"https:///claude.ai", std::nullopt},
        {"claude.ai/oauth", std::nullopt},
    };
    for (const Row& row : rows)
        EXPECT_EQ(plainHTTPSHost(row.url), row.host) << row.url;
}

} // namespace
} // namespace quotrix
