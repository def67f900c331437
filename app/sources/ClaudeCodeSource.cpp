#include "app/sources/ClaudeCodeSource.h"

#include "app/host/Files.h"
#include "app/host/PairingDiagnostics.h"
#include "app/host/ProcessTable.h"
#include "app/host/Tasks.h"
#include "app/sources/ClaudeCodeHeldSession.h"
#include "app/sources/ClaudeCodeTexts.h"
#include "kit/Digest.h"
#include "kit/JSONValue.h"
#include "kit/ProviderProfile.h"

#include <algorithm>
#include <vector>

namespace tandrel {

namespace {

// The command line of a Claude Code: the `claude` executable itself, or the script run by an
// interpreter (a shell, or Node with the package's entry point).
bool isClaudeCode(const std::vector<std::string>& arguments) {
    if (arguments.empty())
        return false;
    const auto name = [](const std::string& path) {
        return std::filesystem::path(path).filename().string();
    };
    if (name(arguments[0]) == "claude")
        return true;
    static const std::vector<std::string> interpreters{"sh",   "bash",   "dash",
                                                       "node", "nodejs", "bun"};
    return arguments.size() >= 2 &&
           std::find(interpreters.begin(), interpreters.end(), name(arguments[0])) !=
               interpreters.end() &&
           (name(arguments[1]) == "claude" ||
            arguments[1].find("@anthropic-ai/claude-code/") != std::string::npos);
}

// The list's words for a saved session that cannot be put back.
std::string unusableBackupDetail(const UnusableBackup& backup) {
    return "An earlier pairing left a saved session at " + backup.path + " that " + backup.problem +
           ". Tandrel leaves it alone; look at it, then move it away.";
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
    return result ? "success" : std::string(quotrix::wireString(result.error()));
}

ClaudeCodeSource::ClaudeCodeSource(std::shared_ptr<const KeychainStoring> keychain,
                                   std::shared_ptr<const ProcessRunning> processRunner,
                                   std::shared_ptr<CommandLocating> commandLocator,
                                   quotrix::UsageClient usageClient, std::string backupPath,
                                   double loginTimeout, quotrix::Clock now,
                                   std::shared_ptr<SignInRelay> signInRelay)
    : keychain_(std::move(keychain)),
      processRunner_(std::make_shared<NamedProcessRunner>(std::move(processRunner), "claude")),
      commandLocator_(std::move(commandLocator)), usageClient_(std::move(usageClient)),
      backup_(std::make_unique<SessionBackup>(std::move(backupPath))), loginTimeout_(loginTimeout),
      now_(std::move(now)), signInRelay_(std::move(signInRelay)),
      heldSession_(std::make_unique<ClaudeCodeHeldSession>()) {}

ClaudeCodeSource::~ClaudeCodeSource() = default;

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

std::vector<std::string> ClaudeCodeSource::waitingBackups() const {
    return backup_->waiting();
}

std::optional<std::string> ClaudeCodeSource::backupProblem(const std::string& backupPath) {
    return SessionBackup::problem(backupPath);
}

std::optional<CollectError>
ClaudeCodeSource::writeBackup(const std::string& bytes,
                              const std::function<void(Files::ReplaceStep)>& observe) const {
    return backup_->write(bytes, observe);
}

void ClaudeCodeSource::writeRecord(const std::string& origin, const std::string& account,
                                   const std::string& attempt,
                                   const std::optional<std::string>& newSessionDigest) const {
    // An attempt backs up only while no other saved session waits, so what it found is this
    // computer's own session.
    backup_->writeRecord({.origin = origin,
                          .account = account,
                          .newSessionDigest = newSessionDigest,
                          .attempt = attempt,
                          .found = true});
}

std::vector<int> ClaudeCodeSource::runningClaudeCodes() const {
    // The tool keeps its session in a file of its configuration folder; a store without one
    // names no folder to meet.
    const std::optional<std::filesystem::path> file = keychain_->fileOf(keychainService);
    if (!file)
        return {};
    std::error_code error;
    const std::filesystem::path ours =
        std::filesystem::weakly_canonical(file->parent_path(), error);
    std::vector<int> found;
    for (const ProcessTable::Entry& process : ProcessTable::ofThisUser()) {
        if (!isClaudeCode(process.arguments))
            continue;
        // Its configuration folder, as the tool picks it.
        const std::optional<std::string> configured = process.variable("CLAUDE_CONFIG_DIR");
        const std::optional<std::string> home = process.variable("HOME");
        std::filesystem::path folder;
        if (configured && !configured->empty())
            folder = *configured;
        else if (home && !home->empty())
            folder = std::filesystem::path(*home) / ".claude";
        if (!folder.empty() && std::filesystem::weakly_canonical(folder, error) == ours)
            found.push_back(process.pid);
    }
    return found;
}

void ClaudeCodeSource::removeBackup() const {
    backup_->remove();
}

bool ClaudeCodeSource::holdsInterruptedSession(const std::string& bytes) const {
    return backup_->holdsInterruptedSession(bytes);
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
        return ClaudeCodeTexts::signedInWithoutToken(keychain_->describe(keychainService));
    case CLIStatus::signedOut:
        return std::string(ClaudeCodeTexts::signedOutNothingChanged);
    case CLIStatus::unavailable:
        break;
    }
    return std::string(ClaudeCodeTexts::noUsableCredential);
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
ClaudeCodeSource::restoreOriginal(const KeychainItem& original,
                                  const std::optional<std::string>& expectedRefreshToken,
                                  bool knownChanged, const std::string& origin,
                                  const std::optional<std::string>& signInLeft) const {
    std::optional<CollectError> failure =
        startIndependentTask([&](std::stop_token ownStop) {
            return restoreOriginalNow(original, expectedRefreshToken, knownChanged, origin,
                                      signInLeft, ownStop);
        }).wait();
    if (!failure)
        backup_->markSpare();
    return failure;
}

std::optional<CollectError> ClaudeCodeSource::restoreOriginalNow(
    const KeychainItem& original, const std::optional<std::string>& expectedRefreshToken,
    bool knownChanged, const std::string& origin, const std::optional<std::string>& signInLeft,
    std::stop_token stop) const {
    const std::optional<KeychainItem> current = readItem(stop);
    if (!knownChanged && current == original)
        return std::nullopt;
    // A session neither the original nor the sign-in's was written by someone else, most
    // likely a Claude Code running here that refreshed its session: writing the stale original
    // over it would sign that out.
    if (current && current->data != original.data && current->data != signInLeft)
        return CollectError::restoreFailed(ClaudeCodeTexts::storeWrittenElsewhere(
            keychain_->describe(keychainService), backup_->path()));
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
        ClaudeCodeTexts::restoreFailed(keychain_->describe(keychainService), backup_->path()));
}

quotrix::Result<Files::FileLock, CollectError>
ClaudeCodeSource::lockStore(bool puttingBack, std::stop_token stop) const {
    quotrix::Result<Files::FileLock, StoreLockRefusal> lock =
        backup_->lockStore(storeLockWait, stop);
    if (lock)
        return std::move(lock).value();
    if (!lock.error().busy)
        return CollectError::rejected(
            ClaudeCodeTexts::lockUnusable(backup_->lockedFolder(), lock.error().why));
    if (stop.stop_requested())
        return CollectError::cancelled();
    if (lock.error().mending)
        return CollectError::rejected(ClaudeCodeTexts::mendingElsewhere(lock.error().why));
    return CollectError::rejected(puttingBack
                                      ? ClaudeCodeTexts::putBackWhilePairing(lock.error().why)
                                      : ClaudeCodeTexts::pairingRunning(lock.error().why));
}

namespace {

// Putting back tries the true original first. A backup that holds the session another
// interrupted attempt created is none. Backups whose record says they hold this computer's
// session as found come first, newest first; then those of earlier versions, which did not
// say, oldest first, since a later one may have been made while an earlier waited and so
// saved what that attempt left in the store; last those whose record says they may not.
struct Candidate {
    std::string path;
    std::optional<bool> found;
    std::size_t age; // 0 for the newest
    bool madeBySignIn = false;
};

int rank(const Candidate& candidate) {
    if (candidate.madeBySignIn)
        return 3;
    if (!candidate.found)
        return 1;
    return *candidate.found ? 0 : 2;
}

constexpr std::string_view madeBySignInProblem =
    "holds the session an interrupted pairing created, not this computer's own";
constexpr std::string_view notFoundProblem =
    "was saved while an earlier pairing's saved session waited, so it may hold the session that "
    "pairing created";
constexpr std::string_view laterCopyProblem =
    "was passed over: the one put back is more likely this computer's own session";

} // namespace

std::vector<std::string> ClaudeCodeSource::putBackOrder() const {
    const std::vector<std::string> waiting = waitingBackups();
    std::vector<std::string> digests;
    for (const std::string& backup : waiting)
        if (const std::optional<BackupRecord> record = SessionBackup::readRecord(backup);
            record && record->newSessionDigest)
            digests.push_back(*record->newSessionDigest);
    std::vector<Candidate> candidates;
    for (std::size_t age = 0; age < waiting.size(); ++age) {
        const std::string& backup = waiting[age];
        // One another Tandrel holds belongs to its running attempt, which puts it back itself.
        const auto held = SessionBackup::hold(backup);
        if ((!held && held.error() == Files::LockError::busy) || SessionBackup::problem(backup))
            continue;
        const std::optional<BackupRecord> record = SessionBackup::readRecord(backup);
        const Files::ReadResult bytes =
            Files::read(backup, Files::credentialLimit, {.followSymbolicLink = false});
        const bool madeBySignIn = bytes && std::find(digests.begin(), digests.end(),
                                                     quotrix::sha256Hex(*bytes)) != digests.end();
        candidates.push_back({backup, record ? record->found : std::nullopt, age, madeBySignIn});
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) {
                         if (rank(a) != rank(b))
                             return rank(a) < rank(b);
                         // Newest first among those that say, oldest first among the others.
                         return rank(a) == 0 ? a.age < b.age : a.age > b.age;
                     });
    std::vector<std::string> order;
    for (const Candidate& candidate : candidates)
        if (!candidate.madeBySignIn)
            order.push_back(candidate.path);
    return order;
}

