#include "app/host/ProcessTable.h"

#include "app/host/Files.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace tandrel::ProcessTable {
namespace {

// Far beyond any real command line or environment.
constexpr std::size_t listLimit = 1024 * 1024;

std::vector<std::string> nulSeparated(const std::string& bytes) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = bytes.find('\0', start);
        if (end == std::string::npos)
            end = bytes.size();
        parts.push_back(bytes.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

} // namespace

std::optional<std::string> Entry::variable(std::string_view name) const {
    for (const std::string& entry : environment)
        if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
            entry[name.size()] == '=')
            return entry.substr(name.size() + 1);
    return std::nullopt;
}

std::vector<Entry> ofThisUser() {
    std::vector<Entry> entries;
    const uid_t user = ::getuid();
    const pid_t self = ::getpid();
    std::error_code error;
    for (const auto& folder : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = folder.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        struct stat info{};
        if (::stat(folder.path().c_str(), &info) != 0 || info.st_uid != user)
            continue;
        Entry entry;
        entry.pid = static_cast<pid_t>(std::stol(name));
        if (entry.pid == self)
            continue;
        const Files::ReadResult stat = Files::read(folder.path() / "stat", 4096);
        if (!stat)
            continue;
        // After the command name's closing parenthesis: state, parent, group.
        const std::size_t close = stat->rfind(')');
        char state = 0;
        long parent = 0;
        long group = 0;
        if (close == std::string::npos ||
            std::sscanf(stat->c_str() + close + 1, " %c %ld %ld", &state, &parent, &group) != 3 ||
            state == 'Z' || state == 'X')
            continue;
        entry.parent = static_cast<pid_t>(parent);
        entry.group = static_cast<pid_t>(group);
        if (const Files::ReadResult line = Files::read(folder.path() / "cmdline", listLimit))
            entry.arguments = nulSeparated(*line);
        if (const Files::ReadResult environment = Files::read(folder.path() / "environ", listLimit))
            entry.environment = nulSeparated(*environment);
        entries.push_back(std::move(entry));
    }
    return entries;
}

} // namespace tandrel::ProcessTable
