#include "app/sources/ClaudeCodeSource.h"

#include "app/host/Files.h"
#include "app/host/PairingDiagnostics.h"
#include "app/host/Tasks.h"
#include "kit/Digest.h"
#include "kit/JSONValue.h"
#include "kit/ProviderProfile.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <vector>

namespace tandrel {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view backupPrefix = "claude-session-backup-";
constexpr std::string_view backupSuffix = ".json";

// What a backup's record says; see the class comment.
struct BackupRecord {
    std::string origin;
    std::string account;
    std::optional<std::string> newSessionDigest;
};

// One "name value" line per field; the account runs to the end of its line.
std::string recordText(const BackupRecord& record) {
    std::string text = "origin " + record.origin + "\naccount " + record.account + "\n";
    if (record.newSessionDigest)
        text += "new-session " + *record.newSessionDigest + "\n";
    return text;
}

// The bytes of a backup or its record; no value when it is missing or cannot be read.
std::optional<std::string> readOwnFile(const std::string& path) {
    const Files::ReadResult read =
        Files::read(path, Files::credentialLimit, {.followSymbolicLink = false});
    if (!read)
        return std::nullopt;
    return *read;
}

std::optional<BackupRecord> readRecord(const std::string& path) {
    std::optional<std::string> text = readOwnFile(path);
    if (!text || text->size() > 4096)
        return std::nullopt;
    BackupRecord record;
    std::istringstream lines(*text);
    std::string line;
    while (std::getline(lines, line)) {
        const auto space = line.find(' ');
        const std::string name = line.substr(0, space);
        const std::string value = space == std::string::npos ? "" : line.substr(space + 1);
        if (name == "origin")
            record.origin = value;
        else if (name == "account")
            record.account = value;
        else if (name == "new-session" && value.size() == 64)
            record.newSessionDigest = value;
    }
    return record;
}

// Locks a backup of another run without waiting. Busy while its attempt (or another process)
// holds it, and when the path has meanwhile come to name another file than the one locked.
quotrix::Result<Files::FileLock, Files::LockError> holdBackup(const std::string& path) {
    return Files::lock(path, {.create = false});
}

// How long mending or putting back waits for another one to finish before giving up.
constexpr auto recoveryLockWait = std::chrono::seconds(30);

// Held while mending or putting back; none when another process kept it past the wait or
// the wait was stopped.
std::optional<Files::FileLock> takeRecoveryLock(const fs::path& folder, std::stop_token stop) {
    quotrix::Result<Files::FileLock, Files::LockError> lock = Files::lock(
        folder / ".claude-session-recovery.lock", {.wait = recoveryLockWait, .stop = stop});
    if (!lock)
        return std::nullopt;
    return std::move(lock).value();
}

std::string describeProblem(Files::ReadError error) {
    return "cannot be used: it " + Files::describe(error, Files::credentialLimit);
}

constexpr std::string_view notASession = "cannot be used: it holds no Claude Code session";

// The list's words for a saved session that cannot be put back.
std::string unusableBackupDetail(const UnusableBackup& backup) {
    return "An earlier pairing left a saved session at " + backup.path + " that " + backup.problem +
           ". Tandrel leaves it alone; look at it, then move it away.";
}

bool holdsSession(const std::string& bytes) {
    const std::optional<ClaudeCredential> credential = ClaudeCodeSource::parseCredential(bytes);
    return credential && credential->accessToken && !credential->accessToken->empty();
}

void removeBackupFiles(const std::string& backupPath) {
    std::error_code ignored;
    fs::remove(backupPath, ignored);
    fs::remove(ClaudeCodeSource::recordPath(backupPath), ignored);
}

} // namespace

std::string ClaudeCodeSource::recordPath(const std::string& backupPath) {
    return backupPath + ".record";
}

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
    return result ? "success" : std::string(quotrix::wireString(result.error()));
}