std::string ClaudeCodeSource::whyNotTheOriginal(const std::string& backup) const {
    const std::optional<BackupRecord> record = SessionBackup::readRecord(backup);
    const Files::ReadResult bytes =
        Files::read(backup, Files::credentialLimit, {.followSymbolicLink = false});
    for (const std::string& other : waitingBackups()) {
        const std::optional<BackupRecord> otherRecord = SessionBackup::readRecord(other);
        if (other != backup && bytes && otherRecord &&
            otherRecord->newSessionDigest == quotrix::sha256Hex(*bytes))
            return std::string(madeBySignInProblem);
    }
    if (record && record->found == false)
        return std::string(notFoundProblem);
    return std::string(laterCopyProblem);
}

std::optional<std::string> ClaudeCodeSource::backupToPutBack() const {
    const std::vector<std::string> order = putBackOrder();
    if (order.empty())
        return std::nullopt;
    return order.front();
}

RecoveryReport ClaudeCodeSource::mendInterrupted(std::stop_token stop) const {
    // While another Tandrel pairs or mends, its backups are its own.
    quotrix::Result<Files::FileLock, StoreLockRefusal> lock =
        backup_->lockStore(std::chrono::milliseconds(0), stop);
    if (!lock)
        return {};
    return mendLocked(stop);
}

