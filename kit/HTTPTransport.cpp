/*
 * Sends an HTTP request through libcurl and follows redirects itself, one hop at a time, so that
 * each new address is checked before anything goes to it. `CurlHTTPSession::send` builds one
 * `Transfer` per request; its `run` loops over its own `send`, which checks the time left, sets up
 * the handles, drives them and reads the status and the redirect target. Failures come back as
 * `TransportError` values. The diagnostic sink is shared by the whole process and guarded by a
 * mutex.
 */
#include "kit/HTTPTransport.h"

#include "kit/CurlHandles.h"
#include "kit/URL.h"
#include "kit/UnicodeText.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <variant>

namespace quotrix {
namespace {

using Clock = std::chrono::steady_clock;

// Matches common clients' limits; a longer chain is treated as a loop.
constexpr int maximumRedirects = 16;

using Curl::Easy;
using Curl::HeaderList;
using Curl::Multi;

// Test runs set TANDREL_LOOPBACK_ONLY so that no request, redirect hop included, can leave the
// machine even by mistake: any other host is refused before a name is resolved.
bool loopbackOnly() {
    // Read once, on the first call, so a later change of the variable has no effect. Unset, empty
    // and exactly "0" mean off; any other value, even "false", turns it on.
    static const bool enabled = [] {
        const char* value = std::getenv("TANDREL_LOOPBACK_ONLY");
        return value != nullptr && *value != '\0' && std::string_view(value) != "0";
    }();
    return enabled;
}

// The characters HTTP allows in a header name. The parameter is unsigned because std::isalnum is
// undefined for negative values.
bool isTokenCharacter(unsigned char c) {
    return std::isalnum(c) ||
           std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// A line break in a value would begin a header of its own, and a NUL would cut short the C string
// given to libcurl. The length 3 is spelled out because the searched set itself contains a NUL.
bool isValidHeader(const std::pair<std::string, std::string>& header) {
    const auto& [name, value] = header;
    return !name.empty() && std::all_of(name.begin(), name.end(), isTokenCharacter) &&
           value.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
}

// The caller's headers, plus empty entries that switch off what libcurl would add by itself
// (a POST gets a form content type even without a body).
HeaderList buildHeaderList(const Curl::Library& curl, const HTTPRequest& request) {
    // Each append copies its line and returns the list's head, so the temporary strings built
    // below may go at once.
    curl_slist* list = nullptr;
    auto append = [&](const std::string& line) { list = curl.slist_append(list, line.c_str()); };
    // libcurl drops "Name:" followed by blanks only; "Name;" is its form for an empty value,
    // which is what blanks around a value amount to on the wire.
    for (const auto& [name, value] : request.headers)
        append(value.find_first_not_of(" \t") == std::string::npos ? name + ";"
                                                                   : name + ": " + value);
    if (!hasHeader(request, "accept"))
        append("Accept:");
    // Without this entry libcurl may announce a larger body with "Expect: 100-continue" and wait
    // for the server's go-ahead.
    if (!hasHeader(request, "expect"))
        append("Expect:");
    if (!hasHeader(request, "content-type"))
        append("Content-Type:");
    return HeaderList(list);
}

// Folds libcurl's codes into the few kinds a caller tells apart; a code not listed becomes
// `failed`.
TransportError transportError(CURLcode code) {
    switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
        return TransportError::invalidRequest;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return TransportError::hostNotFound;
    case CURLE_COULDNT_CONNECT:
        return TransportError::cannotConnect;
    case CURLE_OPERATION_TIMEDOUT:
        return TransportError::timedOut;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_USE_SSL_FAILED:
        return TransportError::tlsFailure;
    case CURLE_ABORTED_BY_CALLBACK:
        return TransportError::cancelled;
    case CURLE_TOO_MANY_REDIRECTS:
        return TransportError::redirectRefused;
    // Comes from a length the reply announces; `appendBody` catches a body that grows past the
    // limit unannounced.
    case CURLE_FILESIZE_EXCEEDED:
        return TransportError::bodyTooLarge;
    default:
        return TransportError::failed;
    }
}

// What `appendBody` writes to. The flag is needed because libcurl reports a refused chunk only as
// a general write error.
struct BodySink {
    std::string* body;
    std::size_t limit;
    bool overflowed = false;
};

// Returning less than offered makes libcurl end the transfer.
size_t appendBody(char* data, size_t size, size_t count, void* target) {
    auto* sink = static_cast<BodySink*>(target);
    const std::size_t bytes = size * count;
    // Compares with the room left instead of adding sizes, which could wrap. With a limit of 10
    // and 8 bytes held the room is 2: a chunk of 2 fits, a chunk of 3 is dropped whole.
    if (bytes > sink->limit - std::min(sink->limit, sink->body->size())) {
        sink->overflowed = true;
        return 0;
    }
    sink->body->append(data, bytes);
    return bytes;
}

std::mutex diagnosticMutex;
std::shared_ptr<const TransportDiagnosticSink> diagnosticSink;

// The pointer is copied under the lock and the sink called after its release, so a sink may call
// `setTransportDiagnosticSink` without a deadlock, and a replaced sink lives until its call
// returns. Calls from several threads may overlap.
void noteDiagnostic(const std::string& line) {
    std::shared_ptr<const TransportDiagnosticSink> sink;
    {
        std::lock_guard lock(diagnosticMutex);
        sink = diagnosticSink;
    }
    if (sink && *sink)
        (*sink)(line);
}

// The parts of a request that a redirect can change; headers, limits and policy stay in the
// `HTTPRequest`.
struct Hop {
    std::string url;
    std::string method;
    std::optional<std::string> body;
};

struct HopReply {
    HTTPResponse response;
    std::string redirectURL;
};

// One request with its whole redirect chain. It holds references to the library, the request and
// the CA path, which must outlive it. The deadline is fixed at construction, so all hops share it:
// with 30 seconds allowed and 10 spent on the first hop, the second gets 20.
class Transfer {
public:
    Transfer(const Curl::Library& curl, const HTTPRequest& request,
             const std::string& trustedCAFile, std::stop_token cancel)
        : curl_(curl), request_(request), trustedCAFile_(trustedCAFile), cancel_(std::move(cancel)),
          deadline_(Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                       std::chrono::duration<double>(request.timeoutSeconds))) {}

