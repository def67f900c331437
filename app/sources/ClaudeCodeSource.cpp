#include "app/sources/ClaudeCodeSource.h"

#include "app/host/Files.h"
#include "app/host/Tasks.h"
#include "kit/JSONValue.h"
#include "kit/ProviderProfile.h"

#include <filesystem>

namespace tandrel {

std::string logName(CLIStatus status) {
    switch (status) {
    case CLIStatus::signedOut:
        return "signed-out";
    case CLIStatus::signedIn:
        return "signed-in";
    case CLIStatus::unavailable:
        break;
    }
    return "unavailable";
}

std::string logName(const UsageProbeResult& result) {
    return result ? std::string(quotrix::wireString(*result)) : "success";
}

ClaudeCodeSource::ClaudeCodeSource(std::shared_ptr<const KeychainStoring> keychain,
                                   std::shared_ptr<const ProcessRunning> processRunner,
                                   std::shared_ptr<CommandLocating> commandLocator,
                                   quotrix::UsageClient usageClient, std::string backupPath,
                                   double loginTimeout, Clock now)
    : keychain_(std::move(keychain)), processRunner_(std::move(processRunner)),
      commandLocator_(std::move(commandLocator)), usageClient_(std::move(usageClient)),
      backupPath_(std::move(backupPath)), loginTimeout_(loginTimeout), now_(std::move(now)) {}

Discovery ClaudeCodeSource::discover(std::stop_token stop) const {
    bool found = commandLocator_->locate("claude", stop).has_value();
    return Discovery{.kind = ProviderKind::claudeCode,
                     .isInstalled = found,
                     .hasCredential = false,
                     .detail = found ? "Ready to check when pairing starts" : "Not installed",
                     .expiresAt = std::nullopt};
}

CLIStatus ClaudeCodeSource::cliStatus(std::stop_token stop) const {
    std::optional<std::string> claude = commandLocator_->locate("claude", stop);
    if (!claude)
        return CLIStatus::unavailable;
    ProcessResult result =
        processRunner_->run(*claude, {"auth", "status"}, statusProbeTimeout, stop);
    if (result.timedOut)
        return CLIStatus::unavailable;
    quotrix::Decoded<quotrix::JSONValue> status = quotrix::JSONValue::parse(result.stdout);
    if (!status || status->asObject() == nullptr)
        return CLIStatus::unavailable;
    const quotrix::JSONValue* loggedIn = status->member("loggedIn");
    std::optional<bool> value = loggedIn != nullptr ? loggedIn->asBool() : std::nullopt;
    if (!value)
        return CLIStatus::unavailable;
    return *value ? CLIStatus::signedIn : CLIStatus::signedOut;
}

std::string ClaudeCodeSource::noCredentialMessage(CLIStatus status) {
    switch (status) {
    case CLIStatus::signedIn:
        return "Claude Code reports that it is signed in, but its Keychain item has no OAuth "
               "access token Tandrel can pair. If you use an API key, pair it as an API-key "
               "account. Otherwise, run `claude auth login` in Terminal and try again. Nothing "
               "was changed.";
    case CLIStatus::signedOut:
        return "Claude Code is signed out on this Mac. Open Terminal, run `claude auth login`, "
               "complete the sign-in, then choose Try again. Nothing was changed.";
    case CLIStatus::unavailable:
        break;
    }
    return "No usable Claude Code OAuth credential was found. In Terminal, run `claude auth "
           "status`; if signed out, run `claude auth login`, then choose Try again. Nothing was "
           "changed.";
}

std::optional<ClaudeCredential> ClaudeCodeSource::parseCredential(std::string_view bytes) {
    quotrix::Decoded<quotrix::JSONValue> document = quotrix::JSONValue::parse(bytes);
    if (!document || document->asObject() == nullptr)
        return std::nullopt;
    const quotrix::JSONValue* oauth = document->member("claudeAiOauth");
    if (oauth == nullptr || oauth->asObject() == nullptr)
        return std::nullopt;
    auto text = [&](std::string_view key) -> std::optional<std::string> {
        const quotrix::JSONValue* value = oauth->member(key);
        const std::string* string = value != nullptr ? value->asString() : nullptr;
        return string != nullptr ? std::optional<std::string>(*string) : std::nullopt;
    };
    const quotrix::JSONValue* expiresAt = oauth->member("expiresAt");
    return ClaudeCredential{
        .accessToken = text("accessToken"),
        .refreshToken = text("refreshToken"),
        .expiresAt = expiresAt != nullptr ? expiresAt->asNumber() : std::nullopt,
    };
}

UsageProbeResult ClaudeCodeSource::probeUsage(const std::string& accessToken,
                                              std::stop_token stop) const {
    quotrix::UsageClient::Outcome outcome =
        usageClient_.fetch(quotrix::ProviderProfile::claudeCode(), accessToken, now_(), stop);
    if (outcome.ok())
        return std::nullopt;
    return outcome.error();
}

std::optional<CollectError> ClaudeCodeSource::writeBackup(const std::string& bytes) const {
    CollectError writeFailure = CollectError::restoreFailed("Could not write a backup to " +
                                                            backupPath_ + "; nothing was changed.");
    const Files::ReadResult earlier =
        Files::read(backupPath_, Files::credentialLimit, {.followSymbolicLink = false});
    if (!earlier && earlier.error() != Files::ReadError::missing)
        return writeFailure;
    if (earlier && *earlier != bytes)
        return restoreFailure();
    if (!Files::replace(backupPath_, bytes))
        return writeFailure;
    return std::nullopt;
}

std::optional<CollectError>
ClaudeCodeSource::restoreOriginal(const KeychainItem& original,
                                  const std::optional<std::string>& expectedRefreshToken,
                                  bool knownChanged) const {
    return startIndependentTask([&](std::stop_token ownStop) {
               return restoreOriginalNow(original, expectedRefreshToken, knownChanged, ownStop);
           })
        .wait();
}

std::optional<CollectError>
ClaudeCodeSource::restoreOriginalNow(const KeychainItem& original,
                                     const std::optional<std::string>& expectedRefreshToken,
                                     bool knownChanged, std::stop_token stop) const {
    if (!knownChanged && readItem(stop) == original)
        return std::nullopt;
    if (keychain_->update(keychainService, original.account, original.data, stop))
        return restoreFailure();
    std::optional<KeychainItem> reread = readItem(stop);
    if (reread != original)
        return restoreFailure();
    std::optional<ClaudeCredential> restored = parseCredential(reread->data);
    std::optional<std::string> refreshToken = restored ? restored->refreshToken : std::nullopt;
    if (refreshToken != expectedRefreshToken)
        return restoreFailure();
    return std::nullopt;
}

std::optional<KeychainItem> ClaudeCodeSource::readItem(std::stop_token stop) const {
    KeychainReadResult read = keychain_->read(keychainService, stop);
    return read ? *read : std::nullopt;
}

CollectError ClaudeCodeSource::restoreFailure() const {
    return CollectError::restoreFailed(
        "Quotrix Tandrel could not restore this Mac's original Claude Code session, "
        "so pairing stopped. The intact recovery backup remains at " +
        backupPath_ + ". " + "Quit Tandrel and sign in to Claude Code before trying again.");
}

void ClaudeCodeSource::removeBackup() const {
    std::error_code ignored;
    std::filesystem::remove(backupPath_, ignored);
}

} // namespace tandrel
