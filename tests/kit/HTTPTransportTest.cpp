/*
 * Runs the libcurl transport against scripted servers on loopback and checks both ends: the result
 * the caller gets and the requests the servers recorded. A test queues its replies first, then
 * sends, then inspects. Any HTTP status counts as success at this level; an error means that no
 * acceptable response arrived, and its value says why. Much of the checking is about what must not
 * be sent, such as headers libcurl adds by itself or a credential that follows a redirect
 * elsewhere, so an empty list of recorded requests is often the point.
 */
#include "kit/HTTPTransport.h"

#include "tests/support/ScopedEnv.h"
#include "tests/support/TestSupport.h"
#include "tests/support/http/LoopbackHTTPServer.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <iostream>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace quotrix {
namespace {

using tandrel::test::PrintTo;

using namespace std::chrono_literals;
using tandrel::test::LoopbackHTTPServer;
using tandrel::test::ScriptedReply;
using tandrel::test::TLSIdentity;

// Each call gets its own session with default options, so no connection or setting carries over
// from an earlier request. The default token has no stop source and can never cancel.
HTTPResult send(const HTTPRequest& request, std::stop_token cancel = {}) {
    CurlHTTPSession session;
    return session.send(request, cancel);
}

// Ten seconds is ample on loopback and keeps a hung exchange from blocking the run; tests about
// timing set their own value.
HTTPRequest get(std::string url) {
    HTTPRequest request;
    request.url = std::move(url);
    request.timeoutSeconds = 10;
    return request;
}

// Works on a copy. Header order is not part of what these tests promise, so both sides are sorted
// before they are compared.
std::vector<std::string> sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

TEST(HTTPTransport, SendsExactlyTheCallersHeadersOnAGet) {
    LoopbackHTTPServer server;
    // The reply has to be queued before the request goes out, since send blocks until the exchange
    // is over.
    server.enqueue(ScriptedReply::json(200, R"({"ok":true})"));
    HTTPRequest request = get(server.baseURL() + "/api/usage?day=1");
    request.headers = {{"Authorization", "Bearer abc"}, {"anthropic-beta", "oauth-2025-04-20"}};

    const HTTPResult result = send(request);

    // Stops the test here on failure, because the value read next exists only on success.
    ASSERT_TRUE(result.ok()) << describe(result.error());
    EXPECT_EQ(result.value(), (HTTPResponse{200, R"({"ok":true})"}));
    ASSERT_EQ(server.requests().size(), 1u);
    const auto seen = server.requests()[0];
    EXPECT_EQ(seen.method, "GET");
    EXPECT_EQ(seen.target, "/api/usage?day=1");
    // The recorded names are in lower case. Host is the only addition; the Accept header that
    // libcurl sends by default must be missing.
    EXPECT_EQ(sorted(seen.headerNames()),
              (std::vector<std::string>{"anthropic-beta", "authorization", "host"}));
    EXPECT_EQ(seen.header("Authorization"), "Bearer abc");
}

TEST(HTTPTransport, LargePostCarriesItsBodyWithoutExpectOrAddedContentType) {
    LoopbackHTTPServer server;
    server.enqueue(ScriptedReply::json(200, "{}"));
    HTTPRequest request = get(server.baseURL() + "/token");
    request.method = "POST";
    // Two mebibytes is large enough for libcurl to announce the body with an Expect header and
    // wait for the server's go-ahead, unless that is switched off.
    request.body = std::string(2 * 1024 * 1024, 'x');
    request.headers = {{"User-Agent", "QuotrixWidget/1.0"}};

    const HTTPResult result = send(request);

    ASSERT_TRUE(result.ok()) << describe(result.error());
    const auto seen = server.requests().at(0);
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.body, *request.body);
    // Content-Length is needed to frame the body. The form content type that libcurl gives a POST
    // by default must not appear, as the caller named none.
    EXPECT_EQ(sorted(seen.headerNames()),
              (std::vector<std::string>{"content-length", "host", "user-agent"}));
}

