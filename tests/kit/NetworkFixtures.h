#pragma once

#include "kit/HTTPTransport.h"
#include "tests/support/TestSupport.h"
#include "tests/support/http/LoopbackHTTPServer.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <vector>

// Sessions and servers shared by the network tests of the library.
namespace quotrix::test {

// Records every request instead of sending it, and answers each with `answer`.
class RecordingSession final : public HTTPSession {
public:
    explicit RecordingSession(HTTPResult answer = TransportError::cannotConnect)
        : answer_(std::move(answer)) {}

    HTTPResult send(const HTTPRequest& request, std::stop_token) override {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        return answer_;
    }

    std::vector<HTTPRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    mutable std::mutex mutex_;
    HTTPResult answer_;
    std::vector<HTTPRequest> requests_;
};

// Sends requests whose URL starts with `from` to the same path under `to` instead, through a
// real session; a request for any other address is refused without being sent.
class RedirectingSession final : public HTTPSession {
public:
    RedirectingSession(HTTPSession& inner, std::string from, std::string to)
        : inner_(inner), from_(std::move(from)), to_(std::move(to)) {}

    HTTPResult send(const HTTPRequest& request, std::stop_token cancel) override {
        if (request.url.rfind(from_, 0) != 0)
            return TransportError::invalidRequest;
        HTTPRequest rewritten = request;
        rewritten.url = to_ + request.url.substr(from_.size());
        return inner_.send(rewritten, std::move(cancel));
    }

private:
    HTTPSession& inner_;
    std::string from_;
    std::string to_;
};

// An HTTPS server on 127.0.0.1 with a certificate made for the test, and a real session that
// trusts exactly that certificate.
struct TLSLoopback {
    tandrel::test::TLSIdentity identity = tandrel::test::TLSIdentity::selfSigned();
    tandrel::test::LoopbackHTTPServer server{identity};
    tandrel::test::TemporaryDirectory folder;
    CurlHTTPSession session{CurlHTTPSession::Options{writeCA()}};

private:
    std::string writeCA() {
        const auto path = folder.path() / "ca.pem";
        tandrel::test::writeFile(path, identity.certificatePEM);
        return path.string();
    }
};

// A token request carries exactly these headers: JSON in and out, and the widget's User-Agent.
inline void expectTokenRequestHeaders(const tandrel::test::RecordedRequest& request) {
    std::vector<std::string> names = request.headerNames();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"accept", "content-length", "content-type", "host",
                                               "user-agent"}));
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(request.header("Accept"), "application/json");
    EXPECT_EQ(request.header("User-Agent"), "QuotrixWidget/1.0");
}

} // namespace quotrix::test
