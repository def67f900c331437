/*
 * Runs a small scripted HTTP server on a loopback address, in plain text or over TLS with a
 * generated certificate. The constructor opens the listening socket and starts an acceptor thread,
 * which gives each client a thread of its own. That thread reads one request, records it, picks a
 * reply, sends it and closes the connection. The recorded requests, queued replies, handler and
 * thread list are shared under one mutex. A pipe carries the stop signal: both the acceptor and
 * the connection reads poll it, so the destructor can wake them and join.
 */
#include "tests/support/http/LoopbackHTTPServer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <pthread.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace tandrel::test {
namespace {

// The cast through unsigned char matters: std::tolower is undefined for negative values, which a
// plain char can hold for bytes above 127.
std::string lowercased(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// A status that isn't listed still gets a non-empty phrase, so a test may script any code: 503
// goes out as "503 Status".
std::string reasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 307:
        return "Temporary Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 429:
        return "Too Many Requests";
    default:
        return "Status";
    }
}

// Runs an OpenSSL PEM writer against a memory buffer. The buffer belongs to the BIO, so the text
// is copied into the string before the BIO is freed.
std::string pemOf(int (*write)(BIO*, void*), void* object) {
    BIO* bio = BIO_new(BIO_s_mem());
    write(bio, object);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<std::size_t>(size));
    BIO_free(bio);
    return pem;
}

// Builds an extension from OpenSSL's textual form and appends it. The certificate is passed as
// both issuer and subject because it signs itself. X509_add_ext stores a copy, so the extension
// made here must be freed.
void addExtension(X509* certificate, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_nconf_nid(nullptr, &context, nid, value);
    if (extension == nullptr)
        throw std::runtime_error("certificate extension");
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

// One accepted connection, plain or TLS; every read first waits for data or a stop request.
class Connection {
public:
    // Takes ownership of the socket and of the SSL object, which is null for plain HTTP. The stop
    // descriptor is only borrowed.
    Connection(int socket, SSL* ssl, int stopFD) : socket_(socket), ssl_(ssl), stopFD_(stopFD) {}
    ~Connection() {
        // The TLS closing alert needs the socket, so it goes out before the descriptor is closed.
        // SSL_free leaves the descriptor open, since SSL_set_fd doesn't hand over ownership.
        if (ssl_ != nullptr) {
            SSL_shutdown(ssl_);
            SSL_free(ssl_);
        }
        ::close(socket_);
    }

    // Bytes read, 0 on end of stream, stop or error.
    std::size_t read(char* buffer, std::size_t size) {
        // Bytes that OpenSSL has already decrypted no longer show up in poll, so waiting for the
        // socket then could block with data at hand. After a 16384-byte record is read with a
        // 4096-byte buffer, 12288 bytes are pending and the next three reads skip the wait.
        if (ssl_ == nullptr || SSL_pending(ssl_) == 0) {
            if (!waitReadable())
                return 0;
        }
        const long count = ssl_ != nullptr ? SSL_read(ssl_, buffer, static_cast<int>(size))
                                           : ::recv(socket_, buffer, size, 0);
        return count > 0 ? static_cast<std::size_t>(count) : 0;
    }

    // False once the peer is gone.
    bool write(const std::string& bytes) {
        std::size_t sent = 0;
        // A single call may take only part of the bytes, so the loop goes on from what has been
        // sent.
        while (sent < bytes.size()) {
            const long count =
                ssl_ != nullptr
                    ? SSL_write(ssl_, bytes.data() + sent, static_cast<int>(bytes.size() - sent))
                    : ::send(socket_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (count <= 0)
                return false;
            sent += static_cast<std::size_t>(count);
        }
        return true;
    }

    // Blocks until the peer closes the connection or the server stops.
    void waitUntilClosed() {
        char buffer[512];
        while (read(buffer, sizeof buffer) > 0) {
        }
    }

private:
    // Has no time limit: it returns on data, hang-up or socket error, or on a stop request. Stop
    // is tested first and so wins when both are ready. A hang-up counts as readable, and the read
    // that follows then reports the end of the stream.
    bool waitReadable() {
        pollfd fds[2] = {{socket_, POLLIN, 0}, {stopFD_, POLLIN, 0}};
        for (;;) {
            if (::poll(fds, 2, -1) < 0)
                return false;
            if (fds[1].revents != 0)
                return false;
            if (fds[0].revents != 0)
                return true;
        }
    }

    int socket_;
    SSL* ssl_;
    int stopFD_;
};

// Reads one request (head and Content-Length body); nothing when the stream ends first.
std::optional<RecordedRequest> readRequest(Connection& connection) {
    std::string data;
    char buffer[4096];
    std::size_t headEnd;
    // The head may arrive in pieces, so the blank line is searched for in everything collected so
    // far. The last read may already hold part of the body.
    while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
        const std::size_t count = connection.read(buffer, sizeof buffer);
        if (count == 0)
            return std::nullopt;
        data.append(buffer, count);
    }
    RecordedRequest request;
    const std::string head = data.substr(0, headEnd);
    std::size_t lineEnd = head.find("\r\n");
    const std::string requestLine = head.substr(0, lineEnd);
    // The target is what lies between the first and the last space. For "GET /a HTTP/1.1" these
    // are at 3 and 6, so it is the 2 characters from position 4, "/a".
    const std::size_t firstSpace = requestLine.find(' ');
    const std::size_t lastSpace = requestLine.rfind(' ');
    request.method = requestLine.substr(0, firstSpace);
    request.target = requestLine.substr(firstSpace + 1, lastSpace - firstSpace - 1);
    std::size_t contentLength = 0;
    // The head was cut before the blank line, so its last header has no line break and ends the
    // loop. With "GET / HTTP/1.1\r\nHost: x", lineEnd is 14, the header starts at 16, and the next
    // search finds nothing: "Host: x" is taken whole.
    while (lineEnd != std::string::npos) {
        const std::size_t start = lineEnd + 2;
        lineEnd = head.find("\r\n", start);
        const std::string line =
            head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
        const std::size_t colon = line.find(':');
        std::string value = line.substr(colon + 1);
        // Only leading blanks are dropped. A value made of blanks alone becomes empty, as erase
        // then removes everything.
        value.erase(0, value.find_first_not_of(" \t"));
        request.headers.emplace_back(line.substr(0, colon), value);
        if (lowercased(line.substr(0, colon)) == "content-length")
            contentLength = std::stoul(value);
    }
    // Skips the four characters of the blank line and keeps the body bytes that came with the
    // head; the loop below reads the rest.
    request.body = data.substr(headEnd + 4);
    while (request.body.size() < contentLength) {
        const std::size_t count = connection.read(buffer, sizeof buffer);
        if (count == 0)
            return std::nullopt;
        request.body.append(buffer, count);
    }
    return request;
}

} // namespace

