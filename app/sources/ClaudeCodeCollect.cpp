// The second sign-in flow of ClaudeCodeSource: collect() and its stages.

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

// Ends this process's attempt on the backup however `collect` returns: a backup the attempt
// keeps then waits for whoever puts it back, in any Tandrel.
struct AttemptEnd {
    SessionBackup& backup;
    ~AttemptEnd() { backup.endAttempt(); }
};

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

// One run of `collect` that holds the store: what each stage finds for the next ones, and the
// ways a stage fails once the backup exists. A stage that fails ends the attempt with the
// failure it returns.
class ClaudeCodeSource::Attempt {
public:
    Attempt(const ClaudeCodeSource& source, const ProgressCallback& progress, std::stop_token stop)
        : source_(source), progress_(progress), stop_(std::move(stop)) {}

    // The id of this attempt's log lines and of the record beside its backup.
    const std::string id = PairingDiagnostics::newAttemptID();
    const Log log = [attemptID = id](const char* code, const std::string& message) {
        PairingDiagnostics::log(attemptID, code, message);
    };

    // Mends a pairing an earlier run left half done, before this one can take its session for
    // the original; one that waits for the user is put back first.
    std::optional<CollectError> clearTheWay() const;
    // A Claude Code running here may refresh its own session, or pick up the phone's, while
    // the store holds the phone's: the user is asked to quit it first.
    std::optional<CollectError> askToQuitRunning();
    std::optional<CollectError> readOriginal();
    // The backup exists before anything can change the store.
    std::optional<CollectError> backUpOriginal();
    // Runs the second sign-in and reads what it left in the store.
    std::optional<CollectError> signIn();
    // Until every process of the sign-in is gone, and over what a Claude Code running beside
    // it may have written, nothing is written: the store is left as it is.
    std::optional<CollectError> mayPutBack();
    // The sign-in is judged by what the store now holds, not by its exit status.
    std::optional<CollectError> takeNewSession();
    // The new session now lives only in memory; the original goes back at once.
    std::optional<CollectError> putOriginalBack();
    std::optional<CollectError> checkBothSessions();
    Collection finish();

private:
    ProcessResult runLogin(const std::string& claude);
    CollectError signInFailure() const;
    std::optional<CollectError> putBack(bool knownChanged);
    // From the backup on, a failure keeps it until the original is verified in its store; then
    // the backup is no longer its only copy and goes.
    std::optional<CollectError> stopIfCancelled();
    CollectError failedWithOriginalBack(CollectError error);
    // Puts the original back, then fails with `error`; a put-back that fails is the failure.
    CollectError failAfterPuttingBack(bool knownChanged, CollectError error);

    const ClaudeCodeSource& source_;
    const ProgressCallback& progress_;
    std::stop_token stop_;
    std::vector<int> runningAtStart_;
    std::string origin_;
    KeychainItem original_;
    ClaudeCredential originalCredential_;
    // Counts the writes into the credentials file while the sign-in runs: more than the
    // sign-in's one means someone else wrote it too.
    std::optional<Files::WriteWatch> writes_;
    ProcessResult login_;
    bool addressRefused_ = false;
    std::optional<KeychainItem> newItem_;
    // The bytes the sign-in left in the store, once read: besides the original and nothing,
    // the only ones the original may be written over.
    std::optional<std::string> signInLeft_;
    std::optional<ClaudeCredential> newCredential_;
    std::optional<quotrix::QuotaPayload> phoneUsage_;
};

Collection ClaudeCodeSource::collect(const ProgressCallback& progress, std::stop_token stop) const {
    Attempt attempt(*this, progress, stop);
    // Until the backup exists nothing is changed, so a failure here leaves no trace.
    attempt.log("CC-00", "collection started");
    if (stop.stop_requested())
        return CollectError::cancelled();
    // Held to the end: no other pairing, putting back or mending acts on the store meanwhile.
    quotrix::Result<Files::FileLock, CollectError> storeLock = lockStore(false, stop);
    if (!storeLock) {
        attempt.log("CC-23", "store lock not taken");
        return storeLock.error();
    }
    const AttemptEnd attemptEnd{*backup_};
    if (std::optional<CollectError> failure = attempt.clearTheWay())
        return *failure;
    // "Try again" after checks that failed without spoiling the new session: no sign-in, and
    // nothing written.
    if (std::optional<ClaudeCodeHeldSession::Held> held = heldSession_->take(now_()))
        return repeatChecks(held->credential, held->until, progress, stop, attempt.log);
    if (std::optional<CollectError> failure = attempt.askToQuitRunning())
        return *failure;
    if (std::optional<CollectError> failure = attempt.readOriginal())
        return *failure;
    if (std::optional<CollectError> failure = attempt.backUpOriginal())
        return *failure;
    if (std::optional<CollectError> failure = attempt.signIn())
        return *failure;
    if (std::optional<CollectError> failure = attempt.mayPutBack())
        return *failure;
    if (std::optional<CollectError> failure = attempt.takeNewSession())
        return *failure;
    if (std::optional<CollectError> failure = attempt.putOriginalBack())
        return *failure;
    if (std::optional<CollectError> failure = attempt.checkBothSessions())
        return *failure;
    return attempt.finish();
}

