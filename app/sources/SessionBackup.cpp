/*
 * Keeps a copy of a session on disk while an attempt is under way, and finds, checks and clears
 * the copies other runs left. An attempt calls `write`, which stores the bytes and keeps the
 * file's lock, and can then add a record. `markSpare` lets a later `write` replace the backup, and
 * `remove` or `endAttempt` lets go of the lock. `waiting` finds backups by file name and feeds
 * both the sweep of stray copies and the comparison with recorded digests. File locks keep
 * processes apart, while `mutex_` guards `spare_` and `lock_` between the threads of one process.
 */
#include "app/sources/SessionBackup.h"

#include "app/sources/ClaudeCodeSource.h"
#include "kit/Digest.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <sstream>
#include <utility>

namespace tandrel {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view backupPrefix = "claude-session-backup-";
constexpr std::string_view backupSuffix = ".json";

// One "name value" line per field; the account runs to the end of its line.
std::string recordText(const BackupRecord& record) {
    std::string text = "origin " + record.origin + "\naccount " + record.account + "\n";
    if (!record.attempt.empty())
        text += "attempt " + record.attempt + "\n";
    // Left out when unset, so that `readRecord` gives back an empty optional and not a false "no".
    if (record.found)
        text += std::string("found ") + (*record.found ? "yes" : "no") + "\n";
    if (record.newSessionDigest)
        text += "new-session " + *record.newSessionDigest + "\n";
    return text;
}

// Who holds the store lock, from the holder's command line: "the Tandrel window (process
// 1234)", "`tandrel pair claude-code` in a terminal (process 1234)" or "process 1234".
StoreLockRefusal heldBy(int pid) {
    const std::string process = "process " + std::to_string(pid);
    StoreLockRefusal refusal{.busy = true, .why = process};
    const Files::ReadResult read =
        Files::read("/proc/" + std::to_string(pid) + "/cmdline", 64 * 1024);
    // Without a readable command line the process number is all that can be told, so the refusal
    // prepared above is returned as it is.
    if (!read || read->empty())
        return refusal;
    std::vector<std::string> arguments;
    std::istringstream parts(*read);
    // The command line separates arguments with NUL bytes, and the one after the last argument
    // adds no empty entry: "tandrel\0list\0" gives two arguments.
    for (std::string part; std::getline(parts, part, '\0');)
        arguments.push_back(part);
    // Only the file name counts, so the program is recognised from whatever folder it was started
    // in.
    if (fs::path(arguments.front()).filename() != "tandrel")
        return refusal;
    // The order matters: once a lone program name is handled here, the later branches can read
    // `arguments[1]` without checking the size again.
    if (arguments.size() == 1)
        refusal.why = "the Tandrel window (" + process + ")";
    else if (arguments.size() >= 3 && arguments[1] == "pair" && arguments[2] == "claude-code")
        refusal.why = "`tandrel pair claude-code` in a terminal (" + process + ")";
    else if (arguments[1] == "recover" || arguments[1] == "list")
        refusal = {.busy = true,
                   .why = "`tandrel " + arguments[1] + "` (" + process + ")",
                   .mending = true};
    else
        refusal.why = "Tandrel (" + process + ")";
    return refusal;
}

// The bytes of a backup or its record; no value when it is missing or cannot be read.
std::optional<std::string> readOwnFile(const std::string& path) {
    const Files::ReadResult read =
        Files::read(path, Files::credentialLimit, {.followSymbolicLink = false});
    if (!read)
        return std::nullopt;
    return *read;
}

} // namespace

std::string SessionBackup::recordPath(const std::string& backupPath) {
    return backupPath + ".record";
}

std::optional<BackupRecord> SessionBackup::readRecord(const std::string& backupPath) {
    std::optional<std::string> text = readOwnFile(recordPath(backupPath));
    // A record is a few short lines, so anything above 4096 bytes is treated as no record at all.
    if (!text || text->size() > 4096)
        return std::nullopt;
    BackupRecord record;
    std::istringstream lines(*text);
    std::string line;
    while (std::getline(lines, line)) {
        // Only the first space splits the line, so "account Jane Doe" keeps "Jane Doe" whole. A
        // line without a space counts as a name with an empty value.
        const auto space = line.find(' ');
        const std::string name = line.substr(0, space);
        const std::string value = space == std::string::npos ? "" : line.substr(space + 1);
        if (name == "origin")
            record.origin = value;
        else if (name == "account")
            record.account = value;
        else if (name == "new-session" && value.size() == 64)
            record.newSessionDigest = value;
        else if (name == "attempt")
            record.attempt = value;
        else if (name == "found" && (value == "yes" || value == "no"))
            record.found = value == "yes";
    }
    return record;
}

quotrix::Result<Files::FileLock, Files::LockError>
SessionBackup::hold(const std::string& backupPath) {
    return Files::lock(backupPath, {.create = false});
}