ClaudeCodeSource::ClaudeCodeSource(std::shared_ptr<const KeychainStoring> keychain,
                                   std::shared_ptr<const ProcessRunning> processRunner,
                                   std::shared_ptr<CommandLocating> commandLocator,
                                   quotrix::UsageClient usageClient, std::string backupPath,
                                   double loginTimeout, quotrix::Clock now,
                                   std::shared_ptr<SignInRelay> signInRelay)
    : keychain_(std::move(keychain)), processRunner_(std::move(processRunner)),
      commandLocator_(std::move(commandLocator)), usageClient_(std::move(usageClient)),
      backupPath_(std::move(backupPath)), loginTimeout_(loginTimeout), now_(std::move(now)),
      signInRelay_(std::move(signInRelay)) {}

ClaudeCodeSource::~ClaudeCodeSource() = default;

void ClaudeCodeSource::refusePairing(std::string reason) {
    std::lock_guard lock(refusalMutex_);
    refusal_ = std::move(reason);
}

Discovery ClaudeCodeSource::discover(std::stop_token stop) const {
    bool found = commandLocator_->locate("claude", stop).has_value();
    Discovery discovery{.kind = ProviderKind::claudeCode,
                        .isInstalled = found,
                        .hasCredential = false,
                        .detail = found ? "Ready to check when pairing starts"
                                        : std::string("Not installed: the `claude` command was "
                                                      "not found. Install Claude Code (`") +
                                              installCommand + "`) to pair it.",
                        .expiresAt = std::nullopt};
    const RecoveryReport report = mendInterrupted(stop);
    // The backup named is the one putting back acts on first.
    const std::optional<std::string> toPutBack = backupToPutBack();
    if (toPutBack || !report.failed.empty()) {
        const std::string& path = toPutBack ? *toPutBack : report.failed.front();
        discovery.detail = "An earlier pairing was interrupted. The saved session is at " + path +
                           "; put it back before pairing.";
    } else if (!report.unusable.empty()) {
        discovery.detail = unusableBackupDetail(report.unusable.front());
    } else if (!report.mended.empty()) {
        discovery.detail = "An interrupted pairing was mended: this computer's original "
                           "session is back.";
    }
    return discovery;
}

