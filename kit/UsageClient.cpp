/*
 * Builds a usage request from a profile and a credential, sends it and sorts the answer into
 * quotas or an error. A fetch runs sendOnce once or twice, with an OAuth renewal before or
 * between; a probe sends its own request and reduces the answer to accepted, refused or unknown.
 * Both get their request from buildRequest and read ordinary 200 replies with readReply. Nothing
 * is kept between calls, so a renewed credential leaves a fetch only through the callback.
 */
#include "kit/UsageClient.h"

#include "kit/EndpointRule.h"
#include "kit/JSONValue.h"
#include "kit/OAuthCredential.h"
#include "kit/ProfileExecutor.h"
#include "kit/ServiceSettings.h"
#include "kit/TimeTemplate.h"

#include <algorithm>

namespace quotrix {
namespace {

// A reply is usable when at least one of its quotas could be evaluated; a balance always was,
// an empty one included.
bool hasUsableQuota(const QuotaPayload& payload) {
    return std::any_of(payload.quotas.begin(), payload.quotas.end(),
                       [](const Quota& quota) { return quota.limit > 0 || quota.isBalance(); });
}

// Separates a document that reports consumption without a limit from one that reports nothing;
// readReply replaces the quotas only in the second case.
bool hasAmount(const QuotaPayload& payload) {
    return std::any_of(payload.quotas.begin(), payload.quotas.end(),
                       [](const Quota& quota) { return quota.used > 0; });
}

// A 200 reply to a profile that is not a collector: the error it names, else its quotas when
// one has a limit, or when the reply is the service's usage document even without any limit.
UsageClient::Outcome readReply(const ProviderProfile& profile, const std::string& body,
                               Timestamp now) {
    Decoded<JSONValue> reply = JSONValue::parse(body);
    if (!reply)
        return QuotaError::parseFailed;
    if (const auto error = ProfileExecutor::replyError(profile, *reply))
        return *error;
    QuotaPayload payload = ProfileExecutor::payload(profile, *reply, now);
    if (hasUsableQuota(payload))
        return payload;
    // No quota has a limit here, so only the document's own shape can tell an idle account from an
    // unrelated reply.
    if (!ProfileExecutor::isRecognized(profile, *reply))
        return QuotaError::parseFailed;
    // A used amount of 5 without a limit stays as it was read. With no amount above zero, or no
    // quotas at all, the list becomes the one entry from noLimitQuota(), so the payload is not
    // empty.
    if (!hasAmount(payload))
        payload.quotas = {noLimitQuota()};
    return payload;
}

} // namespace

UsageClient::UsageClient(std::shared_ptr<HTTPSession> session, double timeoutSeconds, Clock now)
    : session_(session ? std::move(session) : sharedHTTPSession()), timeoutSeconds_(timeoutSeconds),
      now_(std::move(now)) {}

UsageClient::Outcome UsageClient::fetch(const ProviderProfile& profile, std::string_view secret,
                                        Timestamp now, std::stop_token cancel) const {
    // No callback is passed, so a caller that must keep renewed tokens needs the other overload.
    return fetch(profile, StoredCredential::fromStoredText(secret), std::nullopt, now, {},
                 std::move(cancel));
}

UsageClient::Outcome UsageClient::fetch(const ProviderProfile& profile,
                                        const StoredCredential& credential,
                                        const std::optional<std::string>& endpoint, Timestamp now,
                                        const RefreshCallback& onRefresh,
                                        std::stop_token cancel) const {
    // A working copy that `renew` replaces, so that a later send uses the new tokens.
    StoredCredential current = credential;
    // Needs current.oauth to be set; both uses below test it first. A failed renewal leaves
    // `current` as it was. The callback runs before the next request goes out, so the new tokens
    // are handed over even if that request fails.
    auto renew = [&]() {
        Result<OAuthCredential, TokenRefresher::Failure> renewed =
            TokenRefresher::refresh(*current.oauth, *session_, now, cancel);
        if (!renewed)
            return false;
        current = current.refreshed(std::move(renewed).value());
        if (onRefresh)
            onRefresh(current);
        return true;
    };

    // False also when the renewal was due but failed. The request then still goes out with the old
    // token, and an authExpired answer allows one more attempt. After a successful renewal
    // authExpired is final, since the refused token was already a new one.
    const bool refreshedAhead = current.oauth && current.oauth->needsRefresh(now) && renew();
    Outcome outcome = sendOnce(profile, current, endpoint, now, cancel);
    if (!outcome.ok() && outcome.error() == QuotaError::authExpired && !refreshedAhead &&
        current.oauth && renew())
        return sendOnce(profile, current, endpoint, now, cancel);
    return outcome;
}

std::optional<HTTPRequest> UsageClient::buildRequest(const ProviderProfile& profile,
                                                     const StoredCredential& credential,
                                                     const std::string& address,
                                                     Timestamp now) const {
    // Expanded before the check, so the endpoint rule judges the address that is really sent and
    // not its template.
    const std::string url = TimeTemplate::expand(address, now);
    const std::optional<ParsedURL> parsed = parseURL(url);
    if (!parsed || !isAllowedEndpoint(*parsed))
        return std::nullopt;
    HTTPRequest request;
    request.url = url;
    request.timeoutSeconds = timeoutSeconds_;
    for (const auto& [name, value] :
         credential.requestHeaders(profile.request.headers.value_or(HeaderMap{})))
        request.headers.emplace_back(name, value);
    // Comes after the credential's and the profile's headers, so a User-Agent given there is kept.
    if (!hasHeader(request, "User-Agent"))
        request.headers.emplace_back("User-Agent", ServiceSettings::clientUserAgent());
    // A redirect must not carry the credential where the first address could not have.
    request.mayFollowRedirect = [](std::string_view target) { return isAllowedEndpoint(target); };
    return request;
}

UsageClient::Outcome UsageClient::sendOnce(const ProviderProfile& profile,
                                           const StoredCredential& credential,
                                           const std::optional<std::string>& endpoint,
                                           Timestamp now, std::stop_token cancel) const {
    std::optional<HTTPRequest> request =
        buildRequest(profile, credential, endpoint.value_or(profile.request.url), now);
    // An address that does not parse or that the rule refuses is reported as a network error, with
    // nothing sent.
    if (!request)
        return QuotaError::network;
    request->method = profile.request.method.empty() ? "GET" : profile.request.method;
    request->body = profile.request.body;

    const HTTPResult result = session_->send(*request, std::move(cancel));
    // With a body over the size limit the service did answer, so it counts as unreadable; other
    // transport errors, cancellation among them, count as network.
    if (!result.ok())
        return result.error() == TransportError::bodyTooLarge ? QuotaError::parseFailed
                                                              : QuotaError::network;
    const HTTPResponse& response = result.value();
    // Any status below 400 is judged by its body, so a 204 or a redirect that was not followed
    // ends as parseFailed when the body is not JSON.
    if (response.status >= 400)
        return quotaErrorFromHTTPStatus(response.status);

    // A collector already answers in the payload format, so the profile's mapping and the test for
    // a usable quota are skipped.
    if (profile.isCollector()) {
        Decoded<QuotaPayload> payload = QuotaPayload::decode(response.body);
        if (!payload)
            return QuotaError::parseFailed;
        return std::move(payload).value();
    }
    return readReply(profile, response.body, now);
}

std::optional<bool> UsageClient::probe(const ProviderProfile& profile,
                                       const StoredCredential& credential,
                                       std::stop_token cancel) const {
    // Read once, so the expanded address and the evaluated quotas refer to the same instant.
    const Timestamp now = now_();
    const std::optional<HTTPRequest> request =
        buildRequest(profile, credential,
                     profile.resolvedAuth().sessionProbeURL.value_or(profile.request.url), now);
    if (!request)
        return std::nullopt;
    // A status of 0 carries no HTTP verdict, so like a transport failure it says nothing about the
    // credential.
    const HTTPResult result = session_->send(*request, std::move(cancel));
    if (!result.ok() || result.value().status == 0)
        return std::nullopt;
    // The credential is refused when the service says so, by status or in its reply.
    const auto refuses = [](QuotaError error) {
        return error == QuotaError::authExpired || error == QuotaError::permissionDenied;
    };
    const int status = result.value().status;
    // Here the status alone decides and the body is not read. An error other than the two refusals
    // gives true, because the service did not object to the credential itself.
    if (status != 200 || profile.isCollector())
        return !refuses(quotaErrorFromHTTPStatus(status));
    const Outcome outcome = readReply(profile, result.value().body, now);
    // An unreadable 200 reply counts as a rejection too: a sign-in page in HTML gives false. Any
    // other error named in the reply that is not a refusal leaves the answer true.
    return outcome.ok() ||
           (outcome.error() != QuotaError::parseFailed && !refuses(outcome.error()));
}

} // namespace quotrix
