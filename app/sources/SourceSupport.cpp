#include "app/sources/SourceSupport.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tandrel {

quotrix::Timestamp systemNow() {
    return quotrix::Timestamp(std::chrono::system_clock::now());
}

} // namespace tandrel

namespace tandrel::SourceSupport {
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

} // namespace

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

std::int64_t wholeSecondsSince1970(quotrix::Timestamp time) {
    return static_cast<std::int64_t>(std::floor(quotrix::secondsSince1970(time)));
}

std::int64_t codeExpiry(quotrix::Timestamp now) {
    return wholeSecondsSince1970(now) + codeLifetimeSeconds;
}

std::string unreachableMessage(const std::string& provider) {
    return "Could not reach " + provider +
           " (network). Check the internet connection, then try again.";
}

} // namespace tandrel::SourceSupport