CLIStatus ClaudeCodeSource::cliStatus(std::stop_token stop) const {
    std::optional<std::string> claude = commandLocator_->locate("claude", stop);
    if (!claude)
        return CLIStatus::unavailable;
    ProcessResult result = processRunner_->run(*claude, {"auth", "status"}, statusProbeTimeout,
                                               stop, statusOutputLimit);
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

std::string ClaudeCodeSource::noCredentialMessage(CLIStatus status) const {
    switch (status) {
    case CLIStatus::signedIn:
        return "Claude Code reports that it is signed in, but " +
               keychain_->describe(keychainService) +
               " has no OAuth access token Tandrel can pair. If you use an API key, pair it as "
               "an API-key account. Otherwise, run `claude auth login` in a terminal and try "
               "again. Nothing was changed.";
    case CLIStatus::signedOut:
        return "Claude Code is signed out on this computer. Open a terminal, run `claude auth "
               "login`, complete the sign-in, then try again. Nothing was changed.";
    case CLIStatus::unavailable:
        break;
    }
    return "No usable Claude Code OAuth credential was found. In a terminal, run `claude auth "
           "status`; if signed out, run `claude auth login`, then try again. Nothing was "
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
    return usageClient_.fetch(quotrix::ProviderProfile::claudeCode(), accessToken, now_(), stop);
}

std::optional<CollectError>
ClaudeCodeSource::writeBackup(const std::string& bytes,
                              const std::function<void(Files::ReplaceStep)>& observe) const {
    CollectError writeFailure = CollectError::restoreFailed("Could not write a backup to " +
                                                            backupPath_ + "; nothing was changed.");
    const Files::ReadResult earlier =
        Files::read(backupPath_, Files::credentialLimit, {.followSymbolicLink = false});
    if (!earlier && earlier.error() != Files::ReadError::missing)
        return writeFailure;
    if (earlier && *earlier != bytes && !backupIsSpare_.load())
        return CollectError::restoreFailed(
            "An earlier attempt left the only copy of this computer's original Claude Code "
            "session at " +
            backupPath_ + ". Put it back first, then try again. Nothing was changed.");
    Files::FileDescriptor locked = Files::replaceLocked(backupPath_, bytes, {.observe = observe});
    if (!locked.isOpen())
        return writeFailure;
    backupIsSpare_.store(false);
    std::lock_guard lock(backupLockMutex_);
    backupLock_ = Files::FileLock(std::move(locked));
    return std::nullopt;
}

void ClaudeCodeSource::writeRecord(const std::string& origin, const std::string& account,
                                   const std::optional<std::string>& newSessionDigest) const {
    Files::replace(recordPath(backupPath_), recordText({origin, account, newSessionDigest}));
}

std::optional<CollectError>
ClaudeCodeSource::restoreOriginal(const KeychainItem& original,
                                  const std::optional<std::string>& expectedRefreshToken,
                                  bool knownChanged, const std::string& origin) const {
    std::optional<CollectError> failure =
        startIndependentTask([&](std::stop_token ownStop) {
            return restoreOriginalNow(original, expectedRefreshToken, knownChanged, origin,
                                      ownStop);
        }).wait();
    if (!failure)
        backupIsSpare_.store(true);
    return failure;
}

std::optional<CollectError> ClaudeCodeSource::restoreOriginalNow(
    const KeychainItem& original, const std::optional<std::string>& expectedRefreshToken,
    bool knownChanged, const std::string& origin, std::stop_token stop) const {
    if (!knownChanged && readItem(stop) == original)
        return std::nullopt;
    if (restoreTo(origin, original, stop))
        return restoreFailure();
    std::optional<KeychainItem> reread = readItem(stop);
    if (!reread || reread->data != original.data)
        return restoreFailure();
    std::optional<ClaudeCredential> restored = parseCredential(reread->data);
    std::optional<std::string> refreshToken = restored ? restored->refreshToken : std::nullopt;
    if (refreshToken != expectedRefreshToken)
        return restoreFailure();
    return std::nullopt;
}

std::optional<CollectError> ClaudeCodeSource::restoreTo(const std::string& origin,
                                                        const KeychainItem& original,
                                                        std::stop_token stop) const {
    if (keychain_->putBackIn(origin, keychainService, original.account, original.data, stop))
        return restoreFailure();
    KeychainReadResult there = keychain_->readFrom(origin, keychainService, stop);
    if (!there || *there != original)
        return restoreFailure();
    // The original was read from `origin`, so the stores read before it held nothing then:
    // whatever they hold now is the sign-in's, and would hide the original from `claude`.
    for (const std::string& earlier : keychain_->shadowing(origin)) {
        KeychainReadResult hiding = keychain_->readFrom(earlier, keychainService, stop);
        if (hiding && *hiding && (*hiding)->data != original.data &&
            keychain_->updateIn(earlier, keychainService, (*hiding)->account, original.data, stop))
            return restoreFailure();
    }
    return std::nullopt;
}

std::optional<KeychainItem> ClaudeCodeSource::readItem(std::stop_token stop) const {
    KeychainReadResult read = keychain_->read(keychainService, stop);
    return read ? *read : std::nullopt;
}

CollectError ClaudeCodeSource::restoreFailure() const {
    return CollectError::restoreFailed(
        "Quotrix Tandrel could not restore this computer's original Claude Code session, "
        "so pairing stopped. The intact recovery backup remains at " +
        backupPath_ + ". " + "Quit Tandrel and sign in to Claude Code before trying again.");
}

void ClaudeCodeSource::removeBackup() const {
    removeBackupFiles(backupPath_);
    std::lock_guard lock(backupLockMutex_);
    backupLock_.release();
}

std::vector<std::string> ClaudeCodeSource::waitingBackups() const {
    std::vector<std::pair<fs::file_time_type, std::string>> found;
    std::error_code error;
    const fs::path folder = fs::path(backupPath_).parent_path();
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with(backupPrefix) || !name.ends_with(backupSuffix) ||
            entry.path() == fs::path(backupPath_) || entry.is_symlink(error) ||
            !entry.is_regular_file(error))
            continue;
        std::error_code ignored;
        found.emplace_back(fs::last_write_time(entry.path(), ignored), entry.path().string());
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second > b.second;
    });
    std::vector<std::string> paths;
    for (auto& [time, path] : found)
        paths.push_back(std::move(path));
    return paths;
}