RecoveryReport ClaudeCodeSource::mendLocked(std::stop_token stop) const {
    RecoveryReport report;
    const std::string attempt = PairingDiagnostics::newAttemptID();
    for (const std::string& backup : waitingBackups()) {
        // A backup another Tandrel holds belongs to its running attempt.
        const auto held = SessionBackup::hold(backup);
        if (!held && held.error() == Files::LockError::busy)
            continue;
        const Files::ReadResult bytes =
            held ? Files::read(held->descriptor(), Files::credentialLimit)
                 : Files::ReadResult(Files::ReadError::unreadable);
        if (!bytes) {
            PairingDiagnostics::log(attempt, "RC-06", "saved session cannot be read");
            report.unusable.push_back({backup, SessionBackup::describeProblem(bytes.error())});
            continue;
        }
        const std::string& original = *bytes;
        const std::optional<BackupRecord> record = SessionBackup::readRecord(backup);
        const std::optional<KeychainItem> current = readItem(stop);
        // No attempt runs (the store lock says so), and the store holds these very bytes.
        if (current && current->data == original) {
            SessionBackup::removeFiles(backup);
            PairingDiagnostics::log(attempt, "RC-01", "leftover backup removed");
            report.mended.push_back(backup);
            continue;
        }
        if (!SessionBackup::holdsSession(original)) {
            PairingDiagnostics::log(attempt, "RC-06", "saved session holds no Claude Code session");
            report.unusable.push_back({backup, std::string(SessionBackup::notASession)});
            continue;
        }
        // Only a backup that is this computer's session as found may be mended on its own.
        const bool holdsNewSession = current && record && record->found != false &&
                                     record->newSessionDigest &&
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
        SessionBackup::removeFiles(backup);
        PairingDiagnostics::log(attempt, "RC-03", "interrupted pairing mended");
        report.mended.push_back(backup);
    }
    backup_->removeStrayCopies(keychain_->fileOf(keychainService));
    return report;
}

