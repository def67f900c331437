#include "app/sources/ClaudeCodeSource.h"

#include "app/host/Tasks.h"
#include "kit/JSONValue.h"
#include "kit/ProviderProfile.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tandrel {
namespace {

// Closes a descriptor on every path out of a scope.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() { close(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    bool close() {
        if (fd_ < 0)
            return true;
        int result = ::close(fd_);
        fd_ = -1;
        return result == 0;
    }

private:
    int fd_;
};

bool writeAll(int fd, const std::string& bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        written += static_cast<std::size_t>(n);
    }
    return true;
}

// The file's bytes; no value when it does not exist; `unreadable` set when it exists but
// cannot be read.
std::optional<std::string> readExisting(const std::string& path, bool& unreadable) {
    unreadable = false;
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0) {
        unreadable = errno != ENOENT;
        return std::nullopt;
    }
    std::string contents;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            unreadable = true;
            return std::nullopt;
        }
        if (n == 0)
            return contents;
        contents.append(buffer, static_cast<std::size_t>(n));
    }
}

// Writes `bytes` to a new owner-only file beside `path`, flushes it and renames it over `path`,
// so a reader (or a crash) sees either the old file or the complete new one.
bool replaceAtomically(const std::string& path, const std::string& bytes) {
    std::filesystem::path target(path);
    std::filesystem::path folder = target.parent_path();
    std::string pattern = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // mkostemp creates the file with mode 0600 and O_EXCL.
    FileDescriptor fd(::mkostemp(name.data(), O_CLOEXEC));
    if (fd.get() < 0)
        return false;
    bool ok = writeAll(fd.get(), bytes) && ::fsync(fd.get()) == 0;
    ok = fd.close() && ok;
    if (ok && ::rename(name.data(), path.c_str()) == 0) {
        FileDescriptor directory(
            ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (directory.get() >= 0)
            ::fsync(directory.get());
        return true;
    }
    ::unlink(name.data());
    return false;
}

} // namespace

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
    bool unreadable = false;
    std::optional<std::string> earlier = readExisting(backupPath_, unreadable);
    if (unreadable)
        return writeFailure;
    if (earlier && *earlier != bytes)
        return restoreFailure();
    if (!replaceAtomically(backupPath_, bytes))
        return writeFailure;
    if (::chmod(backupPath_.c_str(), 0600) != 0)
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
