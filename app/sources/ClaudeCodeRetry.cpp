// "Try again" after the second sign-in of ClaudeCodeSource succeeded and a later check failed:
// the checks again with the new session held in memory, and the payload both paths build.

#include "app/sources/ClaudeCodeHeldSession.h"
#include "app/sources/ClaudeCodeSource.h"
#include "app/sources/ClaudeCodeTexts.h"
#include "app/sources/SourceSupport.h"
#include "kit/AnthropicOAuth.h"
#include "kit/JSONValue.h"

#include <cmath>
#include <string>

namespace tandrel {
namespace {

// A check that no answer was had for, or one that was turned away for now, says nothing
// against the new session.
bool spoilsNewSession(quotrix::QuotaError error) {
    switch (error) {
    case quotrix::QuotaError::network:
    case quotrix::QuotaError::rateLimited:
    case quotrix::QuotaError::parseFailed:
        return false;
    case quotrix::QuotaError::authExpired:
    case quotrix::QuotaError::permissionDenied:
        break;
    }
    return true;
}

} // namespace

CollectError ClaudeCodeSource::checkFailed(bool original, quotrix::QuotaError error,
                                           const ClaudeCredential& fresh,
                                           quotrix::Timestamp until) const {
    const bool kept = !spoilsNewSession(error) && now_() < until;
    if (kept)
        heldSession_->hold({fresh, until});
    const std::string text = original ? ClaudeCodeTexts::originalProbeFailed(error)
                                      : ClaudeCodeTexts::newSessionProbeFailed(error);
    const std::string heading = SourceSupport::usageFailureHeading(
        "Anthropic", original ? "this computer's session" : "the new session", error);
    return CollectError::rejected(text).withHeading(heading).withRetryNote(
        kept ? ClaudeCodeTexts::retryRepeatsChecks(ClaudeCodeHeldSession::keptSeconds)
             : std::string(ClaudeCodeTexts::retryStartsSignIn));
}

Collection ClaudeCodeSource::repeatChecks(const ClaudeCredential& fresh, quotrix::Timestamp until,
                                          const ProgressCallback& progress, std::stop_token stop,
                                          const Log& log) const {
    log("CC-30", "repeating the checks with the new session held in memory; no sign-in");
    // The steps up to the restore were done by the attempt that made the session.
    for (int skipped = 0; skipped < 4; ++skipped)
        progress(std::string(ClaudeCodeTexts::progressHeldSession));
    progress(std::string(ClaudeCodeTexts::progressChecking));
    // Nothing is written: this computer's session is only read, as it is now.
    const CLIStatus status = cliStatus(stop);
    log("CC-15", "restored CLI status: " + logName(status));
    if (stop.stop_requested())
        return CollectError::cancelled();
    if (status != CLIStatus::signedIn)
        return CollectError::rejected(std::string(ClaudeCodeTexts::notSignedInAfterRestore));
    const std::optional<KeychainItem> item = readItem(stop);
    const std::optional<ClaudeCredential> original =
        item ? parseCredential(item->data) : std::nullopt;
    if (!holdsAccessToken(original) || original->accessToken == fresh.accessToken) {
        log("CC-04", "original credential has no usable OAuth access token");
        return CollectError::noCredential(noCredentialMessage(cliStatus(stop)));
    }

    const UsageProbeResult macProbe = probeUsage(*original->accessToken, stop);
    log("CC-16", "this computer's usage probe: " + logName(macProbe));
    if (stop.stop_requested())
        return CollectError::cancelled();
    if (!macProbe)
        return checkFailed(true, macProbe.error(), fresh, until);
    const UsageProbeResult phoneProbe = probeUsage(*fresh.accessToken, stop);
    log("CC-17", "phone usage probe: " + logName(phoneProbe));
    if (stop.stop_requested())
        return CollectError::cancelled();
    if (!phoneProbe)
        return checkFailed(false, phoneProbe.error(), fresh, until);

    Collection payload = buildPayload(fresh, phoneProbe.value(), progress);
    if (payload)
        log("CC-31", "pairing payload built from the held session");
    return payload;
}

Collection ClaudeCodeSource::buildPayload(const ClaudeCredential& fresh,
                                          const quotrix::QuotaPayload& phoneUsage,
                                          const ProgressCallback& progress) const {
    progress(std::string(ClaudeCodeTexts::progressBuilding));
    std::string summary = SourceSupport::verifiedText(phoneUsage, now_());
    progress(summary);
    const quotrix::Timestamp now = now_();
    // The session's expiry is kept in milliseconds; the codes carry whole seconds.
    std::optional<quotrix::Timestamp> tokenExpiry;
    if (fresh.expiresAt && *fresh.expiresAt > 0)
        tokenExpiry = quotrix::timestampFromSecondsSince1970(std::trunc(*fresh.expiresAt / 1000));
    return withUsageSummary(
        checkedPairingPayload(
            {.providerID = providerID(),
             .name = displayName(),
             .secret = *fresh.accessToken,
             .expiresAt = SourceSupport::codeExpiry(now),
             .oauth = quotrix::OAuthCredential{*fresh.accessToken, *fresh.refreshToken, tokenExpiry,
                                               std::string(quotrix::AnthropicOAuth::clientID),
                                               std::string(quotrix::AnthropicOAuth::tokenURL)}},
            now),
        std::move(summary));
}

} // namespace tandrel
