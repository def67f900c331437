#include "app/host/PairingDiagnostics.h"

#include "kit/Digest.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <random>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>
#include <utility>

namespace tandrel::PairingDiagnostics {

namespace {

std::mutex sinkMutex;
std::shared_ptr<const LineSink> currentSink;

void writeSystemLog(const std::string& line) {
    static std::once_flag opened;
    // openlog keeps the pointer, so the identity must outlive every later syslog call.
    static const std::string identity(applicationID);
    std::call_once(opened, [] { openlog(identity.c_str(), LOG_PID, LOG_USER); });
    syslog(LOG_NOTICE, "%s", line.c_str());
}

// The copy file named by the environment at the first line; empty when there is none.
const std::string& copyFile() {
    static const std::string path = [] {
        const char* value = std::getenv(copyFileVariable);
        return std::string(value != nullptr ? value : "");
    }();
    return path;
}

void writeCopy(const std::string& line) {
    const std::string& path = copyFile();
    if (path.empty())
        return;
    const std::optional<std::string> refused = appendToCopyFile(path, copyFileRecord(line) + '\n');
    static std::once_flag told;
    if (refused)
        std::call_once(told, [&] {
            const std::string text = "tandrel: no copy of the diagnostic lines is written to " +
                                     path + ": " + *refused + "\n";
            [[maybe_unused]] const ssize_t ignored =
                ::write(STDERR_FILENO, text.data(), text.size());
        });
}

// Four random bytes as 8 upper-case hexadecimal digits.
std::string randomHexWord() {
    std::optional<std::string> bytes = quotrix::secureRandomBytes(4);
    if (!bytes) {
        // The generator is unavailable only in broken sandboxes; identifiers need uniqueness,
        // not secrecy.
        static std::mutex fallbackMutex;
        static std::mt19937 fallback{std::random_device{}()};
        std::lock_guard lock(fallbackMutex);
        const std::uint32_t word = static_cast<std::uint32_t>(fallback());
        bytes = std::string(reinterpret_cast<const char*>(&word), sizeof word);
    }
    std::string digits = quotrix::hexEncoded(*bytes);
    for (char& c : digits)
        if (c >= 'a' && c <= 'f')
            c = static_cast<char>(c - 'a' + 'A');
    return digits;
}

} // namespace

std::optional<std::string> appendToCopyFile(const std::string& path, std::string_view record) {
    // One write on an append-only descriptor: lines of concurrent threads and processes sharing
    // the file never interleave. O_NONBLOCK keeps a FIFO without a reader from blocking.
    const int fd = ::open(
        path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0)
        return errno == ELOOP ? std::string("it is a symbolic link")
                              : std::string("it cannot be opened (") + std::strerror(errno) + ")";
    struct stat status{};
    std::optional<std::string> refused;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
        refused = "it is not a regular file";
    else if (status.st_uid != ::geteuid())
        refused = "it belongs to another user";
    else if ((status.st_mode & (S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH)) != 0)
        refused = "others may read or write it";
    if (!refused) {
        // A failed write loses this copy of one line; the line itself is already logged.
        [[maybe_unused]] const ssize_t written = ::write(fd, record.data(), record.size());
    }
    ::close(fd);
    return refused;
}

std::string formatLine(std::string_view identifier, std::string_view code,
                       std::string_view message) {
    std::string line;
    line.reserve(identifier.size() + code.size() + message.size() + 6);
    line.append("[").append(identifier).append("] [").append(code).append("] ").append(message);
    return line;
}

void log(std::string_view identifier, std::string_view code, std::string_view message) {
    const std::string line = formatLine(identifier, code, message);
    writeSystemLog(line);
    writeCopy(line);
    std::shared_ptr<const LineSink> sink;
    {
        std::lock_guard lock(sinkMutex);
        sink = currentSink;
    }
    if (sink && *sink) {
        try {
            (*sink)(line);
        } catch (...) {
            // A failing sink loses the line; logging never fails visibly.
        }
    }
}

std::string newAttemptID() {
    return randomHexWord();
}

LineSink replaceSink(LineSink sink) {
    auto replacement = sink ? std::make_shared<const LineSink>(std::move(sink)) : nullptr;
    std::lock_guard lock(sinkMutex);
    std::shared_ptr<const LineSink> previous = std::exchange(currentSink, replacement);
    return previous ? *previous : LineSink{};
}

} // namespace tandrel::PairingDiagnostics