TEST(HTTPTransport, CallersAcceptAndContentTypeAreSentAsGiven) {
    LoopbackHTTPServer server;
    server.enqueue(ScriptedReply::json(200, "{}"));
    HTTPRequest request = get(server.baseURL() + "/token");
    request.method = "POST";
    request.body = R"({"a":1})";
    // These are two headers that the transport otherwise keeps out, so this shows that suppressing
    // the defaults does not remove the caller's own.
    request.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};

    ASSERT_TRUE(send(request).ok());
    const auto seen = server.requests().at(0);
    // The lookup ignores case: the header was set as Content-Type.
    EXPECT_EQ(seen.header("content-type"), "application/json");
    EXPECT_EQ(seen.header("accept"), "application/json");
    EXPECT_EQ(seen.body, R"({"a":1})");
}

// One request and what each hop must show. A body without a value means that none was set, which
// for a POST still has to produce a Content-Length of 0.
struct HeaderCase {
    std::string name;
    std::string method;
    std::optional<std::string> body;
    std::optional<int> redirect; // the first hop answers with this status, same origin
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<std::string> names;                          // lower case, every hop
    std::vector<std::pair<std::string, std::string>> values; // as the server reads them
};

class HeadersAsSet : public ::testing::TestWithParam<HeaderCase> {};

// Every hop carries the caller's headers and nothing of libcurl's choosing: no form content
// type on a POST without a body, and a header of blanks only is sent, with its empty value.
TEST_P(HeadersAsSet, EveryHopCarriesTheCallersHeadersOnly) {
    const HeaderCase& c = GetParam();
    LoopbackHTTPServer server;
    // The redirect must be queued ahead of the final reply, since the replies are used in order
    // and the first hop takes the first one.
    if (c.redirect)
        server.enqueue(ScriptedReply::redirect(*c.redirect, server.baseURL() + "/again"));
    server.enqueue(ScriptedReply::json(200, "{}"));
    HTTPRequest request = get(server.baseURL() + "/token");
    request.method = c.method;
    request.body = c.body;
    request.headers = c.headers;

    const HTTPResult result = send(request);

    ASSERT_TRUE(result.ok()) << describe(result.error());
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), c.redirect ? 2u : 1u);
    // Checking each hop matters because libcurl builds the request again after a redirect and
    // could bring its default headers back.
    for (const auto& hop : seen) {
        EXPECT_EQ(hop.method, c.method) << hop.target;
        EXPECT_EQ(sorted(hop.headerNames()), sorted(c.names)) << hop.target;
        // The value checks come on top of the name checks; rows without values rely on the names
        // alone.
        for (const auto& [name, value] : c.values)
            EXPECT_EQ(hop.header(name), value) << hop.target << " " << name;
    }
}