std::optional<CollectError> ClaudeCodeSource::putBackSaved(const std::string& backup,
                                                           std::stop_token stop) const {
    quotrix::Result<Files::FileLock, CollectError> lock = lockStore(true, stop);
    if (!lock)
        return lock.error();
    return putBackLocked(backup, stop);
}

std::optional<CollectError> ClaudeCodeSource::putBackLocked(const std::string& backup,
                                                            std::stop_token stop) const {
    const CollectError failure = CollectError::restoreFailed(
        "Quotrix Tandrel could not put back the saved session at " + backup + " into " +
        keychain_->describe(keychainService) +
        ". It was left in place; once the disk has room and the folder can be written, run "
        "`tandrel recover` again.");
    const auto held = SessionBackup::hold(backup);
    if (!held)
        return failure;
    const Files::ReadResult bytes = Files::read(held->descriptor(), Files::credentialLimit);
    // A backup that is no session would replace a working one with nothing usable.
    if (!bytes || !SessionBackup::holdsSession(*bytes))
        return failure;
    const std::string& original = *bytes;
    const std::optional<BackupRecord> record = SessionBackup::readRecord(backup);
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
    SessionBackup::removeFiles(backup);
    PairingDiagnostics::log(PairingDiagnostics::newAttemptID(), "RC-05",
                            "saved session put back and verified");
    return std::nullopt;
}

PutBackReport ClaudeCodeSource::putBackWaiting(std::stop_token stop) const {
    PutBackReport report;
    quotrix::Result<Files::FileLock, CollectError> lock = lockStore(true, stop);
    if (!lock) {
        report.failure = lock.error();
        return report;
    }
    for (const std::string& backup : waitingBackups())
        if (std::optional<std::string> problem = SessionBackup::problem(backup))
            report.skipped.push_back({backup, *problem});
    for (const std::string& backup : putBackOrder()) {
        report.failure = putBackLocked(backup, stop);
        if (!report.failure) {
            report.putBack = backup;
            break;
        }
    }
    if (report.putBack.empty())
        return report;
    // What still waits is a leftover once the store holds its very bytes.
    mendLocked(stop);
    for (const std::string& backup : waitingBackups())
        if (!SessionBackup::problem(backup))
            report.left.push_back({backup, whyNotTheOriginal(backup)});
    return report;
}

} // namespace tandrel