    HTTPResult run() {
        if (!webScheme(request_.url) ||
            !std::all_of(request_.headers.begin(), request_.headers.end(), isValidHeader))
            return TransportError::invalidRequest;
        Hop hop{request_.url, request_.method.empty() ? "GET" : request_.method, request_.body};
        for (int redirects = 0;; ++redirects) {
            std::variant<HopReply, TransportError> reply = send(hop);
            if (auto* error = std::get_if<TransportError>(&reply))
                return *error;
            HopReply& done = std::get<HopReply>(reply);
            const int status = done.response.status;
            const bool isRedirect =
                status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
            // A redirect status without a target, or another 3xx such as 304, is an ordinary reply
            // for the caller.
            if (!isRedirect || done.redirectURL.empty())
                return std::move(done.response);
            // `redirects` counts those already followed, so 16 are followed and the 17th is
            // refused.
            if (redirects == maximumRedirects || !mayFollow(hop.url, done.redirectURL))
                return TransportError::redirectRefused;
            if (!request_.followsRedirectsToOtherOrigins) {
                const std::optional<std::string> from = originOf(hop.url);
                const std::optional<std::string> to = originOf(done.redirectURL);
                // Two unreadable origins would compare equal as empty optionals, so a missing
                // `from` is refused on its own.
                if (!from || from != to) {
                    noteDiagnostic("redirect to another origin refused: " +
                                   to.value_or("an unreadable address"));
                    return TransportError::redirectRefused;
                }
            }
            // Browsers' rules: 303 always, and 301/302 after a POST, continue as a GET.
            if ((status == 303 && hop.method != "HEAD") ||
                ((status == 301 || status == 302) && hop.method == "POST")) {
                // The body goes together with the method. A PUT answered with 303 continues as a
                // GET without a body, while with 301 it stays a PUT; 307 and 308 change neither.
                hop.method = "GET";
                hop.body.reset();
            }
            hop.url = std::move(done.redirectURL);
        }
    }

private:
    // The request's own predicate, when set, replaces `isSafeRedirect` rather than adding to it;
    // the scheme check comes first in both cases.
    bool mayFollow(const std::string& from, const std::string& to) const {
        if (!webScheme(to))
            return false;
        if (request_.mayFollowRedirect)
            return request_.mayFollowRedirect(to);
        return isSafeRedirect(from, to);
    }

    // One request without following redirects: check it may still go, set it up, run it, read
    // the reply.
    std::variant<HopReply, TransportError> send(const Hop& hop) {
        const std::variant<std::chrono::milliseconds, TransportError> remaining = timeLeft(hop);
        if (auto* error = std::get_if<TransportError>(&remaining))
            return *error;
        // New handles for each hop, so that no option of the previous one, such as its method or
        // body, carries over.
        Easy easy(curl_.easy_init());
        Multi multi(curl_.multi_init());
        if (!easy || !multi)
            return TransportError::failed;
        HopReply reply;
        // libcurl keeps plain pointers to this sink and to the header list, so both must stay in
        // place until `perform` has returned.
        BodySink body{&reply.response.body, request_.maximumBodyBytes};
        HeaderList headers = buildHeaderList(curl_, request_);
        CURL* handle = easy.get();
        setConnection(handle, hop, std::get<std::chrono::milliseconds>(remaining));
        setExchange(handle, headers.get(), body);
        setMethod(handle, hop);

        const std::variant<CURLcode, TransportError> result = perform(multi.get(), handle);
        if (auto* error = std::get_if<TransportError>(&result))
            return *error;
        // Asked before the result code, which would turn the same event into a plain `failed`.
        if (body.overflowed)
            return TransportError::bodyTooLarge;
        if (const CURLcode code = std::get<CURLcode>(result); code != CURLE_OK)
            return transportError(code);
        readReply(handle, reply);
        return reply;
    }

