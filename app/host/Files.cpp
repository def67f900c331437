/*
 * Wraps the system's file calls so that failures come back as values and descriptors close
 * themselves. Reading and locking open first and then check the open descriptor, so that what was
 * checked is also what is used. Replacing prepares a temporary file beside the target and renames
 * it only after its content is flushed, removing it when an earlier step fails. Locks are tied to
 * the open file and not to its name, which is why locking compares the two afterwards and
 * replacing can lock a file before it gets its final name.
 */
#include "app/host/Files.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tandrel::Files {
namespace {

namespace fs = std::filesystem;

// Uses the largest unit that divides the limit exactly: 1048576 gives "1 MiB", 2048 gives "2 KiB",
// and 1536 stays "1536 bytes".
std::string limitText(std::size_t limit) {
    if (limit % (1024 * 1024) == 0)
        return std::to_string(limit / (1024 * 1024)) + " MiB";
    if (limit % 1024 == 0)
        return std::to_string(limit / 1024) + " KiB";
    return std::to_string(limit) + " bytes";
}

// Flushes the folder entry itself, without which a rename may not survive a crash. This is best
// effort: a failure is not reported. An empty path stands for the working directory, as for a file
// name without a parent.
void syncFolder(const fs::path& folder) {
    FileDescriptor directory(
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.isOpen())
        ::fsync(directory.get());
}

} // namespace

FileDescriptor::FileDescriptor(FileDescriptor&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)) {}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    // Without this test a move onto itself would close the descriptor it is meant to keep.
    if (this != &other) {
        reset();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

bool FileDescriptor::close() {
    if (fd_ < 0)
        return true;
    // The member becomes -1 before the result is known, so a close that fails is not tried again
    // on a number the system may have given to another file by then.
    const int result = ::close(std::exchange(fd_, -1));
    return result == 0;
}

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t count = ::write(fd, bytes.data(), bytes.size());
        if (count < 0 && errno == EINTR)
            continue;
        // A write may take only part of the bytes, and the loop goes on with the rest. A count of
        // zero is treated as an error, since retrying it could loop forever.
        if (count <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(count));
    }
    return true;
}

ReadResult read(const fs::path& path, std::size_t limit, ReadOptions options) {
    // O_NONBLOCK: opening a FIFO without a writer returns at once instead of waiting for one.
    const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK |
                      (options.followSymbolicLink ? 0 : O_NOFOLLOW);
    FileDescriptor fd(::open(path.c_str(), flags));
    if (!fd.isOpen())
        return errno == ENOENT || errno == ENOTDIR ? ReadError::missing : ReadError::unreadable;
    return read(fd, limit);
}

ReadResult read(const FileDescriptor& fd, std::size_t limit) {
    struct stat status{};
    if (::fstat(fd.get(), &status) != 0)
        return ReadError::unreadable;
    if (!S_ISREG(status.st_mode))
        return ReadError::notRegular;
    // The size of the whole file counts here, even when the descriptor already stands past its
    // start. Checking first also keeps the reservation below within the limit.
    if (status.st_size < 0 || static_cast<std::uintmax_t>(status.st_size) > limit)
        return ReadError::tooLarge;
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(status.st_size));
    char buffer[16384];
    for (;;) {
        const ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return ReadError::unreadable;
        if (count == 0)
            return bytes;
        // The file may grow while it is read.
        if (static_cast<std::size_t>(count) > limit - bytes.size())
            return ReadError::tooLarge;
        // The check above keeps bytes.size() at or below the limit, so its subtraction cannot
        // wrap: with a limit of 10 and 8 bytes held, a block of 3 is refused.
        bytes.append(buffer, static_cast<std::size_t>(count));
    }
}

std::string describe(ReadError error, std::size_t limit) {
    switch (error) {
    case ReadError::missing:
        return "does not exist";
    case ReadError::notRegular:
        return "is not a regular file";
    case ReadError::tooLarge:
        return "is larger than " + limitText(limit);
    case ReadError::unreadable:
        break;
    }
    return "cannot be read";
}

quotrix::Result<FileLock, LockError> lock(const fs::path& path, LockOptions options) {
    // Without `create` the file is opened for reading only, because a folder cannot be opened for
    // writing.
    const int flags = O_CLOEXEC | O_NOFOLLOW | O_NOCTTY |
                      (options.create ? O_RDWR | O_CREAT : O_RDONLY | O_NONBLOCK);
    const auto unusable = [&options](int error) {
        if (options.reason != nullptr)
            *options.reason = error;
        return LockError::unusable;
    };
    FileDescriptor fd(::open(path.c_str(), flags, 0600));
    // A missing file that was not to be created counts as busy and leaves `reason` untouched.
    if (!fd.isOpen())
        return !options.create && errno == ENOENT ? LockError::busy : unusable(errno);
    // The lock is polled because a blocking flock would notice neither the stop request nor the
    // deadline. At least one attempt is made; a wait of 50 ms gives attempts at about 0, 20, 40
    // and 60 ms.
    const auto giveUpAt = std::chrono::steady_clock::now() + options.wait;
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        // A file system without locks (ENOLCK) never lets go: that is no holder.
        if (errno != EWOULDBLOCK && errno != EINTR)
            return unusable(errno);
        if (options.stop.stop_requested() || std::chrono::steady_clock::now() >= giveUpAt)
            return LockError::busy;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The path may have been given to another file between the open and the lock, for instance by
    // a rename while waiting. Different device or inode numbers show that, and returning then
    // closes the descriptor and drops the useless lock.
    struct stat locked{};
    struct stat named{};
    if (::fstat(fd.get(), &locked) != 0 || ::lstat(path.c_str(), &named) != 0 ||
        locked.st_dev != named.st_dev || locked.st_ino != named.st_ino)
        return LockError::busy;
    return FileLock(std::move(fd));
}