// Defined here so that the header needs no OpenSSL types. Holding the context in a member also
// frees it when the TLS constructor throws.
struct LoopbackHTTPServer::TLSContext {
    SSL_CTX* context = nullptr;
    ~TLSContext() { SSL_CTX_free(context); }
};

// When a header was sent more than once, the value that arrived first is returned.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    const std::string wanted = lowercased(std::string(name));
    for (const auto& [key, value] : headers)
        if (lowercased(key) == wanted)
            return value;
    return std::nullopt;
}

std::vector<std::string> RecordedRequest::headerNames() const {
    std::vector<std::string> names;
    for (const auto& header : headers)
        names.push_back(lowercased(header.first));
    return names;
}

ScriptedReply ScriptedReply::json(int status, std::string body) {
    return {Kind::http, status, {{"Content-Type", "application/json"}}, std::move(body)};
}

ScriptedReply ScriptedReply::redirect(int status, std::string location) {
    return {Kind::http, status, {{"Location", std::move(location)}}, ""};
}

ScriptedReply ScriptedReply::endless(std::string block) {
    return {Kind::endless, 200, {}, std::move(block)};
}

ScriptedReply ScriptedReply::raw(std::string bytes) {
    return {Kind::raw, 0, {}, std::move(bytes)};
}

ScriptedReply ScriptedReply::silent() {
    return {Kind::silence, 0, {}, ""};
}