// The 307 and 308 rows repeat a POST, with and without a body, since both statuses keep the
// method. The blank rows use spaces, a tab and nothing at all: libcurl reads a header with nothing
// after the colon as a request to remove it, so such a header needs special treatment to be sent.
INSTANTIATE_TEST_SUITE_P(
    HTTPTransport, HeadersAsSet,
    ::testing::Values(HeaderCase{.name = "PostWithoutBody",
                                 .method = "POST",
                                 .body = std::nullopt,
                                 .redirect = std::nullopt,
                                 .headers = {},
                                 .names = {"content-length", "host"},
                                 .values = {{"Content-Length", "0"}}},
                      HeaderCase{.name = "PostWithoutBodyAfter307",
                                 .method = "POST",
                                 .body = std::nullopt,
                                 .redirect = 307,
                                 .headers = {{"User-Agent", "QuotrixWidget/1.0"}},
                                 .names = {"content-length", "host", "user-agent"},
                                 .values = {}},
                      HeaderCase{.name = "PostWithoutBodyAfter308",
                                 .method = "POST",
                                 .body = std::nullopt,
                                 .redirect = 308,
                                 .headers = {},
                                 .names = {"content-length", "host"},
                                 .values = {}},
                      HeaderCase{.name = "PostWithBodyAfter307",
                                 .method = "POST",
                                 .body = "a=1",
                                 .redirect = 307,
                                 .headers = {},
                                 .names = {"content-length", "host"},
                                 .values = {}},
                      HeaderCase{.name = "BlankValuesOnAGet",
                                 .method = "GET",
                                 .body = std::nullopt,
                                 .redirect = std::nullopt,
                                 .headers = {{"X-Spaces", "   "}, {"X-Tab", "\t"}, {"X-Empty", ""}},
                                 .names = {"host", "x-spaces", "x-tab", "x-empty"},
                                 .values = {{"X-Spaces", ""}, {"X-Tab", ""}, {"X-Empty", ""}}},
                      HeaderCase{
                          .name = "BlankValueOnAPostAndAContentTypeOfTheCallers",
                          .method = "POST",
                          .body = "{}",
                          .redirect = std::nullopt,
                          .headers = {{"Content-Type", "application/json"}, {"X-Blank", " \t "}},
                          .names = {"content-length", "content-type", "host", "x-blank"},
                          .values = {{"Content-Type", "application/json"}, {"X-Blank", ""}}}),
    tandrel::test::RowName());

// A status such as 401 or 503 is an answer, not a transport error, so the caller gets both the
// code and the body and can tell a rejected login from an outage.
TEST(HTTPTransport, ErrorStatusesArriveAsResponses) {
    for (int status : {400, 401, 403, 429, 500, 503}) {
        LoopbackHTTPServer server;
        server.enqueue(ScriptedReply::json(status, R"({"error":"x"})"));
        const HTTPResult result = send(get(server.baseURL() + "/"));
        ASSERT_TRUE(result.ok()) << status;
        EXPECT_EQ(result.value(), (HTTPResponse{status, R"({"error":"x"})"}));
    }
}

TEST(HTTPTransport, ReplyThatIsNotHTTPHasStatusZero) {
    // Without a status line there is no code to report, so the status is 0, and the line that was
    // sent arrives untouched as the body.
    LoopbackHTTPServer server;
    server.enqueue(ScriptedReply::raw("this is not http\n"));
    const HTTPResult result = send(get(server.baseURL() + "/"));
    ASSERT_TRUE(result.ok()) << describe(result.error());
    EXPECT_EQ(result.value().status, 0);
    EXPECT_EQ(result.value().body, "this is not http\n");
}

// One redirect status with the method it starts from, the method the second request must use, and
// whether the body goes along.
struct RedirectCase {
    const char* name;
    int status;
    const char* method;
    const char* followedMethod;
    bool keepsBody;
};

class HTTPRedirect : public ::testing::TestWithParam<RedirectCase> {};

TEST_P(HTTPRedirect, IsFollowedAndOnlyTheFinalResponseIsSeen) {
    const RedirectCase& row = GetParam();
    LoopbackHTTPServer server;
    // The first reply sends the client on and the second one answers it there. The query in the
    // target must survive, as the check on the second request shows.
    server.enqueue(ScriptedReply::redirect(row.status, server.baseURL() + "/final?x=1"));
    server.enqueue(ScriptedReply::json(200, R"({"final":true})"));
    HTTPRequest request = get(server.baseURL() + "/first");
    request.method = row.method;
    // Only a POST gets a body, so the GET rows expect an empty one on the second hop in any case.
    if (request.method == "POST")
        request.body = "payload";
    request.headers = {{"X-Key", "k"}};

    const HTTPResult result = send(request);

    ASSERT_TRUE(result.ok()) << describe(result.error());
    EXPECT_EQ(result.value(), (HTTPResponse{200, R"({"final":true})"}));
    const auto seen = server.requests();
    // Two requests must have been recorded before the second is examined by index.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].target, "/final?x=1");
    EXPECT_EQ(seen[1].method, row.followedMethod);
    // A POST that turns into a GET must drop its body; 307 and 308 have to send it again in full.
    EXPECT_EQ(seen[1].body, row.keepsBody ? "payload" : "");
    EXPECT_EQ(seen[1].header("X-Key"), "k");
}

