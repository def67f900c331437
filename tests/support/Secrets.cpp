#include "tests/support/Secrets.h"

#include "app/host/PairingDiagnostics.h"

#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <unistd.h>

namespace tandrel::test {

std::filesystem::path recordFolder() {
    return std::filesystem::path(TANDREL_BINARY_DIR) / "test-diagnostics";
}

std::string escapeRecord(std::string_view text) {
    return PairingDiagnostics::copyFileRecord(text);
}

std::string unescapeRecord(std::string_view record) {
    std::string text;
    text.reserve(record.size());
    for (std::size_t i = 0; i < record.size(); ++i) {
        if (record[i] != '\\' || i + 1 == record.size()) {
            text += record[i];
            continue;
        }
        const char next = record[++i];
        text += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
    }
    return text;
}

void appendRecord(std::string_view prefix, std::string_view text) {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::error_code ignored;
    std::filesystem::create_directories(recordFolder(), ignored);
    const std::string path =
        (recordFolder() / (std::string(prefix) + "-" + std::to_string(getpid()) + ".txt")).string();
    // One write per record on an append-only descriptor: records of concurrent processes
    // never interleave.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        ADD_FAILURE() << "cannot record into " << path;
        return;
    }
    const std::string line = escapeRecord(text) + "\n";
    if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        ADD_FAILURE() << "short write to " << path;
    close(fd);
}

std::string secret(std::string value) {
    static std::mutex mutex;
    static std::set<std::string> registered;
    if (value.size() < shortestCheckedSecret) {
        ADD_FAILURE() << "a test secret needs at least " << shortestCheckedSecret
                      << " bytes to be checked for in log lines";
        return value;
    }
    {
        std::lock_guard lock(mutex);
        if (!registered.insert(value).second)
            return value;
    }
    appendRecord("secrets", value);
    return value;
}

std::vector<std::string> secrets(std::vector<std::string> values) {
    for (const std::string& value : values)
        secret(value);
    return values;
}

} // namespace tandrel::test
