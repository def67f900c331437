#pragma once

#include "app/host/CommandLocator.h"
#include "app/host/KeychainStore.h"
#include "app/host/ProcessRunner.h"
#include "app/sources/CredentialSource.h"
#include "app/sources/SourceSupport.h"
#include "kit/UsageClient.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

// The Claude Code command-line tool's account. The phone gets a second, independent session
// made by running `claude auth login` again; this machine's own session is backed up to a
// 0600 file first, put back into its store right after the sign-in and verified byte for byte.
// Invariant of a collection: from the moment the sign-in may change the store until the
// original is verified back in place, the backup file holds the original bytes exactly.
namespace tandrel {

// The OAuth members of Claude Code's stored credential; each is absent when missing or of
// another JSON type. `expiresAt` is in milliseconds since 1970.
struct ClaudeCredential {
    std::optional<std::string> accessToken;
    std::optional<std::string> refreshToken;
    std::optional<double> expiresAt;

    friend bool operator==(const ClaudeCredential&, const ClaudeCredential&) = default;
};

// What `claude auth status` says.
enum class CLIStatus { signedOut, signedIn, unavailable };

// "signed-out", "signed-in" or "unavailable", as log lines write it.
std::string logName(CLIStatus status);

// A usage probe's result: no value for success, else the quota error.
using UsageProbeResult = std::optional<quotrix::QuotaError>;

// "success" or the quota error's wire code.
std::string logName(const UsageProbeResult& result);

class ClaudeCodeSource final : public CredentialSource {
public:
    static constexpr const char* keychainService = "Claude Code-credentials";
    static constexpr double statusProbeTimeout = 15;

    ClaudeCodeSource(std::shared_ptr<const KeychainStoring> keychain,
                     std::shared_ptr<const ProcessRunning> processRunner,
                     std::shared_ptr<CommandLocating> commandLocator,
                     quotrix::UsageClient usageClient, std::string backupPath, double loginTimeout,
                     Clock now);

    ProviderKind kind() const override { return ProviderKind::claudeCode; }
    std::string displayName() const override { return "Claude Code"; }
    const std::string& backupPath() const { return backupPath_; }

    // Looks for `claude` only: never reads the store, runs the tool or contacts the network.
    Discovery discover(std::stop_token stop) const override;

    // The second sign-in flow; see the class comment for what it guarantees.
    CollectResult collect(const ProgressCallback& progress, std::stop_token stop) const override;

    // Building blocks of the flow.
    CLIStatus cliStatus(std::stop_token stop) const;
    static std::string noCredentialMessage(CLIStatus status);
    static std::optional<ClaudeCredential> parseCredential(std::string_view bytes);
    UsageProbeResult probeUsage(const std::string& accessToken, std::stop_token stop) const;

    // Writes the backup atomically, owner-only from creation. A backup left by an earlier
    // attempt that holds other bytes may be the only copy of an original that could not be
    // put back, so it is never replaced: that fails with the restore failure text.
    std::optional<CollectError> writeBackup(const std::string& bytes) const;

    // Puts `original` back and proves it landed, in a task of its own that the caller's
    // cancellation cannot reach; blocks until it has finished.
    std::optional<CollectError>
    restoreOriginal(const KeychainItem& original,
                    const std::optional<std::string>& expectedRefreshToken,
                    bool knownChanged) const;

private:
    std::optional<CollectError>
    restoreOriginalNow(const KeychainItem& original,
                       const std::optional<std::string>& expectedRefreshToken, bool knownChanged,
                       std::stop_token stop) const;
    // The stored item; a failed read counts as none, the store's error is never shown.
    std::optional<KeychainItem> readItem(std::stop_token stop) const;
    CollectError restoreFailure() const;
    void removeBackup() const;

    std::shared_ptr<const KeychainStoring> keychain_;
    std::shared_ptr<const ProcessRunning> processRunner_;
    std::shared_ptr<CommandLocating> commandLocator_;
    quotrix::UsageClient usageClient_;
    std::string backupPath_;
    double loginTimeout_;
    Clock now_;
};

} // namespace tandrel