// For a POST, 302 and 303 switch to GET without the body, while 307 and 308 repeat it unchanged. A
// GET stays a GET in both rows that start with one.
INSTANTIATE_TEST_SUITE_P(Rows, HTTPRedirect,
                         ::testing::Values(RedirectCase{.name = "Get302",
                                                        .status = 302,
                                                        .method = "GET",
                                                        .followedMethod = "GET",
                                                        .keepsBody = false},
                                           RedirectCase{.name = "Get301",
                                                        .status = 301,
                                                        .method = "GET",
                                                        .followedMethod = "GET",
                                                        .keepsBody = false},
                                           RedirectCase{.name = "Post302",
                                                        .status = 302,
                                                        .method = "POST",
                                                        .followedMethod = "GET",
                                                        .keepsBody = false},
                                           RedirectCase{.name = "Post303",
                                                        .status = 303,
                                                        .method = "POST",
                                                        .followedMethod = "GET",
                                                        .keepsBody = false},
                                           RedirectCase{.name = "Post307",
                                                        .status = 307,
                                                        .method = "POST",
                                                        .followedMethod = "POST",
                                                        .keepsBody = true},
                                           RedirectCase{.name = "Post308",
                                                        .status = 308,
                                                        .method = "POST",
                                                        .followedMethod = "POST",
                                                        .keepsBody = true}),
                         tandrel::test::RowName());

TEST(HTTPTransport, RedirectTheRequestRefusesIsNotFollowed) {
    LoopbackHTTPServer origin;
    LoopbackHTTPServer elsewhere;
    origin.enqueue(ScriptedReply::redirect(302, elsewhere.baseURL() + "/stolen"));
    HTTPRequest request = get(origin.baseURL() + "/");
    // The request's own check receives the full target URL. Comparing from position 0 makes this a
    // prefix test, so only addresses that begin with the first server's base URL pass.
    request.mayFollowRedirect = [&](std::string_view url) {
        return url.rfind(origin.baseURL(), 0) == 0;
    };

    const HTTPResult result = send(request);

    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), TransportError::redirectRefused);
    // The refusal has to come before any contact, not after a reply has been thrown away.
    EXPECT_TRUE(elsewhere.requests().empty());
}

TEST(HTTPTransport, EndlessRedirectsEndAsAnError) {
    LoopbackHTTPServer server;
    // A handler instead of a queue, because the number of requests is what is being measured and a
    // queue would run out. It reads the server's address on each call.
    server.setHandler(
        [&](const auto&) { return ScriptedReply::redirect(302, server.baseURL() + "/again"); });
    const HTTPResult result = send(get(server.baseURL() + "/"));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), TransportError::redirectRefused);
    // The first request plus 16 followed redirects; the next redirect is refused, and with the
    // same error as a forbidden target.
    EXPECT_EQ(server.requests().size(), 17u);
}

TEST(HTTPTransport, SilentServerEndsInATimeOut) {
    LoopbackHTTPServer server;
    server.enqueue(ScriptedReply::silent());
    HTTPRequest request = get(server.baseURL() + "/");
    // Fractions of a second must count: cut down to whole seconds, 0.3 would become 0, which
    // libcurl takes as no limit.
    request.timeoutSeconds = 0.3;
    const HTTPResult result = send(request);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), TransportError::timedOut);
}

