#pragma once

#include "kit/Result.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The one way this library talks HTTP: usage requests, probes and token requests all go through
// an HTTPSession. A request carries exactly the headers its caller sets; the session adds none
// of its own, keeps no cookies and no cache, follows redirects within the request's origin, and
// reports transport failures apart from HTTP statuses (a 4xx or 5xx is a response, not an error).
// Plain HTTP never goes through a proxy; a reply body past the request's limit is not kept.
namespace quotrix {

struct HTTPRequest {
    std::string url; // absolute http or https URL
    std::string method = "GET";
    // Sent as given, in this order; nothing else is added beyond what HTTP itself requires
    // (Host, Content-Length).
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> body;
    double timeoutSeconds = 60; // for the whole exchange, redirects included
    // Decides whether a redirect to this absolute URL is followed; without one, any http or
    // https target is followed except a step down from https to plain http.
    std::function<bool(std::string_view url)> mayFollowRedirect;
    // Every request of this system carries a credential, which must not reach another scheme,
    // host or port: a redirect there is refused unless this is set.
    bool followsRedirectsToOtherOrigins = false;
    // A longer reply body ends the exchange with TransportError::bodyTooLarge.
    std::size_t maximumBodyBytes = 4 * 1024 * 1024;
};

// Whether the request sets the header `name`, in any letter case.
bool hasHeader(const HTTPRequest& request, std::string_view name);

struct HTTPResponse {
    int status = 0;   // 0 when the reply was not HTTP (no status line)
    std::string body; // the final response's body, whole

    bool operator==(const HTTPResponse&) const = default;
};

enum class TransportError {
    invalidRequest, // not an absolute http(s) URL, or a header the wire cannot carry
    cannotConnect,  // connection refused, reset or unreachable
    hostNotFound,   // name resolution failed
    tlsFailure,     // handshake or certificate verification failed
    timedOut,
    cancelled,       // the caller's stop token was stopped
    redirectRefused, // a redirect target the request does not allow, or too many redirects
    bodyTooLarge,    // the reply body passed the request's limit
    failed,          // any other failure of the exchange
};

// A response, or the reason there is none.
using HTTPResult = Result<HTTPResponse, TransportError>;

// Sends requests; implementations are safe for concurrent use from any thread.
class HTTPSession {
public:
    virtual ~HTTPSession() = default;
    // Blocks until the exchange ends. Stopping `cancel` ends a transfer in flight promptly
    // with TransportError::cancelled.
    virtual HTTPResult send(const HTTPRequest& request, std::stop_token cancel) = 0;
};

// The libcurl session. TLS is verified against the system's certificate store unless
// `trustedCAFile` names a PEM file to verify against instead (tests with their own CA).
class CurlHTTPSession final : public HTTPSession {
public:
    struct Options {
        std::string trustedCAFile;
    };

    CurlHTTPSession();
    explicit CurlHTTPSession(Options options);

    HTTPResult send(const HTTPRequest& request, std::stop_token cancel) override;

private:
    Options options_;
};

// The process-wide session: created on first use (thread-safely) and kept until exit.
std::shared_ptr<HTTPSession> sharedHTTPSession();

// Short English name of a transport error, for diagnostics and test output.
std::string_view describe(TransportError error);

// Receives one line when the transport refuses something the user may need to know about (a
// redirect to another origin, naming at most a scheme, host and port) or cannot send at all
// (libcurl does not load). The app routes it to its diagnostic log; without a sink the line is
// dropped. Safe to call from any thread.
using TransportDiagnosticSink = std::function<void(const std::string& line)>;
void setTransportDiagnosticSink(TransportDiagnosticSink sink);

} // namespace quotrix