std::optional<CollectError> ClaudeCodeSource::Attempt::clearTheWay() const {
    source_.mendLocked(stop_);
    if (const std::optional<std::string> waiting = source_.backupToPutBack()) {
        log("CC-26", "a saved session of an interrupted pairing waits to be put back");
        return CollectError::rejected(ClaudeCodeTexts::savedSessionWaits(*waiting));
    }
    return std::nullopt;
}

std::optional<CollectError> ClaudeCodeSource::Attempt::askToQuitRunning() {
    runningAtStart_ = source_.runningClaudeCodes();
    if (runningAtStart_.empty() || !source_.signInRelay_)
        return std::nullopt;
    log("CC-29", "Claude Code runs on this computer; the user is asked to quit it first");
    if (!source_.signInRelay_->ask(ClaudeCodeTexts::quitRunningFirst(runningAtStart_), stop_))
        return CollectError::cancelled();
    return std::nullopt;
}

std::optional<CollectError> ClaudeCodeSource::Attempt::readOriginal() {
    const CLIStatus initialStatus = source_.cliStatus(stop_);
    log("CC-01", "initial CLI status: " + logName(initialStatus));
    if (initialStatus == CLIStatus::signedOut)
        return CollectError::noCredential(
            ClaudeCodeTexts::signedOutAtStart(source_.keychain_->describe(keychainService)));

    log("CC-02", "requesting original stored credential");
    const std::optional<KeychainItem> originalRead = source_.readItem(stop_);
    origin_ = source_.keychain_->originOf(keychainService);
    if (!originalRead) {
        log("CC-03", "original stored credential unavailable");
        return CollectError::noCredential(source_.noCredentialMessage(source_.cliStatus(stop_)));
    }
    original_ = *originalRead;
    const std::optional<ClaudeCredential> parsedOriginal = parseCredential(original_.data);
    if (!holdsAccessToken(parsedOriginal)) {
        log("CC-04", "original credential has no usable OAuth access token");
        return CollectError::noCredential(source_.noCredentialMessage(source_.cliStatus(stop_)));
    }
    originalCredential_ = *parsedOriginal;
    // Backing up a session an interrupted attempt made would bury the real original.
    if (source_.holdsInterruptedSession(original_.data)) {
        log("CC-21", "store holds the session of an interrupted pairing");
        return CollectError::noCredential(ClaudeCodeTexts::interruptedSessionInStore(
            source_.keychain_->describe(keychainService)));
    }
    return std::nullopt;
}

std::optional<CollectError> ClaudeCodeSource::Attempt::backUpOriginal() {
    log("CC-05", "original credential parsed");
    if (std::optional<CollectError> failure = source_.writeBackup(original_.data)) {
        log("CC-06", "backup write failed");
        return failure;
    }
    source_.writeRecord(origin_, original_.account, id, std::nullopt);
    log("CC-07", "backup written");
    return std::nullopt;
}

std::optional<CollectError> ClaudeCodeSource::Attempt::signIn() {
    if (std::optional<CollectError> cancelled = stopIfCancelled())
        return cancelled;
    progress_(std::string(ClaudeCodeTexts::progressBackedUp));
    std::optional<std::string> claude = source_.commandLocator_->locate("claude", stop_);
    if (!claude)
        return failAfterPuttingBack(
            false, CollectError::notInstalled(ClaudeCodeTexts::claudeNotFound(installCommand)));

    progress_(std::string(ClaudeCodeTexts::progressSignIn));
    log("CC-08", "second sign-in started");
    login_ = runLogin(*claude);
    log("CC-09", "second sign-in exited: status " + std::to_string(login_.exitCode) +
                     ", timedOut " + (login_.timedOut ? "true" : "false"));
    // What the sign-in left in the store, read before anything else can write it.
    log("CC-10", "requesting new stored credential");
    newItem_ = source_.readItem(stop_);
    if (newItem_)
        signInLeft_ = newItem_->data;
    return std::nullopt;
}