TEST(HTTPTransport, CancellationEndsATransferInFlight) {
    LoopbackHTTPServer server;
    server.enqueue(ScriptedReply::silent());
    std::stop_source cancel;
    std::chrono::steady_clock::time_point cancelledAt;
    // Cancels from a second thread, because send blocks this one. Waiting until the server has
    // seen the request, and then a little longer, makes sure the transfer is under way and not
    // still connecting.
    std::thread canceller([&] {
        ASSERT_TRUE(server.waitForRequests(1, 10s));
        std::this_thread::sleep_for(200ms);
        // The time is taken before the stop request, so the printed delay covers the whole
        // reaction.
        cancelledAt = std::chrono::steady_clock::now();
        cancel.request_stop();
    });
    HTTPRequest request = get(server.baseURL() + "/");
    // Far above the 30 seconds allowed below, so a return caused by the time-out cannot pass for a
    // cancellation.
    request.timeoutSeconds = 60;
    const auto startedAt = std::chrono::steady_clock::now();
    const HTTPResult result = send(request, cancel.get_token());
    const auto returnedAt = std::chrono::steady_clock::now();
    // Joining first makes it sound to read cancelledAt, which the other thread wrote.
    canceller.join();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), TransportError::cancelled);
    EXPECT_LT(returnedAt - startedAt, 30s) << "ended by the cancellation, not the time-out";
    // The delay is only printed and not checked, since it varies with the load on the machine.
    std::cout << "cancel-to-return: "
              << std::chrono::duration<double, std::milli>(returnedAt - cancelledAt).count()
              << " ms\n";
}

TEST(HTTPTransport, AlreadyCancelledRequestIsNeverSent) {
    LoopbackHTTPServer server;
    std::stop_source cancel;
    // The stop comes before send is called, so the token has to be checked before any connection
    // is opened. No reply is queued because none should be needed.
    cancel.request_stop();
    const HTTPResult result = send(get(server.baseURL() + "/"), cancel.get_token());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), TransportError::cancelled);
    EXPECT_TRUE(server.requests().empty());
}

TEST(HTTPTransport, ClosedPortCannotConnect) {
    // Finds a port with nobody listening: port 0 in the zeroed address lets the system choose one,
    // getsockname reads it back, and closing the socket gives it up. The socket never listens, so
    // a connection there is refused.
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(probe);
    // The port is held in network byte order and has to be converted before it goes into the URL.
    const HTTPResult result =
        send(get("http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/"));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), TransportError::cannotConnect);
}

TEST(HTTPTransport, MalformedRequestsAreRefusedBeforeSending) {
    LoopbackHTTPServer server;
    // The URL is valid here, so the header alone must cause the refusal. Sent as it is, the line
    // break in the value would start a second header called Evil.
    HTTPRequest badHeader = get(server.baseURL() + "/");
    badHeader.headers = {{"X-Injected", "a\r\nEvil: 1"}};
    HTTPRequest badName = get(server.baseURL() + "/");
    // A space is not allowed in a header name.
    badName.headers = {{"Bad Name", "v"}};
    // Three bad URLs (no scheme, a scheme other than HTTP, no host) and the two bad headers must
    // give the same error, which sets a faulty request apart from a network failure.
    for (const HTTPRequest& request : {get("not a url"), get("ftp://127.0.0.1/file"),
                                       get("/relative/path"), badHeader, badName}) {
        const HTTPResult result = send(request);
        ASSERT_FALSE(result.ok()) << request.url;
        EXPECT_EQ(result.error(), TransportError::invalidRequest) << request.url;
    }
    EXPECT_TRUE(server.requests().empty());
}

// Gives each test a fresh self-signed identity and an HTTPS server that uses it. The identity is
// declared first because members are initialized in order and the server is built from it.
class HTTPTransportTLS : public ::testing::Test {
protected:
    TLSIdentity identity = TLSIdentity::selfSigned();
    LoopbackHTTPServer server{identity};
    tandrel::test::TemporaryDirectory folder;
};