    // What is left of the whole exchange's time, or why the hop must not start.
    std::variant<std::chrono::milliseconds, TransportError> timeLeft(const Hop& hop) const {
        if (cancel_.stop_requested())
            return TransportError::cancelled;
        // The cast cuts a rest below one millisecond to 0, which counts as timed out. A 0 must not
        // reach CURLOPT_TIMEOUT_MS, where it means no limit at all.
        const auto remaining =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
        if (remaining.count() <= 0)
            return TransportError::timedOut;
        if (loopbackOnly() && !isLoopbackURL(hop.url))
            return TransportError::cannotConnect;
        return remaining;
    }

    // Where the hop goes and how: the URL, the time left, no proxy for plain HTTP, TLS checks.
    void setConnection(CURL* handle, const Hop& hop, std::chrono::milliseconds remaining) const {
        curl_.easy_setopt(handle, CURLOPT_URL, hop.url.c_str());
        curl_.easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
        // Keeps libcurl from using signals for its timeouts, as those affect the whole process and
        // not just the calling thread.
        curl_.easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
        curl_.easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
        curl_.easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining.count()));
        // A proxy would see the credential of a plain request; an empty name turns off the
        // proxy variables too.
        if (webScheme(hop.url) == "http")
            curl_.easy_setopt(handle, CURLOPT_PROXY, "");
        curl_.easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
        // The value 2 demands that the certificate names the host, not merely that it is valid.
        curl_.easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
        if (!trustedCAFile_.empty()) {
            // The given file takes the place of the default bundle; clearing the directory keeps
            // the system's certificates from being accepted beside it.
            curl_.easy_setopt(handle, CURLOPT_CAINFO, trustedCAFile_.c_str());
            curl_.easy_setopt(handle, CURLOPT_CAPATH, nullptr);
        }
    }

    // The headers sent and where the reply body goes, up to the request's limit.
    void setExchange(CURL* handle, curl_slist* headers, BodySink& body) const {
        // A reply without a status line is delivered as status 0 rather than failing.
        curl_.easy_setopt(handle, CURLOPT_HTTP09_ALLOWED, 1L);
        curl_.easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
        curl_.easy_setopt(handle, CURLOPT_WRITEFUNCTION, appendBody);
        curl_.easy_setopt(handle, CURLOPT_WRITEDATA, &body);
        curl_.easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE,
                          static_cast<curl_off_t>(request_.maximumBodyBytes));
    }

    // A body is looked at first: libcurl sends one as a POST, so another method only replaces the
    // name in the request line. A GET without a body needs no option, being libcurl's default.
    void setMethod(CURL* handle, const Hop& hop) const {
        if (hop.body) {
            // The size must be set before the data: libcurl copies the body at once, and without a
            // size it would stop at the first NUL.
            curl_.easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                              static_cast<curl_off_t>(hop.body->size()));
            curl_.easy_setopt(handle, CURLOPT_COPYPOSTFIELDS, hop.body->data());
            if (hop.method != "POST")
                curl_.easy_setopt(handle, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
        } else if (hop.method == "HEAD") {
            // Renaming the method alone would leave libcurl waiting for a body that a HEAD reply
            // does not have.
            curl_.easy_setopt(handle, CURLOPT_NOBODY, 1L);
        } else if (hop.method == "POST") {
            // Explicit empty data makes this a POST of length 0; otherwise libcurl would ask its
            // read callback for the body.
            curl_.easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{0});
            curl_.easy_setopt(handle, CURLOPT_COPYPOSTFIELDS, "");
        } else if (hop.method != "GET") {
            curl_.easy_setopt(handle, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
        }
    }

    // Runs the transfer to its end, or until the caller cancels; the handle leaves `multi`
    // either way.
    std::variant<CURLcode, TransportError> perform(CURLM* multi, CURL* handle) const {
        if (curl_.multi_add_handle(multi, handle) != CURLM_OK)
            return TransportError::failed;
        // Stands when no completion message arrives, for example after `multi_perform` fails, so
        // such a hop cannot pass for a success.
        CURLcode result = CURLE_RECV_ERROR;
        {
            // Wakes the poll below at once when the caller cancels; removed before `multi` goes.
            std::stop_callback wake(cancel_, [this, multi] { curl_.multi_wakeup(multi); });
            int running = 1;
            while (running > 0) {
                // Needed on each pass because the wake-up only ends the poll; it does not stop the
                // transfer.
                if (cancel_.stop_requested()) {
                    curl_.multi_remove_handle(multi, handle);
                    return TransportError::cancelled;
                }
                if (curl_.multi_perform(multi, &running) != CURLM_OK)
                    break;
                // Waits for network activity, a wake-up or one second at most, and is skipped once
                // the transfer has finished.
                if (running > 0)
                    curl_.multi_poll(multi, nullptr, 0, 1000, nullptr);
            }
            // `multi_perform` reports only whether the driving worked; the transfer's own result
            // comes as a message. It is copied out before the handle is removed, which would
            // invalidate the message.
            int queued = 0;
            while (CURLMsg* message = curl_.multi_info_read(multi, &queued))
                if (message->msg == CURLMSG_DONE && message->easy_handle == handle)
                    result = message->data.result;
        }
        curl_.multi_remove_handle(multi, handle);
        return result;
    }

    void readReply(CURL* handle, HopReply& reply) const {
        long status = 0;
        curl_.easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
        reply.response.status = static_cast<int>(status);
        // The address belongs to the handle, so it is copied while that exists. libcurl has
        // already resolved it against the hop's URL, so a relative "Location: /next" arrives as a
        // full address.
        char* location = nullptr;
        if (curl_.easy_getinfo(handle, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location)
            reply.redirectURL = location;
    }

    const Curl::Library& curl_;
    const HTTPRequest& request_;
    const std::string& trustedCAFile_;
    std::stop_token cancel_;
    Clock::time_point deadline_;
};

} // namespace