ProcessResult ClaudeCodeSource::Attempt::runLogin(const std::string& claude) {
    const std::shared_ptr<SignInRelay>& relay = source_.signInRelay_;
    // The tool prints a sign-in address and may wait for a code on its standard input when no
    // browser opens; the relay shows the one and carries the other.
    ProcessConversation conversation;
    conversation.input = std::make_shared<ProcessInput>();
    // Ends the sign-in on a cancellation, or once the relay has refused its address.
    std::stop_source loginStop;
    const std::stop_callback cancelLogin(stop_, [&loginStop] { loginStop.request_stop(); });
    if (relay) {
        relay->begin(conversation.input, log);
        conversation.onOutput = [&relay, &loginStop](ProcessStream, std::string_view piece) {
            relay->observe(piece);
            if (relay->refusedLongLine())
                loginStop.request_stop();
        };
    }
    if (const std::optional<std::filesystem::path> file =
            source_.keychain_->fileOf(keychainService))
        writes_.emplace(*file);
    ProcessResult login = source_.processRunner_->converse(
        claude, {"auth", "login"}, conversation, source_.loginTimeout_, loginStop.get_token());
    addressRefused_ = relay && relay->refusedLongLine();
    if (relay)
        relay->end();
    return login;
}

std::optional<CollectError> ClaudeCodeSource::Attempt::mayPutBack() {
    if (login_.guardianLost) {
        log("CC-27", std::string("sign-in guardian ended unexpectedly; ") +
                         (login_.leftRunning ? "a process of the sign-in still runs"
                                             : "every process of the sign-in ended"));
        if (login_.leftRunning)
            return CollectError::restoreFailed(
                ClaudeCodeTexts::guardianDied(false, source_.backupPath()));
    }
    // What the store holds may be this computer's own session, written by a Claude Code
    // running here: the phone must never get it, and the original must not be written over it.
    if (!newItem_ || newItem_->data == original_.data)
        return std::nullopt;
    const std::vector<int> running = source_.runningClaudeCodes();
    const bool ranBeside = !running.empty() || !runningAtStart_.empty();
    const std::optional<int> written = writes_ ? writes_->writes() : std::nullopt;
    if (ranBeside && written != 1) {
        log("CC-28", "Claude Code runs beside the sign-in; the store is left as it is");
        return CollectError::restoreFailed(ClaudeCodeTexts::runningDuringSignIn(
            running.empty() ? runningAtStart_ : running,
            source_.keychain_->describe(keychainService), source_.backupPath()));
    }
    source_.writeRecord(origin_, original_.account, id, quotrix::sha256Hex(newItem_->data));
    return std::nullopt;
}

std::optional<CollectError> ClaudeCodeSource::Attempt::takeNewSession() {
    // Everything the sign-in started has ended, so the original can go back.
    if (login_.guardianLost)
        return failAfterPuttingBack(true, CollectError::rejected(ClaudeCodeTexts::guardianDied(
                                              true, source_.backupPath())));
    if (std::optional<CollectError> cancelled = stopIfCancelled())
        return cancelled;
    if (addressRefused_)
        return failAfterPuttingBack(
            false,
            CollectError::rejected(ClaudeCodeTexts::addressTooLong(SignInRelay::longestLine / 1024))
                .withHeading(std::string(ClaudeCodeTexts::signInFailedHeading)));
    if (login_.exitCode == -1 && !login_.timedOut) {
        log("CC-25", "second sign-in could not be started");
        return failAfterPuttingBack(
            false, CollectError::rejected(ClaudeCodeTexts::signInNotStarted(login_.stderr))
                       .withHeading(std::string(ClaudeCodeTexts::signInFailedHeading)));
    }
    // The step moves on only once the store holds a new session, so a failed sign-in is the
    // sign-in's.
    newCredential_ = newItem_ ? parseCredential(newItem_->data) : std::nullopt;
    if (!isUsableNew(newCredential_, originalCredential_)) {
        log("CC-11", "new credential missing, incomplete, or unchanged");
        return failAfterPuttingBack(newItem_.has_value() && newItem_ != original_, signInFailure());
    }
    progress_(std::string(ClaudeCodeTexts::progressReading));
    return std::nullopt;
}