TEST_F(HTTPTransportTLS, UntrustedCertificateIsRefused) {
    // The helper's default session knows nothing of the generated certificate, so the handshake
    // fails and no request, with its headers, is ever sent.
    const HTTPResult result = send(get(server.baseURL() + "/"));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), TransportError::tlsFailure);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(HTTPTransportTLS, CertificateFromTheTrustedCAFileIsAccepted) {
    const auto caFile = folder.path() / "ca.pem";
    // A self-signed certificate is its own issuer, so writing it out as the list of trusted
    // authorities is enough for the server to be accepted.
    tandrel::test::writeFile(caFile, identity.certificatePEM);
    server.enqueue(ScriptedReply::json(200, R"({"secure":true})"));
    // The session is built here and not by the helper, which has no way to pass options.
    CurlHTTPSession session(CurlHTTPSession::Options{caFile.string()});

    const HTTPResult result = session.send(get(server.baseURL() + "/usage"), {});

    ASSERT_TRUE(result.ok()) << describe(result.error());
    EXPECT_EQ(result.value(), (HTTPResponse{200, R"({"secure":true})"}));
    EXPECT_EQ(server.requests().at(0).target, "/usage");
}

TEST_F(HTTPTransportTLS, RedirectFromHTTPSDownToPlainHTTPIsNotFollowedByDefault) {
    LoopbackHTTPServer plain;
    const auto caFile = folder.path() / "ca.pem";
    // The certificate is trusted in this test, so the first hop succeeds and the error can only
    // come from the redirect.
    tandrel::test::writeFile(caFile, identity.certificatePEM);
    server.enqueue(ScriptedReply::redirect(302, plain.baseURL() + "/clear"));
    CurlHTTPSession session(CurlHTTPSession::Options{caFile.string()});

    const HTTPResult result = session.send(get(server.baseURL() + "/"), {});

    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), TransportError::redirectRefused);
    // The plain server must see nothing, since whatever it received would have crossed the network
    // unencrypted.
    EXPECT_TRUE(plain.requests().empty());
}

