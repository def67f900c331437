#pragma once

#include "kit/Result.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

// The one way this program reads a file from outside and writes an owner-only file. Reading
// opens without blocking, takes regular files only and stops at a limit fitting the use, so a
// folder, FIFO or device, or a file that grows without end, is an error value and never a hang
// or an exception. Writing replaces a file in one step with a new one that nobody else could
// read at any moment.
namespace tandrel::Files {

// Credential files, the backup and provider profiles: far larger than any real one.
inline constexpr std::size_t credentialLimit = 1024 * 1024;
// Inputs of `tandrel decode` (scanned texts and images) and saved usage replies.
inline constexpr std::size_t inputLimit = 16 * 1024 * 1024;

enum class ReadError {
    missing,    // no such file (or a missing folder on the way)
    notRegular, // a folder, FIFO, socket or device
    tooLarge,   // more bytes than the limit
    unreadable, // permissions, a symbolic link where none is followed, or an I/O error
};

template <typename T> using Result = quotrix::Result<T, ReadError>;
using ReadResult = Result<std::string>;

struct ReadOptions {
    bool followSymbolicLink = true;
};

// The whole file, at most `limit` bytes.
ReadResult read(const std::filesystem::path& path, std::size_t limit, ReadOptions options = {});

class FileDescriptor;

// The rest of an open file, at most `limit` bytes; a descriptor that is not a regular file is
// an error as for `read`.
ReadResult read(const FileDescriptor& fd, std::size_t limit);

// "does not exist", "is not a regular file", "is larger than 1 MiB"-like words for messages.
std::string describe(ReadError error, std::size_t limit);

// The steps of `replace`, in order, for tests that act between them.
enum class ReplaceStep { created, written, flushed, locked, renamed, folderSynced };

struct ReplaceOptions {
    // The file must already exist as a regular file; its owner and group are kept (a symbolic
    // link is followed and its target replaced). Otherwise the file is created when absent.
    bool existingOnly = false;
    // Called after each step that was taken; empty in the app.
    std::function<void(ReplaceStep)> observe = {};
};

// Writes `bytes` to a new file beside `path` created with mode 0600, flushes it to disk and
// renames it over `path`, so that a reader (or a crash) sees the old file or the complete new
// one, and never a file anyone else may read. False when any step fails; nothing is left over.
bool replace(const std::filesystem::path& path, std::string_view bytes,
             ReplaceOptions options = {});

// An owned file descriptor, closed on every path out of a scope; -1 when empty.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept;
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { reset(); }

    int get() const { return fd_; }
    bool isOpen() const { return fd_ >= 0; }
    void reset() { close(); }
    // Closes now; false when the close reported an error (written data may be lost).
    bool close();

private:
    int fd_ = -1;
};

// `replace`, with an exclusive lock (flock) taken on the new file before the rename makes it
// visible, so no other process can lock it first. The descriptor returned holds that lock;
// it is closed when any step failed.
FileDescriptor replaceLocked(const std::filesystem::path& path, std::string_view bytes,
                             ReplaceOptions options = {});

// An exclusive advisory lock (flock) on a file, held until released or destroyed and by no
// child process; empty when it holds nothing. Locks of one file through two opens exclude each
// other, in one process as between processes.
class FileLock {
public:
    FileLock() = default;
    // Takes over a descriptor that already holds the lock.
    explicit FileLock(FileDescriptor locked) : fd_(std::move(locked)) {}

    bool holds() const { return fd_.isOpen(); }
    // The locked file, open for reading (and writing when it was created for the lock).
    const FileDescriptor& descriptor() const { return fd_; }
    void release() { fd_.reset(); }

private:
    FileDescriptor fd_;
};

enum class LockError {
    busy,     // held by another; or the path has come to name another file than the one locked
    unusable, // the file cannot be opened (or made)
};

struct LockOptions {
    // Makes an owner-only lock file when absent; otherwise the file must exist.
    bool create = true;
    // How long to wait for a holder to let go; zero gives up at once.
    std::chrono::milliseconds wait{0};
    // Ends the wait early, as `busy`.
    std::stop_token stop = {};
    // Set to the system's error number when the lock is `unusable`.
    int* reason = nullptr;
};

// Locks `path`, never through a symbolic link. The lock holds only while `path` still names the
// file locked, so a file replaced or removed meanwhile is `busy`, never a lock on nothing. A
// folder can be locked too (without `create`), which leaves no lock file behind.
quotrix::Result<FileLock, LockError> lock(const std::filesystem::path& path,
                                          LockOptions options = {});

// The process that holds a lock on `path`, as the kernel lists it (/proc/locks); none when no
// lock is listed or the list cannot be read.
std::optional<int> lockHolder(const std::filesystem::path& path);

// Counts the times a file is written while it is watched: closed after writing, or renamed
// into place (inotify on its folder). Not thread-safe.
class WriteWatch {
public:
    explicit WriteWatch(const std::filesystem::path& file);
    // The writes so far; none when the file cannot be watched or more happened than could be
    // counted.
    std::optional<int> writes();

private:
    FileDescriptor fd_;
    std::string name_;
    int writes_ = 0;
    bool lost_ = false;
};

// Writes all of `bytes`, retrying after interruptions; false on an error.
bool writeAll(int fd, std::string_view bytes);

} // namespace tandrel::Files