std::optional<std::string> ClaudeCodeSource::backupProblem(const std::string& backup) {
    const Files::ReadResult bytes =
        Files::read(backup, Files::credentialLimit, {.followSymbolicLink = false});
    if (!bytes)
        return describeProblem(bytes.error());
    if (!holdsSession(*bytes))
        return std::string(notASession);
    return std::nullopt;
}

std::optional<std::string> ClaudeCodeSource::backupToPutBack() const {
    for (const std::string& backup : waitingBackups())
        if (!backupProblem(backup))
            return backup;
    return std::nullopt;
}

RecoveryReport ClaudeCodeSource::mendInterrupted(std::stop_token stop) const {
    RecoveryReport report;
    const std::string attempt = PairingDiagnostics::newAttemptID();
    const std::optional<Files::FileLock> recoveryLock =
        takeRecoveryLock(fs::path(backupPath_).parent_path(), stop);
    if (!recoveryLock)
        return report;
    for (const std::string& backup : waitingBackups()) {
        // A backup another Tandrel holds belongs to its running attempt.
        const auto held = holdBackup(backup);
        if (!held && held.error() == Files::LockError::busy)
            continue;
        const Files::ReadResult bytes =
            held ? Files::read(held->descriptor(), Files::credentialLimit)
                 : Files::ReadResult(Files::ReadError::unreadable);
        if (!bytes) {
            PairingDiagnostics::log(attempt, "RC-06", "saved session cannot be read");
            report.unusable.push_back({backup, describeProblem(bytes.error())});
            continue;
        }
        const std::string& original = *bytes;
        const std::optional<BackupRecord> record = readRecord(recordPath(backup));
        const std::optional<KeychainItem> current = readItem(stop);
        // Without its record a backup cannot be told apart from a running attempt's.
        if (record && current && current->data == original) {
            removeBackupFiles(backup);
            PairingDiagnostics::log(attempt, "RC-01", "leftover backup removed");
            report.mended.push_back(backup);
            continue;
        }
        if (!holdsSession(original)) {
            PairingDiagnostics::log(attempt, "RC-06", "saved session holds no Claude Code session");
            report.unusable.push_back({backup, std::string(notASession)});
            continue;
        }
        const bool holdsNewSession = current && record && record->newSessionDigest &&
                                     quotrix::sha256Hex(current->data) == *record->newSessionDigest;
        if (!holdsNewSession) {
            PairingDiagnostics::log(attempt, "RC-02", "interrupted pairing waits for the user");
            report.waiting.push_back(backup);
            continue;
        }
        const KeychainItem originalItem{record->account, original};
        if (startIndependentTask([&](std::stop_token ownStop) {
                return restoreTo(record->origin, originalItem, ownStop);
            }).wait()) {
            PairingDiagnostics::log(attempt, "RC-04", "interrupted pairing could not be mended");
            report.failed.push_back(backup);
            continue;
        }
        removeBackupFiles(backup);
        PairingDiagnostics::log(attempt, "RC-03", "interrupted pairing mended");
        report.mended.push_back(backup);
    }
    removeStrayCopies();
    return report;
}