// The folder is watched and not the file, since a watch on the file would stay with the old inode
// once a rename puts a new file in its place.
WriteWatch::WriteWatch(const fs::path& file) : name_(file.filename().string()) {
    fd_ = FileDescriptor(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
    if (fd_.isOpen() &&
        ::inotify_add_watch(fd_.get(), folder.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO) < 0)
        fd_.reset();
}

// Drains the events queued since the last call and adds them to a running total. The descriptor
// does not block, so an empty queue ends the loop.
std::optional<int> WriteWatch::writes() {
    if (!fd_.isOpen())
        return std::nullopt;
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        const ssize_t count = ::read(fd_.get(), buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        for (ssize_t at = 0; at < count;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if ((event->mask & IN_Q_OVERFLOW) != 0)
                lost_ = true;
            else if (event->len > 0 && name_ == event->name)
                ++writes_;
            // Events vary in length: each is a fixed header followed by `len` bytes of padded
            // name.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    // Once the queue has overflowed the total can no longer be known, so every later call returns
    // none too.
    if (lost_)
        return std::nullopt;
    return writes_;
}

std::optional<int> lockHolder(const fs::path& path) {
    struct stat named{};
    if (::stat(path.c_str(), &named) != 0)
        return std::nullopt;
    // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF": the holder, then device and inode.
    std::ifstream locks("/proc/locks");
    std::string line;
    for (int lines = 0; lines < 100000 && std::getline(locks, line); ++lines) {
        std::istringstream fields(line);
        std::string number, kind, mode, access, where;
        long holder = 0;
        // A process still waiting for a lock is listed with "->" before the kind, so its line is
        // skipped here.
        if (!(fields >> number >> kind >> mode >> access >> holder >> where) || kind != "FLOCK")
            continue;
        unsigned major = 0, minor = 0;
        unsigned long long inode = 0;
        // Device numbers are hexadecimal and the inode is decimal: 08:01:5678 is major 8, minor 1,
        // inode 5678.
        if (std::sscanf(where.c_str(), "%x:%x:%llu", &major, &minor, &inode) == 3 &&
            major == ::major(named.st_dev) && minor == ::minor(named.st_dev) &&
            inode == named.st_ino && holder > 0)
            return static_cast<int>(holder);
    }
    return std::nullopt;
}

namespace {

// `replace`; with `locked`, the new file is locked before its rename and its descriptor handed
// over there on success.
bool replaceFile(const fs::path& path, std::string_view bytes, const ReplaceOptions& options,
                 FileDescriptor* locked) {
    const bool lock = locked != nullptr;
    const auto step = [&](ReplaceStep done) {
        if (options.observe)
            options.observe(done);
    };
    fs::path target = path;
    struct stat existing{};
    if (options.existingOnly) {
        std::error_code error;
        // Resolving links first makes the rename replace the file a link points to and not the
        // link.
        target = fs::canonical(path, error);
        if (error || ::stat(target.c_str(), &existing) != 0 || !S_ISREG(existing.st_mode))
            return false;
    }
    const fs::path folder = target.parent_path();
    // The temporary file shares the target's folder because a rename is atomic only within one
    // file system. For a.json the name is .a.json. plus six characters that mkostemp writes over
    // the X's, hence the writable, terminated buffer.
    const std::string pattern = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // mkostemp creates the file with O_EXCL and mode 0600.
    FileDescriptor fd(::mkostemp(name.data(), O_CLOEXEC));
    if (!fd.isOpen())
        return false;
    step(ReplaceStep::created);
    const bool ownerKept = !options.existingOnly || existing.st_uid == ::geteuid() ||
                           ::fchown(fd.get(), existing.st_uid, existing.st_gid) == 0;
    bool ok = ownerKept && ::fchmod(fd.get(), S_IRUSR | S_IWUSR) == 0 && writeAll(fd.get(), bytes);
    if (ok)
        step(ReplaceStep::written);
    // The content must reach the disk before the rename, or a crash could leave the final name on
    // an incomplete file.
    ok = ok && ::fsync(fd.get()) == 0;
    if (ok)
        step(ReplaceStep::flushed);
    // The lock belongs to the open file, so it survives the rename as long as the descriptor stays
    // open.
    if (ok && lock) {
        ok = ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0;
        if (ok)
            step(ReplaceStep::locked);
    } else if (!lock) {
        // The close stands first so that it runs even after an earlier failure.
        ok = fd.close() && ok;
    }
    // A file that must exist and was removed meanwhile is not brought back.
    if (ok && options.existingOnly && ::access(target.c_str(), F_OK) != 0)
        ok = false;
    if (!ok || ::rename(name.data(), target.c_str()) != 0) {
        ::unlink(name.data());
        return false;
    }
    step(ReplaceStep::renamed);
    syncFolder(folder);
    step(ReplaceStep::folderSynced);
    if (lock)
        *locked = std::move(fd);
    return true;
}

} // namespace

bool replace(const fs::path& path, std::string_view bytes, ReplaceOptions options) {
    return replaceFile(path, bytes, options, nullptr);
}

FileDescriptor replaceLocked(const fs::path& path, std::string_view bytes, ReplaceOptions options) {
    FileDescriptor locked;
    // The result can be dropped: the descriptor is filled only on success and otherwise stays
    // empty.
    replaceFile(path, bytes, options, &locked);
    return locked;
}

} // namespace tandrel::Files