// A request carries a credential, which never follows a redirect to another scheme, host or
// port: the exchange ends as a refused redirect, the other server (on 127.0.0.2, or another
// port) sees nothing, and one diagnostic line names where it pointed, never the credential.
TEST(HTTPTransport, RedirectsStayWithinTheRequestsOrigin) {
    // One redirect and whether it may be followed. The target is a name and not an address,
    // because the servers and their ports exist only once the row runs.
    struct Case {
        const char* name = "";
        int status = 302;
        std::string method = "GET";
        std::string target = "origin"; // "origin", "other host" or "other port"
        bool followed = false;
    };
    // The statuses vary along with the method, so that the origin rule is shown to hold for
    // temporary and permanent redirects and for a POST whose 307 would repeat its body.
    const Case cases[] = {
        {.name = "same origin",
         .status = 302,
         .method = "GET",
         .target = "origin",
         .followed = true},
        {.name = "same origin, token post",
         .status = 307,
         .method = "POST",
         .target = "origin",
         .followed = true},
        {.name = "other host",
         .status = 302,
         .method = "GET",
         .target = "other host",
         .followed = false},
        {.name = "other host, token post",
         .status = 307,
         .method = "POST",
         .target = "other host",
         .followed = false},
        {.name = "other host, permanent",
         .status = 308,
         .method = "GET",
         .target = "other host",
         .followed = false},
        {.name = "other port",
         .status = 301,
         .method = "GET",
         .target = "other port",
         .followed = false},
    };
    std::vector<std::string> lines;
    std::mutex linesMutex;
    // The sink is set through a free function and not per session. It holds references to the two
    // locals above, so it must be removed before they go out of scope.
    setTransportDiagnosticSink([&](const std::string& line) {
        std::lock_guard lock(linesMutex);
        lines.push_back(line);
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackHTTPServer origin;
        // Still a loopback address, yet a different host as far as the origin is concerned.
        LoopbackHTTPServer otherHost("127.0.0.2");
        LoopbackHTTPServer otherPort;
        // In the rows for the same origin this is the first server again, and both replies land in
        // its one queue, the redirect ahead of the final answer.
        LoopbackHTTPServer& target = c.target == "origin"       ? origin
                                     : c.target == "other host" ? otherHost
                                                                : otherPort;
        // The query stands for something that should not be logged; the expected line below holds
        // only the base URL, without path or query.
        origin.enqueue(ScriptedReply::redirect(c.status, target.baseURL() + "/next?code=c0de"));
        target.enqueue(ScriptedReply::json(200, R"({"final":true})"));
        // Each row must account for its own lines only.
        lines.clear();
        HTTPRequest request = get(origin.baseURL() + "/start");
        request.method = c.method;
        // The token sits in the body as well as in the header, so a repeated POST would give away
        // both.
        if (c.method == "POST")
            request.body = R"({"refresh_token":"rt-secret"})";
        request.headers = {{"Authorization", "Bearer at-secret"}};

        const HTTPResult result = send(request);

        if (c.followed) {
            ASSERT_TRUE(result.ok()) << describe(result.error());
            EXPECT_EQ(result.value().body, R"({"final":true})");
            ASSERT_EQ(origin.requests().size(), 2u);
            // Within the origin the credential has to go along, or the second request would arrive
            // without authorization.
            EXPECT_EQ(origin.requests()[1].header("Authorization"), "Bearer at-secret");
            EXPECT_TRUE(lines.empty());
            continue;
        }
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), TransportError::redirectRefused);
        EXPECT_TRUE(target.requests().empty());
        std::lock_guard lock(linesMutex);
        // Comparing the whole list shows that exactly one line was written and that neither token
        // is in it.
        EXPECT_EQ(lines, std::vector<std::string>{"redirect to another origin refused: " +
                                                  target.baseURL()});
    }
    // Ends the references to the local list and its mutex before they are destroyed.
    setTransportDiagnosticSink(nullptr);
}

// A plain-HTTP request goes straight to its host whatever proxy the environment names; the
// proxy (a recording loopback server) sees nothing.
TEST(HTTPTransport, PlainHTTPNeverGoesThroughAProxy) {
    LoopbackHTTPServer proxy;
    LoopbackHTTPServer server;
    server.enqueue(ScriptedReply::json(200, "{}"));
    // Sets both spellings of the proxy variables and clears the exemption lists, which might
    // otherwise exclude the test server and let the test pass for the wrong reason.
    const tandrel::test::ScopedEnv environment({{"http_proxy", proxy.baseURL()},
                                                {"HTTP_PROXY", proxy.baseURL()},
                                                {"all_proxy", proxy.baseURL()},
                                                {"ALL_PROXY", proxy.baseURL()},
                                                {"no_proxy", std::nullopt},
                                                {"NO_PROXY", std::nullopt}});
    HTTPRequest request = get(server.baseURL() + "/usage");
    request.headers = {{"Authorization", "Bearer at-secret"}};
    const HTTPResult result = send(request);
    ASSERT_TRUE(result.ok()) << describe(result.error());
    EXPECT_EQ(server.requests().size(), 1u);
    // Reaching the server is not enough by itself; the proxy's empty record shows that the
    // credential did not pass through it.
    EXPECT_TRUE(proxy.requests().empty());
}