std::string SessionBackup::lockedFolder() const {
    // A home folder reached through a symbolic link is locked where it is, so every path to it
    // meets the same lock.
    const fs::path folder = fs::path(path_).parent_path();
    std::error_code error;
    const fs::path real = fs::canonical(folder, error);
    // `canonical` fails when the folder does not exist; the path as given is then used, and
    // `lockStore` can still say what is wrong with it.
    return (error ? folder : real).string();
}

quotrix::Result<Files::FileLock, StoreLockRefusal>
SessionBackup::lockStore(std::chrono::milliseconds wait, std::stop_token stop) const {
    const std::string folder = lockedFolder();
    int reason = 0;
    quotrix::Result<Files::FileLock, Files::LockError> lock =
        Files::lock(folder, {.create = false, .wait = wait, .stop = stop, .reason = &reason});
    if (lock)
        return std::move(lock).value();
    std::error_code error;
    // The folder is checked again even when the lock reports something other than `unusable`, so a
    // folder that is missing or is no folder is not reported as held by another process. The most
    // specific cause comes first, and the system's error text is the last resort.
    if (lock.error() == Files::LockError::unusable || !fs::is_directory(folder, error)) {
        std::string why = !fs::exists(folder, error)         ? "the folder does not exist"
                          : !fs::is_directory(folder, error) ? "it is not a folder"
                          : reason == ENOLCK
                              ? "its file system does not support locks"
                              : std::string("it cannot be opened (") + std::strerror(reason) + ")";
        return StoreLockRefusal{.busy = false, .why = why, .mending = false};
    }
    // The holder may be unknown, for example because it let go in the meantime; the refusal is
    // still `busy`, with an empty `why`.
    const std::optional<int> holder = Files::lockHolder(folder);
    return holder ? heldBy(*holder) : StoreLockRefusal{.busy = true, .why = "", .mending = false};
}

std::string SessionBackup::describeProblem(Files::ReadError error) {
    return "cannot be used: it " + Files::describe(error, Files::credentialLimit);
}

bool SessionBackup::holdsSession(const std::string& bytes) {
    return holdsAccessToken(ClaudeCodeSource::parseCredential(bytes));
}

void SessionBackup::removeFiles(const std::string& backupPath) {
    std::error_code ignored;
    // The backup goes before its record: if the run ends between the two, what stays is a lone
    // record, which `waiting` does not list, and not a backup that has lost its origin and digest.
    fs::remove(backupPath, ignored);
    fs::remove(recordPath(backupPath), ignored);
}

std::optional<CollectError>
SessionBackup::write(const std::string& bytes,
                     const std::function<void(Files::ReplaceStep)>& observe) {
    CollectError writeFailure = CollectError::restoreFailed("Could not write a backup to " + path_ +
                                                            "; nothing was changed.");
    const Files::ReadResult earlier =
        Files::read(path_, Files::credentialLimit, {.followSymbolicLink = false});
    // Only a missing file proves that there is nothing to lose. Any other read error may hide an
    // earlier original, so the write stops here.
    if (!earlier && earlier.error() != Files::ReadError::missing)
        return writeFailure;
    // Held until the new lock is stored, so `observe` must not call a method of this object that
    // takes `mutex_`, as `waiting` and `markSpare` do: the mutex is not recursive.
    std::lock_guard lock(mutex_);
    // Writing the same bytes again is allowed, since no content is lost. Different bytes need
    // `markSpare` first: with A on disk and `spare_` false, writing B fails and A stays.
    if (earlier && *earlier != bytes && !spare_)
        return CollectError::restoreFailed(
            "An earlier attempt left the only copy of this computer's original Claude Code "
            "session at " +
            path_ + ". Put it back first, then try again. Nothing was changed.");
    Files::FileDescriptor locked = Files::replaceLocked(path_, bytes, {.observe = observe});
    if (!locked.isOpen())
        return writeFailure;
    // The bytes just written may now be the only copy, so the permission to replace is used up. A
    // failed write returns earlier and leaves both `spare_` and `lock_` as they were.
    spare_ = false;
    lock_ = Files::FileLock(std::move(locked));
    return std::nullopt;
}

void SessionBackup::writeRecord(const BackupRecord& record) const {
    Files::replace(recordPath(path_), recordText(record));
}

void SessionBackup::markSpare() {
    std::lock_guard lock(mutex_);
    spare_ = true;
}

void SessionBackup::remove() {
    // The files are deleted while the lock is still held; released first, the backup would for a
    // moment look to another process like one left by an ended run.
    removeFiles(path_);
    std::lock_guard lock(mutex_);
    lock_.release();
}

void SessionBackup::endAttempt() {
    // Neither the file nor `spare_` changes; once the lock is gone, `waiting` lists this backup
    // too.
    std::lock_guard lock(mutex_);
    lock_.release();
}

