#pragma once

#include "kit/HTTPTransport.h"
#include "kit/ProviderProfile.h"
#include "kit/QuotaPayload.h"
#include "kit/Result.h"
#include "kit/StoredCredential.h"
#include "kit/Timestamp.h"

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace quotrix {

// Sends the one read-only usage request a provider profile describes, with a given credential,
// and turns the answer into a quota payload or a quota error. Every address passes the
// endpoint rule before anything is sent. A client is an immutable value; copies share the
// session. Fetches and probes may run concurrently; stopping `cancel` ends the transfer in
// flight as a network failure.
class UsageClient {
public:
    using Outcome = Result<QuotaPayload, QuotaError>;
    // Receives the renewed credential after every successful OAuth refresh, to be persisted.
    using RefreshCallback = std::function<void(const StoredCredential&)>;

    // The time-out of every usage request and probe of the application.
    static constexpr double applicationTimeoutSeconds = 15;

    // Without a session of its own the client uses the process-wide shared session. A probe
    // reads the time from `now`; a fetch is given its time.
    explicit UsageClient(std::shared_ptr<HTTPSession> session = nullptr,
                         double timeoutSeconds = applicationTimeoutSeconds, Clock now = systemNow);

    // `secret` is a stored-credential document or else a bare key; no endpoint, no callback.
    Outcome fetch(const ProviderProfile& profile, std::string_view secret, Timestamp now,
                  std::stop_token cancel = {}) const;

    // `endpoint`, when given, replaces the profile's request URL (a collector address). An
    // OAuth credential is refreshed ahead of its expiry, and once after an auth_expired reply.
    Outcome fetch(const ProviderProfile& profile, const StoredCredential& credential,
                  const std::optional<std::string>& endpoint, Timestamp now,
                  const RefreshCallback& onRefresh = {}, std::stop_token cancel = {}) const;

    // True when the credential is accepted, false when it is rejected (401 or 403, or a 200
    // whose body yields no usable quota), no value when no answer could be had. Never
    // refreshes; requests the profile's session probe address when it has one.
    std::optional<bool> probe(const ProviderProfile& profile, const StoredCredential& credential,
                              std::stop_token cancel = {}) const;

    const std::shared_ptr<HTTPSession>& session() const { return session_; }
    double timeoutSeconds() const { return timeoutSeconds_; }

private:
    std::optional<HTTPRequest> buildRequest(const ProviderProfile& profile,
                                            const StoredCredential& credential,
                                            const std::string& address, Timestamp now) const;
    Outcome sendOnce(const ProviderProfile& profile, const StoredCredential& credential,
                     const std::optional<std::string>& endpoint, Timestamp now,
                     std::stop_token cancel) const;

    std::shared_ptr<HTTPSession> session_;
    double timeoutSeconds_;
    Clock now_;
};

} // namespace quotrix
