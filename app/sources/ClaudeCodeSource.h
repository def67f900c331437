#pragma once

#include "app/host/CommandLocator.h"
#include "app/host/Files.h"
#include "app/host/KeychainStore.h"
#include "app/host/ProcessRunner.h"
#include "app/sources/ClaudeCodeSignIn.h"
#include "app/sources/CredentialSource.h"
#include "app/sources/SessionBackup.h"
#include "app/sources/SessionRecovery.h"
#include "app/sources/SourceSupport.h"
#include "kit/UsageClient.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

// The Claude Code command-line tool's account. The phone gets a second, independent session
// made by running `claude auth login` again; this machine's own session is backed up to a
// 0600 file first (a `SessionBackup`), put back into its store right after the sign-in and
// verified byte for byte. Invariant of a collection: from the moment the sign-in may change the
// store until the original is verified back in place, the backup file holds the original bytes
// exactly. What a run keeps between collections (the lock on its backup, and whether that backup
// is the original's only copy) is the backup's, which guards it.
namespace tandrel {

// The OAuth members of Claude Code's stored credential; each is absent when missing or of
// another JSON type. `expiresAt` is in milliseconds since 1970.
struct ClaudeCredential {
    std::optional<std::string> accessToken;
    std::optional<std::string> refreshToken;
    std::optional<double> expiresAt;

    friend bool operator==(const ClaudeCredential&, const ClaudeCredential&) = default;
};

// A session that can be used: one with a non-empty access token.
inline bool holdsAccessToken(const std::optional<ClaudeCredential>& credential) {
    return credential && credential->accessToken && !credential->accessToken->empty();
}

// What `claude auth status` says.
enum class CLIStatus { signedOut, signedIn, unavailable };

// "signed-out", "signed-in" or "unavailable", as log lines write it.
std::string logName(CLIStatus status);

// A usage probe's result: the usage read, else the quota error.
using UsageProbeResult = quotrix::UsageClient::Outcome;

// "success" or the quota error's wire code.
std::string logName(const UsageProbeResult& result);

class ClaudeCodeHeldSession;

class ClaudeCodeSource final : public CredentialSource, public SessionRecovery {
public:
    static constexpr const char* keychainService = "Claude Code-credentials";
    // How Claude Code is installed, for the texts that ask for it.
    static constexpr const char* installCommand = "npm install -g @anthropic-ai/claude-code";
    static constexpr double statusProbeTimeout = 15;
    // How long the app gives the user to finish the second sign-in.
    static constexpr double loginTimeoutSeconds = 300;
    // A status is one short JSON object; anything longer is not one.
    static constexpr std::size_t statusOutputLimit = 64 * 1024;

    ClaudeCodeSource(std::shared_ptr<const KeychainStoring> keychain,
                     std::shared_ptr<const ProcessRunning> processRunner,
                     std::shared_ptr<CommandLocating> commandLocator,
                     quotrix::UsageClient usageClient, std::string backupPath, double loginTimeout,
                     quotrix::Clock now, std::shared_ptr<SignInRelay> signInRelay = nullptr);
    ~ClaudeCodeSource() override;

    ProviderKind kind() const override { return ProviderKind::claudeCode; }
    std::string displayName() const override { return "Claude Code"; }
    std::string providerID() const override {
        return std::string(quotrix::ProviderProfile::claudeCodeID);
    }
    const std::string& backupPath() const { return backup_->path(); }
    std::shared_ptr<SignInRelay> signInRelay() const override { return signInRelay_; }
    SessionRecovery* sessionRecovery() override { return this; }

    // Looks for `claude` and mends interrupted pairings (see `mendInterrupted`); otherwise
    // never reads the store, runs the tool or contacts the network.
    Discovery discover(std::stop_token stop) const override;

    // Looks for backups left beside this run's backup by runs that ended mid-attempt. A store
    // that holds exactly a backup's bytes: the leftover is removed. A store that holds the
    // session the interrupted attempt created: the original is written back, verified and the
    // backup removed. Anything else: nothing is written and the backup waits for the user.
    RecoveryReport mendInterrupted(std::stop_token stop) const override;
    // Backups of earlier runs that wait for the user, newest first.
    std::vector<std::string> waitingBackups() const override;
    // The waiting backup that putting back acts on first: the newest that holds a Claude Code
    // session with an access token. None when no waiting backup does.
    std::optional<std::string> backupToPutBack() const override;
    // Why a backup cannot be put back; none when it can.
    static std::optional<std::string> backupProblem(const std::string& backupPath);
    // "Put back the saved session": writes a waiting backup's original back to the store it
    // came from, verifies it and removes the backup. Nothing is written unless the backup
    // holds a Claude Code session with an access token.
    std::optional<CollectError> putBackSaved(const std::string& backupPath,
                                             std::stop_token stop) const;
    // Tries the waiting backups newest first until one is put back, passing over those that
    // cannot be (see `backupProblem`).
    PutBackReport putBackWaiting(std::stop_token stop) const override;

    // The second sign-in flow; see the class comment for what it guarantees.
    Collection collect(const ProgressCallback& progress, std::stop_token stop) const override;
    // The steps of `collect`, one per progress report after the first.
    static const std::vector<GuidedStep>& collectSteps();
    const std::vector<GuidedStep>& steps() const override { return collectSteps(); }