// The order of steps counts: the key identifier is a hash of the public key, so the key is set
// before the extensions, and signing comes last because it covers all the other fields.
TLSIdentity TLSIdentity::selfSigned() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* certificate = X509_new();
    if (key == nullptr || certificate == nullptr)
        throw std::runtime_error("test certificate");
    // X.509 counts versions from zero, so 2 means version 3, which extensions require.
    X509_set_version(certificate, 2);
    long serial = 0;
    RAND_bytes(reinterpret_cast<unsigned char*>(&serial), sizeof serial);
    // The mask keeps the low 31 bits, so the serial number is never negative.
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), serial & 0x7fffffff);
    // Validity starts an hour in the past, which tolerates a slightly slow clock, and ends 24
    // hours from now.
    X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 24 * 3600);
    X509_set_pubkey(certificate, key);
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Tandrel loopback test"), -1,
                               -1, 0);
    X509_set_issuer_name(certificate, name);
    addExtension(certificate, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(certificate, NID_key_usage, "critical,digitalSignature,keyCertSign");
    addExtension(certificate, NID_subject_key_identifier, "hash");
    addExtension(certificate, NID_subject_alt_name, "IP:127.0.0.1,IP:127.0.0.2,DNS:localhost");
    X509_sign(certificate, key, EVP_sha256());

    TLSIdentity identity;
    identity.certificatePEM = pemOf(
        [](BIO* bio, void* object) { return PEM_write_bio_X509(bio, static_cast<X509*>(object)); },
        certificate);
    identity.privateKeyPEM = pemOf(
        [](BIO* bio, void* object) {
            return PEM_write_bio_PrivateKey(bio, static_cast<EVP_PKEY*>(object), nullptr, nullptr,
                                            0, nullptr, nullptr);
        },
        key);
    X509_free(certificate);
    EVP_PKEY_free(key);
    return identity;
}

LoopbackHTTPServer::LoopbackHTTPServer() {
    start();
}

LoopbackHTTPServer::LoopbackHTTPServer(std::string address) : address_(std::move(address)) {
    start();
}

LoopbackHTTPServer::LoopbackHTTPServer(const TLSIdentity& identity, std::string address)
    : address_(std::move(address)), tls_(std::make_unique<TLSContext>()) {
    tls_->context = SSL_CTX_new(TLS_server_method());
    BIO* certificateBIO = BIO_new_mem_buf(identity.certificatePEM.data(),
                                          static_cast<int>(identity.certificatePEM.size()));
    BIO* keyBIO = BIO_new_mem_buf(identity.privateKeyPEM.data(),
                                  static_cast<int>(identity.privateKeyPEM.size()));
    X509* certificate = PEM_read_bio_X509(certificateBIO, nullptr, nullptr, nullptr);
    EVP_PKEY* key = PEM_read_bio_PrivateKey(keyBIO, nullptr, nullptr, nullptr);
    // The certificate goes in before the key, so that OpenSSL rejects a key that doesn't belong to
    // it. The context takes its own references, which is why the local objects are freed whether
    // or not loading succeeded.
    const bool loaded = certificate != nullptr && key != nullptr &&
                        SSL_CTX_use_certificate(tls_->context, certificate) == 1 &&
                        SSL_CTX_use_PrivateKey(tls_->context, key) == 1;
    X509_free(certificate);
    EVP_PKEY_free(key);
    BIO_free(certificateBIO);
    BIO_free(keyBIO);
    if (!loaded)
        throw std::runtime_error("loopback TLS identity");
    start();
}

LoopbackHTTPServer::~LoopbackHTTPServer() {
    // The byte is never read back, so the pipe stays readable and this one write wakes every
    // thread that polls it.
    const char stop = 's';
    (void)!::write(stopPipe_[1], &stop, 1);
    // The acceptor is joined first, so no connection thread can be added after the list is taken.
    if (acceptor_.joinable())
        acceptor_.join();
    std::vector<std::thread> connections;
    {
        // The list is taken under the lock but joined outside it: a connection thread may still
        // need the mutex in replyFor, and holding it here would deadlock. The descriptors are
        // closed last because those threads poll them.
        std::lock_guard lock(mutex_);
        connections.swap(connections_);
    }
    for (std::thread& connection : connections)
        connection.join();
    ::close(listener_);
    ::close(stopPipe_[0]);
    ::close(stopPipe_[1]);
}