// Replies past the limit end quickly with little memory, whether their length is announced or
// they stream without end; a reply at the limit is delivered whole.
TEST(HTTPTransport, ReplyBodiesAreBoundedInSize) {
    struct Case {
        const char* name = "";
        ScriptedReply reply = {};
        std::size_t limit = 0;
        std::optional<std::size_t> delivered = std::nullopt; // no value: bodyTooLarge
    };
    const std::string mebibyte(1 << 20, 'x');
    // The limit is inclusive: 1048576 bytes are delivered and 1048577 are refused. The last two
    // rows use the request's default limit. A length announced up front can be refused from the
    // header, but the endless reply announces none, so there the received bytes have to be
    // counted.
    const Case cases[] = {
        {.name = "at the limit",
         .reply = ScriptedReply::json(200, mebibyte),
         .limit = 1 << 20,
         .delivered = 1u << 20},
        {.name = "one byte past",
         .reply = ScriptedReply::json(200, mebibyte + "x"),
         .limit = 1 << 20},
        {.name = "announced 50 MiB",
         .reply = ScriptedReply::json(200, std::string(50 << 20, 'y')),
         .limit = HTTPRequest{}.maximumBodyBytes},
        {.name = "endless",
         .reply = ScriptedReply::endless(mebibyte),
         .limit = HTTPRequest{}.maximumBodyBytes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackHTTPServer server;
        server.enqueue(c.reply);
        HTTPRequest request = get(server.baseURL() + "/big");
        request.maximumBodyBytes = c.limit;
        const HTTPResult result = send(request);
        if (c.delivered) {
            ASSERT_TRUE(result.ok()) << describe(result.error());
            // Comparing the size is enough to show that nothing was cut off at the limit.
            EXPECT_EQ(result.value().body.size(), *c.delivered);
        } else {
            ASSERT_FALSE(result.ok());
            // An oversized reply is an error and not a shortened body, so the caller cannot take a
            // fragment for the whole.
            EXPECT_EQ(result.error(), TransportError::bodyTooLarge);
        }
    }
}

// Two threads ask at about the same time, so creating the shared session must be thread-safe. Each
// writes its own pointer, and both are joined before the pointers are compared.
TEST(HTTPTransport, SharedSessionIsOneObjectAcrossThreads) {
    std::shared_ptr<HTTPSession> first;
    std::shared_ptr<HTTPSession> second;
    std::thread a([&] { first = sharedHTTPSession(); });
    std::thread b([&] { second = sharedHTTPSession(); });
    a.join();
    b.join();
    // Checked as well because two null pointers would also compare equal.
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(first, second);
}

} // namespace
} // namespace quotrix

namespace quotrix {
namespace {

// The test harness confines every test process to loopback; a mistaken address fails fast here
// instead of reaching the network.
TEST(HTTPTransport, TestRunsCannotLeaveLoopback) {
    // Stops at once when the variable is missing, since the requests below rely on the confinement
    // and would otherwise go out to the network.
    ASSERT_NE(std::getenv("TANDREL_LOOPBACK_ONLY"), nullptr) << "run the tests through ctest";
    // Covers an IPv4 and an IPv6 address and two names. One name begins with "127." but is no
    // loopback address, so looking at the start of the text would not be enough.
    for (const char* url : {"http://203.0.113.5/usage", "https://api.anthropic.com/x",
                            "http://127.evil.example/", "http://[2001:db8::1]/"}) {
        const HTTPResult result = send(get(url));
        ASSERT_FALSE(result.ok()) << url;
        EXPECT_EQ(result.error(), TransportError::cannotConnect) << url;
    }
    tandrel::test::LoopbackHTTPServer server;
    // The first hop is allowed and only the redirect leaves loopback, which shows that the
    // confinement applies to each connection and not just to the URL that was asked for.
    server.enqueue(tandrel::test::ScriptedReply::redirect(302, "http://203.0.113.5/elsewhere"));
    HTTPRequest toElsewhere = get(server.baseURL() + "/start");
    toElsewhere.followsRedirectsToOtherOrigins = true; // so that the guard, not the rule, acts
    const HTTPResult redirected = send(toElsewhere);
    ASSERT_FALSE(redirected.ok());
    // A failed connection, and not a refused redirect, proves that the redirect was followed and
    // stopped at the connection.
    EXPECT_EQ(redirected.error(), TransportError::cannotConnect);
}

} // namespace
} // namespace quotrix
