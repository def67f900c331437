#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

// A real HTTP/1.1 server on 127.0.0.1, or another loopback address (ephemeral port) for network
// tests: it answers with scripted replies and records every request exactly as it arrived on the
// socket. Optionally it speaks TLS with a certificate the test generates. One request per
// connection.
namespace tandrel::test {

using HeaderFields = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
    std::string method;
    std::string target;   // path and query as sent
    HeaderFields headers; // names as sent, in arrival order
    std::string body;

    // First value of a header, matched without regard to case.
    std::optional<std::string> header(std::string_view name) const;
    // Every header name in lower case, in arrival order.
    std::vector<std::string> headerNames() const;
};

struct ScriptedReply {
    enum class Kind {
        http,    // a status line, headers, Content-Length and the body
        raw,     // `body` written as it is (not HTTP), then the connection closes
        silence, // never answers; the connection stays open until the client leaves
        endless, // a status line, then `body` over and over until the client leaves
    };
    Kind kind = Kind::http;
    int status = 200;
    HeaderFields headers;
    std::string body;

    static ScriptedReply json(int status, std::string body);
    static ScriptedReply redirect(int status, std::string location);
    static ScriptedReply raw(std::string bytes);
    static ScriptedReply silent();
    static ScriptedReply endless(std::string block);
};

// A self-signed certificate for 127.0.0.1, 127.0.0.2 and localhost, usable as its own CA.
struct TLSIdentity {
    std::string certificatePEM;
    std::string privateKeyPEM;

    static TLSIdentity selfSigned();
};

class LoopbackHTTPServer {
public:
    using Handler = std::function<ScriptedReply(const RecordedRequest&)>;

    LoopbackHTTPServer();
    // `address`: an IPv4 loopback address such as "127.0.0.2", a second host for the tests.
    explicit LoopbackHTTPServer(std::string address);
    explicit LoopbackHTTPServer(const TLSIdentity& identity, std::string address = "127.0.0.1");
    ~LoopbackHTTPServer();
    LoopbackHTTPServer(const LoopbackHTTPServer&) = delete;
    LoopbackHTTPServer& operator=(const LoopbackHTTPServer&) = delete;

    // "http://<address>:<port>" or "https://<address>:<port>".
    std::string baseURL() const;
    std::uint16_t port() const { return port_; }

    // Replies are used in order; once they run out the handler answers, else a 404.
    void enqueue(ScriptedReply reply);
    void setHandler(Handler handler);

    std::vector<RecordedRequest> requests() const;
    // Waits until at least `count` requests arrived; false on time-out.
    bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;

private:
    struct TLSContext;

    void start();
    void acceptLoop();
    void serve(int client);
    ScriptedReply replyFor(const RecordedRequest& request);

    std::string address_ = "127.0.0.1";
    std::unique_ptr<TLSContext> tls_;
    int listener_ = -1;
    int stopPipe_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    std::thread acceptor_;

    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    std::vector<std::thread> connections_;
    std::deque<ScriptedReply> replies_;
    Handler handler_;
    std::vector<RecordedRequest> requests_;
};

} // namespace tandrel::test