void LoopbackHTTPServer::start() {
    if (::pipe2(stopPipe_, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    if (::inet_pton(AF_INET, address_.c_str(), &address.sin_addr) != 1)
        throw std::runtime_error("loopback address");
    // Port 0 lets the system choose a free port; getsockname then writes the chosen one back into
    // the same structure.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("loopback listen");
    port_ = ntohs(address.sin_port);
    // Started last, since the thread uses the listener and the pipe at once.
    acceptor_ = std::thread([this] { acceptLoop(); });
}

std::string LoopbackHTTPServer::baseURL() const {
    return std::string(tls_ ? "https" : "http") + "://" + address_ + ":" + std::to_string(port_);
}

void LoopbackHTTPServer::enqueue(ScriptedReply reply) {
    std::lock_guard lock(mutex_);
    replies_.push_back(std::move(reply));
}

void LoopbackHTTPServer::setHandler(Handler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

std::vector<RecordedRequest> LoopbackHTTPServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

// Counts requests since the server started, not since this call, and returns at once when enough
// have already arrived.
bool LoopbackHTTPServer::waitForRequests(std::size_t count,
                                         std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

void LoopbackHTTPServer::acceptLoop() {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    for (;;) {
        if (::poll(fds, 2, -1) < 0 || fds[1].revents != 0)
            return;
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        // Finished threads stay in the list until the destructor joins them.
        std::lock_guard lock(mutex_);
        connections_.emplace_back([this, client] { serve(client); });
    }
}

void LoopbackHTTPServer::serve(int client) {
    // OpenSSL writes to the bare socket without MSG_NOSIGNAL: a client that has already gone
    // would raise SIGPIPE and end the test process. Blocked here, the write fails with EPIPE and
    // the signal stays pending on this thread, which discards it when it ends.
    sigset_t pipeOnly;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeOnly, nullptr);
    SSL* ssl = nullptr;
    if (tls_) {
        // A client that stalls the handshake must not hold the server forever.
        timeval limit{5, 0};
        ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        // The limit above applies to each receive, not to the handshake as a whole. The handshake
        // doesn't watch the stop pipe, so it is this limit that lets the destructor's join get
        // past a silent client.
        ssl = SSL_new(tls_->context);
        SSL_set_fd(ssl, client);
        if (SSL_accept(ssl) != 1) {
            ERR_clear_error();
            // No Connection owns the socket yet, so both are released by hand on this path.
            SSL_free(ssl);
            ::close(client);
            return;
        }
    }
    // From here on, each return closes the connection through this object's destructor.
    Connection connection(client, ssl, stopPipe_[0]);
    std::optional<RecordedRequest> request = readRequest(connection);
    if (!request)
        return;
    const ScriptedReply reply = replyFor(*request);
    switch (reply.kind) {
    case ScriptedReply::Kind::silence:
        connection.waitUntilClosed();
        return;
    case ScriptedReply::Kind::raw:
        connection.write(reply.body);
        return;
    case ScriptedReply::Kind::endless:
        // No Content-Length is sent, so for the client the body ends only when the connection
        // does.
        if (!connection.write("HTTP/1.1 " + std::to_string(reply.status) + " " +
                              reasonPhrase(reply.status) + "\r\nConnection: close\r\n\r\n"))
            return;
        while (connection.write(reply.body)) {
        }
        return;
    case ScriptedReply::Kind::http: {
        std::string bytes =
            "HTTP/1.1 " + std::to_string(reply.status) + " " + reasonPhrase(reply.status) + "\r\n";
        for (const auto& [name, value] : reply.headers)
            bytes += name + ": " + value + "\r\n";
        bytes += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
        bytes += "Connection: close\r\n\r\n";
        // A HEAD reply still announces the length of the body but leaves the body out, as HTTP
        // requires.
        if (request->method != "HEAD")
            bytes += reply.body;
        connection.write(bytes);
        return;
    }
    }
}

ScriptedReply LoopbackHTTPServer::replyFor(const RecordedRequest& request) {
    std::unique_lock lock(mutex_);
    // Recorded before any reply is sent, so a client that has its answer can count on finding its
    // request in requests().
    requests_.push_back(request);
    arrived_.notify_all();
    if (!replies_.empty()) {
        ScriptedReply reply = std::move(replies_.front());
        replies_.pop_front();
        return reply;
    }
    // The handler is copied and called without the lock, so it may itself call enqueue or
    // requests, and a slow one doesn't hold up other connections. Several connections can
    // therefore run it at the same time.
    Handler handler = handler_;
    lock.unlock();
    return handler ? handler(request) : ScriptedReply::json(404, "{}");
}

} // namespace tandrel::test