// Names are compared without regard to ASCII letter case, as HTTP treats them. Values are ignored,
// so a header with an empty value counts as present.
bool hasHeader(const HTTPRequest& request, std::string_view name) {
    const std::string wanted = UnicodeText::asciiLowerCased(name);
    return std::any_of(request.headers.begin(), request.headers.end(), [&](const auto& header) {
        return UnicodeText::asciiLowerCased(header.first) == wanted;
    });
}

CurlHTTPSession::CurlHTTPSession() : CurlHTTPSession(Options{}) {}

CurlHTTPSession::CurlHTTPSession(Options options) : options_(std::move(options)) {}

// Blocks until there is a reply or an error, so the references given to `Transfer` stay valid
// throughout. Each call has its own transfer and handles. When libcurl cannot be loaded, the
// request fails with a diagnostic.
HTTPResult CurlHTTPSession::send(const HTTPRequest& request, std::stop_token cancel) {
    const Curl::Library* curl = Curl::library();
    if (curl == nullptr) {
        noteDiagnostic("no request can be sent: " + Curl::loadError());
        return TransportError::failed;
    }
    return Transfer(*curl, request, options_.trustedCAFile, std::move(cancel)).run();
}

// Created on the first call, which the language makes safe across threads; callers then share the
// one session.
std::shared_ptr<HTTPSession> sharedHTTPSession() {
    // Never destroyed: requests may still be in flight on other threads while the process exits.
    static const auto* session =
        new std::shared_ptr<HTTPSession>(std::make_shared<CurlHTTPSession>());
    return *session;
}

// An empty `sink` turns diagnostics off and is stored as null. The new object is made before the
// lock is taken, and a call already under way finishes with the old sink.
void setTransportDiagnosticSink(TransportDiagnosticSink sink) {
    auto replacement =
        sink ? std::make_shared<const TransportDiagnosticSink>(std::move(sink)) : nullptr;
    std::lock_guard lock(diagnosticMutex);
    diagnosticSink = std::move(replacement);
}

std::string_view describe(TransportError error) {
    switch (error) {
    case TransportError::invalidRequest:
        return "invalid request";
    case TransportError::cannotConnect:
        return "cannot connect";
    case TransportError::hostNotFound:
        return "host not found";
    case TransportError::tlsFailure:
        return "TLS failure";
    case TransportError::timedOut:
        return "timed out";
    case TransportError::cancelled:
        return "cancelled";
    case TransportError::redirectRefused:
        return "redirect refused";
    case TransportError::bodyTooLarge:
        return "reply too large";
    case TransportError::failed:
        return "failed";
    }
    // Reached only by a value outside the enumeration. Having no `default` above lets the compiler
    // warn when a new error lacks its text.
    return "failed";
}

} // namespace quotrix