CollectError ClaudeCodeSource::Attempt::signInFailure() const {
    // The tool's own reason: its error output, else what it answered to a pasted code.
    std::optional<std::string> reason;
    if (!login_.timedOut) {
        reason = SignInRelay::toolMessage(login_.stderr);
        const std::size_t prompt = login_.stdout.rfind(SignInRelay::codePrompt);
        if (!reason && prompt != std::string::npos)
            reason = SignInRelay::toolMessage(std::string_view(login_.stdout).substr(prompt));
    }
    return CollectError::noCredential(
               ClaudeCodeTexts::signInEnded(login_.timedOut, source_.loginTimeout_, reason))
        .withHeading(std::string(ClaudeCodeTexts::signInFailedHeading));
}

std::optional<CollectError> ClaudeCodeSource::Attempt::putOriginalBack() {
    log("CC-12", "new independent credential parsed");
    progress_(std::string(ClaudeCodeTexts::progressRestoring));
    log("CC-13", "original credential restoration started");
    if (std::optional<CollectError> failure = putBack(true))
        return failure;
    log("CC-14", "original credential restoration verified");
    return stopIfCancelled();
}

std::optional<CollectError> ClaudeCodeSource::Attempt::checkBothSessions() {
    progress_(std::string(ClaudeCodeTexts::progressChecking));
    const CLIStatus restoredStatus = source_.cliStatus(stop_);
    log("CC-15", "restored CLI status: " + logName(restoredStatus));
    if (restoredStatus != CLIStatus::signedIn)
        return failedWithOriginalBack(
            CollectError::rejected(std::string(ClaudeCodeTexts::notSignedInAfterRestore)));

    const UsageProbeResult macProbe = source_.probeUsage(*originalCredential_.accessToken, stop_);
    log("CC-16", "this computer's usage probe: " + logName(macProbe));
    if (std::optional<CollectError> cancelled = stopIfCancelled())
        return cancelled;
    // Only now is the new session worth keeping for "Try again": the original is back.
    const quotrix::Timestamp keptUntil =
        source_.now_() + quotrix::Seconds(ClaudeCodeHeldSession::keptSeconds);
    if (!macProbe)
        return failedWithOriginalBack(
            source_.checkFailed(true, macProbe.error(), *newCredential_, keptUntil));

    const UsageProbeResult phoneProbe = source_.probeUsage(*newCredential_->accessToken, stop_);
    log("CC-17", "phone usage probe: " + logName(phoneProbe));
    if (std::optional<CollectError> cancelled = stopIfCancelled())
        return cancelled;
    if (!phoneProbe)
        return failedWithOriginalBack(
            source_.checkFailed(false, phoneProbe.error(), *newCredential_, keptUntil));
    phoneUsage_ = phoneProbe.value();
    return std::nullopt;
}

Collection ClaudeCodeSource::Attempt::finish() {
    // What the phone will show is read from the session the phone gets.
    Collection payload = source_.buildPayload(*newCredential_, *phoneUsage_, progress_);
    if (!payload)
        return failedWithOriginalBack(payload.error());
    source_.removeBackup();
    log("CC-18", "pairing payload built; backup removed");
    return payload;
}

std::optional<CollectError> ClaudeCodeSource::Attempt::putBack(bool knownChanged) {
    return source_.restoreOriginal(original_, originalCredential_.refreshToken, knownChanged,
                                   origin_, signInLeft_);
}

std::optional<CollectError> ClaudeCodeSource::Attempt::stopIfCancelled() {
    if (!stop_.stop_requested())
        return std::nullopt;
    if (std::optional<CollectError> failure = putBack(false))
        return failure;
    source_.removeBackup();
    return CollectError::cancelled();
}

CollectError ClaudeCodeSource::Attempt::failedWithOriginalBack(CollectError error) {
    source_.removeBackup();
    log("CC-22", "attempt failed with the original verified in its store; backup removed");
    return error;
}

CollectError ClaudeCodeSource::Attempt::failAfterPuttingBack(bool knownChanged,
                                                             CollectError error) {
    if (std::optional<CollectError> failure = putBack(knownChanged))
        return *failure;
    return failedWithOriginalBack(std::move(error));
}

} // namespace tandrel