void ClaudeCodeSource::removeStrayCopies() const {
    // A write in progress takes far less; a younger copy may be one.
    constexpr auto settled = std::chrono::minutes(1);
    auto oldestRunning = fs::file_time_type::clock::now() - settled;
    const fs::path folder = fs::path(backupPath_).parent_path();
    std::error_code error;
    for (const std::string& backup : waitingBackups()) {
        const auto held = holdBackup(backup);
        if (held || held.error() != Files::LockError::busy)
            continue;
        std::error_code ignored;
        const fs::file_time_type started = fs::last_write_time(backup, ignored);
        if (!ignored)
            oldestRunning = std::min(oldestRunning, started);
    }
    // Temporary names of atomic writes: "." + the file's name + "." + six characters.
    const auto isCopyOf = [](const std::string& name, std::string_view prefix,
                             std::string_view within) {
        return name.size() >= prefix.size() + 7 && name.starts_with(prefix) &&
               name[name.size() - 7] == '.' &&
               name.substr(0, name.size() - 7).find(within) != std::string::npos;
    };
    const auto sweep = [&](const fs::path& where, std::string_view prefix,
                           std::string_view within) {
        for (const auto& entry : fs::directory_iterator(where, error)) {
            const std::string name = entry.path().filename().string();
            std::error_code ignored;
            if (!isCopyOf(name, prefix, within) || entry.is_symlink(ignored) ||
                !entry.is_regular_file(ignored) ||
                fs::last_write_time(entry.path(), ignored) >= oldestRunning || ignored)
                continue;
            fs::remove(entry.path(), ignored);
        }
    };
    sweep(folder, "." + std::string(backupPrefix), backupSuffix);
    if (const std::optional<fs::path> credentials = keychain_->fileOf(keychainService))
        sweep(credentials->parent_path(), "." + credentials->filename().string(), "");
}

bool ClaudeCodeSource::holdsInterruptedSession(const std::string& bytes) const {
    const std::string digest = quotrix::sha256Hex(bytes);
    for (const std::string& backup : waitingBackups()) {
        const std::optional<BackupRecord> record = readRecord(recordPath(backup));
        if (record && record->newSessionDigest == digest)
            return true;
    }
    return false;
}

std::optional<CollectError> ClaudeCodeSource::putBackSaved(const std::string& backup,
                                                           std::stop_token stop) const {
    const std::optional<Files::FileLock> recoveryLock =
        takeRecoveryLock(fs::path(backupPath_).parent_path(), stop);
    if (!recoveryLock)
        return CollectError::restoreFailed(
            "Quotrix Tandrel could not put back the saved session at " + backup +
            ": another Tandrel is putting back or mending saved sessions. It was left in place.");
    return putBackLocked(backup, stop);
}

std::optional<CollectError> ClaudeCodeSource::putBackLocked(const std::string& backup,
                                                            std::stop_token stop) const {
    const CollectError failure =
        CollectError::restoreFailed("Quotrix Tandrel could not put back the saved session at " +
                                    backup + ". It was left in place.");
    const auto held = holdBackup(backup);
    if (!held)
        return failure;
    const Files::ReadResult bytes = Files::read(held->descriptor(), Files::credentialLimit);
    // A backup that is no session would replace a working one with nothing usable.
    if (!bytes || !holdsSession(*bytes))
        return failure;
    const std::string& original = *bytes;
    const std::optional<BackupRecord> record = readRecord(recordPath(backup));
    // Without a record the account is the one the store holds now.
    const std::optional<KeychainItem> current = readItem(stop);
    const std::string origin = record ? record->origin : keychain_->originOf(keychainService);
    const std::string account = record ? record->account : current ? current->account : "";
    const KeychainItem originalItem{account, original};
    if (startIndependentTask([&](std::stop_token ownStop) {
            return restoreTo(origin, originalItem, ownStop);
        }).wait())
        return failure;
    const std::optional<KeychainItem> reread = readItem(stop);
    if (!reread || reread->data != original)
        return failure;
    removeBackupFiles(backup);
    PairingDiagnostics::log(PairingDiagnostics::newAttemptID(), "RC-05",
                            "saved session put back and verified");
    return std::nullopt;
}

PutBackReport ClaudeCodeSource::putBackWaiting(std::stop_token stop) const {
    PutBackReport report;
    const std::optional<Files::FileLock> recoveryLock =
        takeRecoveryLock(fs::path(backupPath_).parent_path(), stop);
    if (!recoveryLock) {
        report.failure = CollectError::restoreFailed(
            "Another Tandrel is putting back or mending saved sessions; nothing was changed.");
        return report;
    }
    for (const std::string& backup : waitingBackups()) {
        if (std::optional<std::string> problem = backupProblem(backup)) {
            report.skipped.push_back({backup, *problem});
            continue;
        }
        report.failure = putBackLocked(backup, stop);
        if (!report.failure) {
            report.putBack = backup;
            return report;
        }
    }
    return report;
}

} // namespace tandrel
