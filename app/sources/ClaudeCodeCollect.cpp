// The second sign-in flow of ClaudeCodeSource: collect().

#include "app/host/PairingDiagnostics.h"
#include "app/sources/ClaudeCodeHeldSession.h"
#include "app/sources/ClaudeCodeSignIn.h"
#include "app/sources/ClaudeCodeSource.h"
#include "app/sources/ClaudeCodeTexts.h"
#include "app/sources/SourceSupport.h"
#include "kit/Digest.h"

#include <string>

namespace tandrel {
namespace {

bool isUsableNew(const std::optional<ClaudeCredential>& credential,
                 const ClaudeCredential& original) {
    return holdsAccessToken(credential) && credential->accessToken != original.accessToken &&
           credential->refreshToken && !credential->refreshToken->empty();
}

} // namespace

const std::vector<GuidedStep>& ClaudeCodeSource::collectSteps() {
    static const std::vector<GuidedStep> steps{
        {0, "Reading your current session",
         "Your Claude Code credential is read from where Claude Code keeps it on this computer "
         "(its credentials file, or the Secret Service item \u201cClaude Code-credentials\u201d) "
         "and held as a backup. Nothing is changed yet."},
        {1, "A second, independent sign-in",
         "Anthropic rotates refresh tokens, so this computer's session and the phone's cannot "
         "share "
         "one credential. Instead, a second authorization runs for the phone alone -- your "
         "session here is restored the moment it completes."},
        {2, "Signing in",
         "A browser window opens for the new sign-in. Complete it there, the same way you would "
         "for Claude Code itself."},
        {3, "Reading the new session", "The credential the sign-in just stored is read back."},
        {4, "Restoring your original session",
         "Your backed-up credential is written back to the place it was read from and read again "
         "to confirm it landed."},
        {5, "Checking both sessions",
         "Both credentials are used to read usage. If the new sign-in invalidated your original "
         "one, this is where it is caught -- before anything is paired."},
        {6, "Preparing the pairing code",
         "The new session's tokens are packed into a code the phone can scan. It never touches "
         "disk."},
    };
    return steps;
}

Collection ClaudeCodeSource::collect(const ProgressCallback& progress, std::stop_token stop) const {
    const std::string attempt = PairingDiagnostics::newAttemptID();
    auto log = [&](const char* code, const std::string& message) {
        PairingDiagnostics::log(attempt, code, message);
    };

    // Until the backup exists nothing is changed, so a failure here leaves no trace.
    log("CC-00", "collection started");
    if (stop.stop_requested())
        return CollectError::cancelled();
    // Held to the end: no other pairing, putting back or mending acts on the store meanwhile.
    quotrix::Result<Files::FileLock, CollectError> storeLock = lockStore(false, stop);
    if (!storeLock) {
        log("CC-23", "store lock not taken");
        return storeLock.error();
    }
    // A backup this attempt keeps waits for whoever puts it back, in any Tandrel.
    struct AttemptEnd {
        SessionBackup& backup;
        ~AttemptEnd() { backup.endAttempt(); }
    } attemptEnd{*backup_};
    // A pairing an earlier run left half done is mended before this one can take its session
    // for the original; one that waits for the user is put back first.
    mendLocked(stop);
    if (const std::optional<std::string> waiting = backupToPutBack()) {
        log("CC-26", "a saved session of an interrupted pairing waits to be put back");
        return CollectError::rejected(ClaudeCodeTexts::savedSessionWaits(*waiting));
    }
    // "Try again" after checks that failed without spoiling the new session: no sign-in, and
    // nothing written.
    if (std::optional<ClaudeCodeHeldSession::Held> held = heldSession_->take(now_()))
        return repeatChecks(held->credential, held->until, progress, stop, log);
    // A Claude Code running here may refresh its own session, or pick up the phone's, while
    // the store holds the phone's: the user is asked to quit it first.
    const std::vector<int> runningAtStart = runningClaudeCodes();
    if (!runningAtStart.empty() && signInRelay_) {
        log("CC-29", "Claude Code runs on this computer; the user is asked to quit it first");
        if (!signInRelay_->ask(ClaudeCodeTexts::quitRunningFirst(runningAtStart), stop))
            return CollectError::cancelled();
    }
    CLIStatus initialStatus = cliStatus(stop);
    log("CC-01", "initial CLI status: " + logName(initialStatus));
    if (initialStatus == CLIStatus::signedOut)
        return CollectError::noCredential(
            ClaudeCodeTexts::signedOutAtStart(keychain_->describe(keychainService)));

    log("CC-02", "requesting original stored credential");
    std::optional<KeychainItem> originalRead = readItem(stop);
    const std::string origin = keychain_->originOf(keychainService);
    if (!originalRead) {
        log("CC-03", "original stored credential unavailable");
        return CollectError::noCredential(noCredentialMessage(cliStatus(stop)));
    }
    const KeychainItem original = *originalRead;
    const std::optional<ClaudeCredential> parsedOriginal = parseCredential(original.data);
    if (!holdsAccessToken(parsedOriginal)) {
        log("CC-04", "original credential has no usable OAuth access token");
        return CollectError::noCredential(noCredentialMessage(cliStatus(stop)));
    }
    const ClaudeCredential& originalCredential = *parsedOriginal;
    // Backing up a session an interrupted attempt made would bury the real original.
    if (holdsInterruptedSession(original.data)) {
        log("CC-21", "store holds the session of an interrupted pairing");
        return CollectError::noCredential(
            ClaudeCodeTexts::interruptedSessionInStore(keychain_->describe(keychainService)));
    }

    // The backup exists before anything can change the store.
    log("CC-05", "original credential parsed");
    if (std::optional<CollectError> failure = writeBackup(original.data)) {
        log("CC-06", "backup write failed");
        return *failure;
    }
    writeRecord(origin, original.account, attempt, std::nullopt);
    log("CC-07", "backup written");

    // The bytes the sign-in left in the store, once read: besides the original and nothing,
    // the only ones the original may be written over.
    std::optional<std::string> signInLeft;
    auto putBack = [&](bool knownChanged) {
        return restoreOriginal(original, originalCredential.refreshToken, knownChanged, origin,
                               signInLeft);
    };
    // From here on a failure keeps the backup until the original is verified in its store;
    // then the backup is no longer its only copy and goes.
    auto stopIfCancelled = [&]() -> std::optional<CollectError> {
        if (!stop.stop_requested())
            return std::nullopt;
        if (std::optional<CollectError> failure = putBack(false))
            return failure;
        removeBackup();
        return CollectError::cancelled();
    };
    auto failedWithOriginalBack = [&](CollectError error) -> CollectError {
        removeBackup();
        log("CC-22", "attempt failed with the original verified in its store; backup removed");
        return error;
    };
    // Puts the original back, then fails with `error`; a put-back that fails is the failure.
    auto failAfterPuttingBack = [&](bool knownChanged, CollectError error) -> CollectError {
        if (std::optional<CollectError> failure = putBack(knownChanged))
            return *failure;
        return failedWithOriginalBack(std::move(error));
    };

    if (auto cancelled = stopIfCancelled())
        return *cancelled;
    progress(std::string(ClaudeCodeTexts::progressBackedUp));
    std::optional<std::string> claude = commandLocator_->locate("claude", stop);
    if (!claude)
        return failAfterPuttingBack(
            false, CollectError::notInstalled(ClaudeCodeTexts::claudeNotFound(installCommand)));

    progress(std::string(ClaudeCodeTexts::progressSignIn));
    log("CC-08", "second sign-in started");
    // The tool prints a sign-in address and may wait for a code on its standard input when no
    // browser opens; the relay shows the one and carries the other.
    ProcessConversation conversation;
    conversation.input = std::make_shared<ProcessInput>();
    // Ends the sign-in on a cancellation, or once the relay has refused its address.
    std::stop_source loginStop;
    const std::stop_callback cancelLogin(stop, [&loginStop] { loginStop.request_stop(); });
    if (signInRelay_) {
        signInRelay_->begin(conversation.input, log);
        conversation.onOutput = [this, &loginStop](ProcessStream, std::string_view piece) {
            signInRelay_->observe(piece);
            if (signInRelay_->refusedLongLine())
                loginStop.request_stop();
        };
    }
    // Counts the writes into the credentials file while the sign-in runs: more than the
    // sign-in's one means someone else wrote it too.
    std::optional<Files::WriteWatch> writes;
    if (const std::optional<std::filesystem::path> file = keychain_->fileOf(keychainService))
        writes.emplace(*file);
    ProcessResult login = processRunner_->converse(*claude, {"auth", "login"}, conversation,
                                                   loginTimeout_, loginStop.get_token());
    const bool addressRefused = signInRelay_ && signInRelay_->refusedLongLine();
    if (signInRelay_)
        signInRelay_->end();
    log("CC-09", "second sign-in exited: status " + std::to_string(login.exitCode) + ", timedOut " +
                     (login.timedOut ? "true" : "false"));
    // What the sign-in left in the store, read before anything else can write it.
    log("CC-10", "requesting new stored credential");
    const std::optional<KeychainItem> newItem = readItem(stop);
    if (newItem)
        signInLeft = newItem->data;
    // Until every process of the sign-in is gone, one may still write the store: the backup
    // stays, and nothing is written.
    if (login.guardianLost) {
        log("CC-27", std::string("sign-in guardian ended unexpectedly; ") +
                         (login.leftRunning ? "a process of the sign-in still runs"
                                            : "every process of the sign-in ended"));
        if (login.leftRunning)
            return CollectError::restoreFailed(ClaudeCodeTexts::guardianDied(false, backupPath()));
    }
    // A Claude Code running here may have written the store meanwhile: what it holds may then
    // be this computer's own session, which the phone must never get and the original must not
    // be written over.
    if (newItem && newItem->data != original.data) {
        const std::vector<int> running = runningClaudeCodes();
        const bool ranBeside = !running.empty() || !runningAtStart.empty();
        const std::optional<int> written = writes ? writes->writes() : std::nullopt;
        if (ranBeside && written != 1) {
            log("CC-28", "Claude Code runs beside the sign-in; the store is left as it is");
            return CollectError::restoreFailed(ClaudeCodeTexts::runningDuringSignIn(
                running.empty() ? runningAtStart : running, keychain_->describe(keychainService),
                backupPath()));
        }
        writeRecord(origin, original.account, attempt, quotrix::sha256Hex(newItem->data));
    }
    // Everything the sign-in started has ended, so the original can go back.
    if (login.guardianLost)
        return failAfterPuttingBack(
            true, CollectError::rejected(ClaudeCodeTexts::guardianDied(true, backupPath())));
    if (auto cancelled = stopIfCancelled())
        return *cancelled;
    if (addressRefused)
        return failAfterPuttingBack(
            false,
            CollectError::rejected(ClaudeCodeTexts::addressTooLong(SignInRelay::longestLine / 1024))
                .withHeading(std::string(ClaudeCodeTexts::signInFailedHeading)));
    if (login.exitCode == -1 && !login.timedOut) {
        log("CC-25", "second sign-in could not be started");
        return failAfterPuttingBack(
            false, CollectError::rejected(ClaudeCodeTexts::signInNotStarted(login.stderr))
                       .withHeading(std::string(ClaudeCodeTexts::signInFailedHeading)));
    }

    // The sign-in is judged by what the store now holds, not by its exit status. The step
    // moves on only once that holds a new session, so a failed sign-in is the sign-in's.
    std::optional<ClaudeCredential> newCredential =
        newItem ? parseCredential(newItem->data) : std::nullopt;
    if (!isUsableNew(newCredential, originalCredential)) {
        log("CC-11", "new credential missing, incomplete, or unchanged");
        // The tool's own reason: its error output, else what it answered to a pasted code.
        std::optional<std::string> reason;
        if (!login.timedOut) {
            reason = SignInRelay::toolMessage(login.stderr);
            const std::size_t prompt = login.stdout.rfind(SignInRelay::codePrompt);
            if (!reason && prompt != std::string::npos)
                reason = SignInRelay::toolMessage(std::string_view(login.stdout).substr(prompt));
        }
        return failAfterPuttingBack(
            newItem.has_value() && newItem != original,
            CollectError::noCredential(
                ClaudeCodeTexts::signInEnded(login.timedOut, loginTimeout_, reason))
                .withHeading(std::string(ClaudeCodeTexts::signInFailedHeading)));
    }
    progress(std::string(ClaudeCodeTexts::progressReading));

    // The new session now lives only in memory; the original goes back at once.
    log("CC-12", "new independent credential parsed");
    progress(std::string(ClaudeCodeTexts::progressRestoring));
    log("CC-13", "original credential restoration started");
    if (std::optional<CollectError> failure = putBack(true))
        return *failure;
    log("CC-14", "original credential restoration verified");
    if (auto cancelled = stopIfCancelled())
        return *cancelled;

    progress(std::string(ClaudeCodeTexts::progressChecking));
    CLIStatus restoredStatus = cliStatus(stop);
    log("CC-15", "restored CLI status: " + logName(restoredStatus));
    if (restoredStatus != CLIStatus::signedIn)
        return failedWithOriginalBack(
            CollectError::rejected(std::string(ClaudeCodeTexts::notSignedInAfterRestore)));

    UsageProbeResult macProbe = probeUsage(*originalCredential.accessToken, stop);
    log("CC-16", "this computer's usage probe: " + logName(macProbe));
    if (auto cancelled = stopIfCancelled())
        return *cancelled;
    // Only now is the new session worth keeping for "Try again": the original is back.
    const quotrix::Timestamp keptUntil =
        now_() + quotrix::Seconds(ClaudeCodeHeldSession::keptSeconds);
    if (!macProbe)
        return failedWithOriginalBack(
            checkFailed(true, macProbe.error(), *newCredential, keptUntil));

    UsageProbeResult phoneProbe = probeUsage(*newCredential->accessToken, stop);
    log("CC-17", "phone usage probe: " + logName(phoneProbe));
    if (auto cancelled = stopIfCancelled())
        return *cancelled;
    if (!phoneProbe)
        return failedWithOriginalBack(
            checkFailed(false, phoneProbe.error(), *newCredential, keptUntil));

    // What the phone will show is read from the session the phone gets.
    Collection payload = buildPayload(*newCredential, phoneProbe.value(), progress);
    if (!payload)
        return failedWithOriginalBack(payload.error());

    removeBackup();
    log("CC-18", "pairing payload built; backup removed");
    return payload;
}

} // namespace tandrel
