// The second sign-in flow of ClaudeCodeSource: collect().

#include "app/host/PairingDiagnostics.h"
#include "app/sources/ClaudeCodeSource.h"
#include "app/sources/SourceSupport.h"
#include "kit/AnthropicOAuth.h"
#include "kit/JSONValue.h"

#include <cmath>

namespace tandrel {
namespace {

constexpr const char* progressBackedUp =
    "This Mac's session is backed up; starting a second sign-in.";
constexpr const char* progressSignIn = "Complete the second sign-in in your browser…";
constexpr const char* progressReading = "Reading the new session…";
constexpr const char* progressRestoring = "Restoring this Mac's original session…";
constexpr const char* progressChecking = "Checking both sessions still read usage…";
constexpr const char* progressBuilding =
    "Both sessions work independently. Building the pairing code…";

bool isUsableOriginal(const std::optional<ClaudeCredential>& credential) {
    return credential && credential->accessToken && !credential->accessToken->empty();
}

bool isUsableNew(const std::optional<ClaudeCredential>& credential,
                 const ClaudeCredential& original) {
    return credential && credential->accessToken && !credential->accessToken->empty() &&
           credential->accessToken != original.accessToken && credential->refreshToken &&
           !credential->refreshToken->empty();
}

} // namespace

CollectResult ClaudeCodeSource::collect(const ProgressCallback& progress,
                                        std::stop_token stop) const {
    const std::string attempt = PairingDiagnostics::newAttemptID();
    auto log = [&](const char* code, const std::string& message) {
        PairingDiagnostics::log(attempt, code, message);
    };

    // Until the backup exists nothing is changed, so a failure here leaves no trace.
    log("CC-00", "collection started");
    if (stop.stop_requested())
        return CollectError::cancelled();
    CLIStatus initialStatus = cliStatus(stop);
    log("CC-01", "initial CLI status: " + logName(initialStatus));
    if (initialStatus == CLIStatus::signedOut)
        return CollectError::noCredential(
            "Claude Code is signed out on this Mac. Sign in with `claude auth login` in Terminal "
            "before pairing. Tandrel has not accessed or changed your Keychain credential.");

    log("CC-02", "requesting original Keychain credential");
    std::optional<KeychainItem> originalRead = readItem(stop);
    if (!originalRead) {
        log("CC-03", "original Keychain credential unavailable");
        return CollectError::noCredential(noCredentialMessage(cliStatus(stop)));
    }
    const KeychainItem original = *originalRead;
    const std::optional<ClaudeCredential> parsedOriginal = parseCredential(original.data);
    if (!isUsableOriginal(parsedOriginal)) {
        log("CC-04", "original credential has no usable OAuth access token");
        return CollectError::noCredential(noCredentialMessage(cliStatus(stop)));
    }
    const ClaudeCredential& originalCredential = *parsedOriginal;

    // The backup exists before anything can change the store.
    log("CC-05", "original credential parsed");
    if (std::optional<CollectError> failure = writeBackup(original.data)) {
        log("CC-06", "backup write failed");
        return *failure;
    }
    log("CC-07", "backup written");

    // From here on every failure keeps the backup, except a cancellation that has put the
    // original back and verified it.
    auto stopIfCancelled = [&]() -> std::optional<CollectError> {
        if (!stop.stop_requested())
            return std::nullopt;
        if (std::optional<CollectError> failure =
                restoreOriginal(original, originalCredential.refreshToken, false))
            return failure;
        removeBackup();
        return CollectError::cancelled();
    };
    const std::string incompleteSignIn = "The sign-in did not complete, so nothing changed. "
                                         "Your original session backup remains at " +
                                         backupPath_ + ".";

    if (auto cancelled = stopIfCancelled())
        return *cancelled;
    progress(progressBackedUp);
    std::optional<std::string> claude = commandLocator_->locate("claude", stop);
    if (!claude)
        return CollectError::notInstalled("`claude` is not on PATH.");

    progress(progressSignIn);
    log("CC-08", "second sign-in started");
    ProcessResult login = processRunner_->run(*claude, {"auth", "login"}, loginTimeout_, stop);
    log("CC-09", "second sign-in exited: status " + std::to_string(login.exitCode) + ", timedOut " +
                     (login.timedOut ? "true" : "false"));
    if (auto cancelled = stopIfCancelled())
        return *cancelled;

    // The sign-in is judged by what the store now holds, not by its exit status.
    progress(progressReading);
    log("CC-10", "requesting new Keychain credential");
    const std::optional<KeychainItem> newItem = readItem(stop);
    std::optional<ClaudeCredential> newCredential =
        newItem ? parseCredential(newItem->data) : std::nullopt;
    if (!isUsableNew(newCredential, originalCredential)) {
        log("CC-11", "new credential missing, incomplete, or unchanged");
        if (newItem != original) {
            if (std::optional<CollectError> failure =
                    restoreOriginal(original, originalCredential.refreshToken, newItem.has_value()))
                return *failure;
        }
        return CollectError::noCredential(incompleteSignIn);
    }

    // The new session now lives only in memory; the original goes back at once.
    log("CC-12", "new independent credential parsed");
    progress(progressRestoring);
    log("CC-13", "original credential restoration started");
    if (std::optional<CollectError> failure =
            restoreOriginal(original, originalCredential.refreshToken, true))
        return *failure;
    log("CC-14", "original credential restoration verified");
    if (auto cancelled = stopIfCancelled())
        return *cancelled;

    progress(progressChecking);
    CLIStatus restoredStatus = cliStatus(stop);
    log("CC-15", "restored CLI status: " + logName(restoredStatus));
    if (restoredStatus != CLIStatus::signedIn)
        return CollectError::rejected(
            "Claude Code is not signed in after restoring this Mac's session. "
            "Nothing was paired. The intact backup remains at " +
            backupPath_ + ". " + "Sign in to Claude Code again before retrying.");

    UsageProbeResult macProbe = probeUsage(*originalCredential.accessToken, stop);
    log("CC-16", "Mac usage probe: " + logName(macProbe));
    if (auto cancelled = stopIfCancelled())
        return *cancelled;
    if (macProbe)
        return CollectError::rejected(
            "The second sign-in invalidated this Mac's session (" + logName(macProbe) + "). " +
            "Run `claude` to sign in again. Nothing has been paired. " +
            "A backup of the original session remains at " + backupPath_ + ".");

    UsageProbeResult phoneProbe = probeUsage(*newCredential->accessToken, stop);
    log("CC-17", "phone usage probe: " + logName(phoneProbe));
    if (auto cancelled = stopIfCancelled())
        return *cancelled;
    if (phoneProbe)
        return CollectError::rejected("The new session cannot read usage (" + logName(phoneProbe) +
                                      "). " +
                                      "Nothing to pair. A backup of the original session remains " +
                                      "at " + backupPath_ + ".");

    progress(progressBuilding);
    quotrix::Timestamp now = now_();
    quotrix::JSONValue::Object fields{
        {"v", 1},
        {"provider", "claude-code"},
        {"name", "Claude Code"},
        {"secret", *newCredential->accessToken},
        {"refresh", *newCredential->refreshToken},
        {"client_id", quotrix::AnthropicOAuth::clientID},
        {"token_url", quotrix::AnthropicOAuth::tokenURL},
        {"exp", SourceSupport::codeExpiry(now)},
    };
    if (newCredential->expiresAt && *newCredential->expiresAt > 0)
        fields.emplace("token_exp", std::trunc(*newCredential->expiresAt / 1000));
    CollectResult payload = buildPairingPayload(fields, "claude-code", now);
    if (!payload)
        return payload;

    removeBackup();
    log("CC-18", "pairing payload built; backup removed");
    return payload;
}

} // namespace tandrel
