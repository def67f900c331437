#pragma once

#include "app/host/Files.h"
#include "app/sources/CredentialSource.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

// One run's backup of this computer's Claude Code session, and the backups other runs left
// beside it. Beside each backup lies its record (owner-only): the store the original was read
// from, the attempt that made it, whether the bytes are this computer's session as that attempt
// found it and, once read, the SHA-256 fingerprint of the session the sign-in created. While an
// attempt runs it holds a lock on its backup, taken before the backup becomes visible, so that
// another Tandrel never takes it for a leftover; a backup without that lock was left by a run
// that ended before putting the original back. A pairing, putting back and mending each hold
// the lock of the backups' folder itself (the store lock): every Tandrel of this user and home
// meets it, whatever its runtime folder, and it leaves no file behind.
namespace tandrel {

// A backup that cannot be put back, and why, in words for the user ("is not a Claude Code
// session").
struct UnusableBackup {
    std::string path;
    std::string problem;

    bool operator==(const UnusableBackup&) const = default;
};

// What a backup's record says.
struct BackupRecord {
    std::string origin;
    std::string account;
    std::optional<std::string> newSessionDigest;
    // The attempt that wrote the backup; empty in records of earlier versions.
    std::string attempt;
    // The bytes are this computer's session as the attempt found it, no other backup waiting;
    // none in records of earlier versions, which did not say.
    std::optional<bool> found;
};

// Why the store lock was not taken.
struct StoreLockRefusal {
    // Another Tandrel holds it: a pairing, or putting back and mending.
    bool busy = false;
    // For `busy`, who holds it ("the Tandrel window (process 1234)"), empty when unknown;
    // otherwise why the lock cannot be made, in words for the user.
    std::string why;
    // The holder only puts back or mends (`tandrel recover`, `tandrel list`), no pairing.
    bool mending = false;
};

// Thread-safe. The lock and whether the backup is still the original's only copy outlive an
// attempt: a backup kept after a failed restore stays locked, and unreplaceable, while this
// process lives.
class SessionBackup {
public:
    explicit SessionBackup(std::string path) : path_(std::move(path)) {}

    const std::string& path() const { return path_; }
    // The backup's record: the backup path + ".record".
    static std::string recordPath(const std::string& backupPath);

    // Writes the backup atomically, owner-only from creation, and locked before it becomes
    // visible; `observe` sees each step of the write. A backup left by an earlier attempt that
    // holds other bytes may be the only copy of an original that could not be put back, so it
    // is never replaced: that fails with the restore failure text.
    std::optional<CollectError> write(const std::string& bytes,
                                      const std::function<void(Files::ReplaceStep)>& observe = {});
    // Writes the record beside the backup; a failure is not fatal, it only loses the mend.
    void writeRecord(const BackupRecord& record) const;
    // The original is back in its store and verified, so the backup is no longer its only copy
    // and the next write may replace it.
    void markSpare();
    // Removes the backup and its record, and lets go of the lock.
    void remove();
    // The attempt is over: a backup it kept lets go of its lock and waits, as an interrupted
    // run's would, for whoever puts it back.
    void endAttempt();

    // Backups that wait in this backup's folder, newest first: those of other runs, and this
    // one's once its attempt is over.
    std::vector<std::string> waiting() const;
    // Why the backup at `backupPath` cannot be put back; none when it can.
    static std::optional<std::string> problem(const std::string& backupPath);
    // The bytes hold a Claude Code session with an access token.
    static bool holdsSession(const std::string& bytes);
    static std::string describeProblem(Files::ReadError error);
    static constexpr std::string_view notASession =
        "cannot be used: it holds no Claude Code session";

    // Locks another run's backup without waiting. Busy while its attempt (or another process)
    // holds it, and when the path has meanwhile come to name another file than the one locked.
    static quotrix::Result<Files::FileLock, Files::LockError> hold(const std::string& backupPath);
    // The record beside `backupPath`; none when it is missing or cannot be read.
    static std::optional<BackupRecord> readRecord(const std::string& backupPath);
    // Removes a backup and its record.
    static void removeFiles(const std::string& backupPath);
    // The store lock, waiting at most `wait` for a holder to let go (or until `stop`).
    quotrix::Result<Files::FileLock, StoreLockRefusal> lockStore(std::chrono::milliseconds wait,
                                                                 std::stop_token stop) const;
    // The folder the store lock is taken on.
    std::string lockedFolder() const;

    // The store's bytes are a session an interrupted attempt created.
    bool holdsInterruptedSession(const std::string& bytes) const;
    // Removes what writes cut short by a kill left: temporary copies of the backups, their
    // records and of `credentialsFile` older than every running attempt; and the lock file
    // earlier versions left beside the backups.
    void removeStrayCopies(const std::optional<std::filesystem::path>& credentialsFile) const;

private:
    const std::string path_;
    mutable std::mutex mutex_;
    // Guarded by `mutex_`.
    bool spare_ = false;
    Files::FileLock lock_;
};

} // namespace tandrel