    // Building blocks of the flow.
    CLIStatus cliStatus(std::stop_token stop) const;
    std::string noCredentialMessage(CLIStatus status) const;
    static std::optional<ClaudeCredential> parseCredential(std::string_view bytes);
    UsageProbeResult probeUsage(const std::string& accessToken, std::stop_token stop) const;

    // `SessionBackup::write` of this run's backup.
    std::optional<CollectError>
    writeBackup(const std::string& bytes,
                const std::function<void(Files::ReplaceStep)>& observe = {}) const;

    // Puts `original` back and proves it landed, in a task of its own that the caller's
    // cancellation cannot reach; blocks until it has finished. The store is written only over
    // the original, nothing, or `signInLeft` (the bytes the sign-in left in it): anything else
    // was written by someone else and is kept, failing with that restore failure.
    std::optional<CollectError>
    restoreOriginal(const KeychainItem& original,
                    const std::optional<std::string>& expectedRefreshToken, bool knownChanged,
                    const std::string& origin = {},
                    const std::optional<std::string>& signInLeft = std::nullopt) const;

    // How long an attempt, or putting back, waits for a mend in another Tandrel to end.
    static constexpr std::chrono::seconds storeLockWait{3};

private:
    using Log = std::function<void(const char* code, const std::string& message)>;
    // One run of `collect`, stage by stage.
    class Attempt;
    // A check after the sign-in failed with `error` (of this computer's session when
    // `original`): the failure, with `fresh` held for "Try again" until `until` when the failure
    // does not spoil it, and the retry note saying which.
    CollectError checkFailed(bool original, quotrix::QuotaError error,
                             const ClaudeCredential& fresh, quotrix::Timestamp until) const;
    // "Try again" with the session an earlier attempt held: the checks again, with nothing
    // written and no sign-in.
    Collection repeatChecks(const ClaudeCredential& fresh, quotrix::Timestamp until,
                            const ProgressCallback& progress, std::stop_token stop,
                            const Log& log) const;
    // The last steps of both: the pairing payload of a new session that passed the checks,
    // with what the phone will show of `phoneUsage`, the usage read with it.
    Collection buildPayload(const ClaudeCredential& fresh, const quotrix::QuotaPayload& phoneUsage,
                            const ProgressCallback& progress) const;
    std::optional<CollectError>
    restoreOriginalNow(const KeychainItem& original,
                       const std::optional<std::string>& expectedRefreshToken, bool knownChanged,
                       const std::string& origin, const std::optional<std::string>& signInLeft,
                       std::stop_token stop) const;
    // `mendInterrupted` under the store lock the caller holds.
    RecoveryReport mendLocked(std::stop_token stop) const;
    // The store lock, or the failure that says why it was not taken; `puttingBack` picks the
    // words of putting back over those of an attempt.
    quotrix::Result<Files::FileLock, CollectError> lockStore(bool puttingBack,
                                                             std::stop_token stop) const;
    // The stored item; a failed read counts as none, the store's error is never shown.
    std::optional<KeychainItem> readItem(std::stop_token stop) const;
    CollectError restoreFailure() const;
    void removeBackup() const;
    // The waiting backups that can be put back, the true original first; backups that hold
    // the session another interrupted attempt created are left out.
    std::vector<std::string> putBackOrder() const;
    // Why a waiting backup left in place after putting back another is not the original.
    std::string whyNotTheOriginal(const std::string& backupPath) const;
    // `putBackSaved` under the store lock the caller holds.
    std::optional<CollectError> putBackLocked(const std::string& backupPath,
                                              std::stop_token stop) const;
    // Writes the record beside the backup, of the session found at the start of `attempt`; a
    // failure is not fatal, it only loses the mend.
    void writeRecord(const std::string& origin, const std::string& account,
                     const std::string& attempt,
                     const std::optional<std::string>& newSessionDigest) const;
    // Claude Codes of this user running on this computer over the store this source reads
    // (the same configuration folder), by process id.
    std::vector<int> runningClaudeCodes() const;
    // The store's bytes are a session an interrupted attempt created.
    bool holdsInterruptedSession(const std::string& bytes) const;
    // Writes `original` to the store `origin` names, checks it there, and replaces what the
    // stores read before that one have gained since, so that `claude` reads the original.
    std::optional<CollectError> restoreTo(const std::string& origin, const KeychainItem& original,
                                          std::stop_token stop) const;

    std::shared_ptr<const KeychainStoring> keychain_;
    std::shared_ptr<const ProcessRunning> processRunner_;
    std::shared_ptr<CommandLocating> commandLocator_;
    quotrix::UsageClient usageClient_;
    // Its own state is guarded; the pointer never changes.
    const std::unique_ptr<SessionBackup> backup_;
    double loginTimeout_;
    quotrix::Clock now_;
    std::shared_ptr<SignInRelay> signInRelay_;
    // Its own state is guarded; the pointer never changes.
    const std::unique_ptr<ClaudeCodeHeldSession> heldSession_;
};

} // namespace tandrel