std::vector<std::string> SessionBackup::waiting() const {
    std::vector<std::pair<fs::file_time_type, std::string>> found;
    std::error_code error;
    const fs::path folder = fs::path(path_).parent_path();
    bool attemptRuns = false;
    {
        std::lock_guard lock(mutex_);
        attemptRuns = lock_.holds();
    }
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        // The suffix test leaves out records, which end in ".json.record", and the prefix test
        // leaves out temporary copies, which begin with a dot. Links are tested separately because
        // `is_regular_file` follows them.
        if (!name.starts_with(backupPrefix) || !name.ends_with(backupSuffix) ||
            (attemptRuns && entry.path() == fs::path(path_)) || entry.is_symlink(error) ||
            !entry.is_regular_file(error))
            continue;
        std::error_code ignored;
        found.emplace_back(fs::last_write_time(entry.path(), ignored), entry.path().string());
    }
    // Newest first, with equal times ordered by path so that the result does not depend on the
    // folder's own order. A file whose time cannot be read gets the smallest time and sorts last.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second > b.second;
    });
    std::vector<std::string> paths;
    for (auto& [time, path] : found)
        paths.push_back(std::move(path));
    return paths;
}

std::optional<std::string> SessionBackup::problem(const std::string& backup) {
    const Files::ReadResult bytes =
        Files::read(backup, Files::credentialLimit, {.followSymbolicLink = false});
    if (!bytes)
        return describeProblem(bytes.error());
    if (!holdsSession(*bytes))
        return std::string(notASession);
    return std::nullopt;
}

void SessionBackup::removeStrayCopies(const std::optional<fs::path>& credentialsFile) const {
    // A write in progress takes far less; a younger copy may be one.
    constexpr auto settled = std::chrono::minutes(1);
    auto oldestRunning = fs::file_time_type::clock::now() - settled;
    const fs::path folder = fs::path(path_).parent_path();
    std::error_code error;
    for (const std::string& backup : waiting()) {
        const auto held = hold(backup);
        // Only a busy lock means that an attempt is running. A lock obtained here is let go at the
        // end of this pass of the loop.
        if (held || held.error() != Files::LockError::busy)
            continue;
        std::error_code ignored;
        const fs::file_time_type started = fs::last_write_time(backup, ignored);
        // The limit only moves back in time. At 12:00 it starts at 11:59; a busy backup written at
        // 11:50 moves it to 11:50, so a copy from 11:55 stays and one from 11:40 goes.
        if (!ignored)
            oldestRunning = std::min(oldestRunning, started);
    }
    // Temporary names of atomic writes: "." + the file's name + "." + six characters.
    const auto isCopyOf = [](const std::string& name, std::string_view prefix,
                             std::string_view within) {
        // Seven is the dot plus the six characters; the size test also keeps the index below in
        // range. `within` may stand anywhere before them, so
        // ".claude-session-backup-a.json.record.Ab12Cd" matches as well as the copy of the backup
        // itself. An empty `within` always matches.
        return name.size() >= prefix.size() + 7 && name.starts_with(prefix) &&
               name[name.size() - 7] == '.' &&
               name.substr(0, name.size() - 7).find(within) != std::string::npos;
    };
    const auto sweep = [&](const fs::path& where, std::string_view prefix,
                           std::string_view within) {
        for (const auto& entry : fs::directory_iterator(where, error)) {
            const std::string name = entry.path().filename().string();
            std::error_code ignored;
            // On failure `last_write_time` returns the smallest time, which would pass for very
            // old; the final test of `ignored` keeps such a file.
            if (!isCopyOf(name, prefix, within) || entry.is_symlink(ignored) ||
                !entry.is_regular_file(ignored) ||
                fs::last_write_time(entry.path(), ignored) >= oldestRunning || ignored)
                continue;
            fs::remove(entry.path(), ignored);
        }
    };
    sweep(folder, "." + std::string(backupPrefix), backupSuffix);
    // The lock file earlier versions left in the home folder; the folder itself is locked now.
    const fs::path oldLock = folder / ".claude-session-recovery.lock";
    std::error_code ignored;
    // `symlink_status` does not follow links, so only a regular file of that name is removed.
    if (fs::is_regular_file(fs::symlink_status(oldLock, ignored)))
        fs::remove(oldLock, ignored);
    if (credentialsFile)
        sweep(credentialsFile->parent_path(), "." + credentialsFile->filename().string(), "");
}

bool SessionBackup::holdsInterruptedSession(const std::string& bytes) const {
    const std::string digest = quotrix::sha256Hex(bytes);
    for (const std::string& backup : waiting()) {
        const std::optional<BackupRecord> record = readRecord(backup);
        // A record without a digest never matches. As `waiting` leaves out this object's own
        // backup while its lock is held, a session created by the running attempt is not matched
        // through that backup's record.
        if (record && record->newSessionDigest == digest)
            return true;
    }
    return false;
}

} // namespace tandrel
