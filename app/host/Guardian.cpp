/*
 * Finds the helper program, builds its command line and interprets its first reply. The three
 * functions share no state; they serve successive stages of one launch, with the start itself left
 * to the caller. Problems come back as an empty result, while a tool that could not be started is
 * a valid reply carrying an error number.
 */
#include "app/host/Guardian.h"

#include "app/host/ProcessSpawn.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <poll.h>
#include <unistd.h>

namespace tandrel::Guardian {

namespace {

// Where an installed guardian lives relative to the bin folder.
constexpr const char* installed = "../libexec/tandrel/tandrel-guardian";
// How long a guardian may take to say whether the tool started.
constexpr std::chrono::seconds startLimit{10};

} // namespace

std::optional<std::string> program() {
    // A variable that is set and not empty is final: if it names nothing executable, the other
    // places are not tried.
    if (const char* set = std::getenv("TANDREL_GUARDIAN"); set != nullptr && *set != '\0')
        return ::access(set, X_OK) == 0 ? std::optional<std::string>(set) : std::nullopt;
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return std::nullopt;
    // For /usr/bin/app this tries /usr/bin/tandrel-guardian, then
    // /usr/libexec/tandrel/tandrel-guardian once the ".." is folded away.
    for (const std::filesystem::path& candidate :
         {self.parent_path() / name, self.parent_path() / installed}) {
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate.lexically_normal().string();
    }
    return std::nullopt;
}

std::vector<std::string> arguments(const std::string& executable,
                                   const std::vector<std::string>& arguments,
                                   StopSchedule schedule) {
    // The helper's own option and its value must precede the executable; everything after that
    // belongs to the tool.
    std::vector<std::string> all{GuardianProtocol::graceOption,
                                 std::to_string(schedule.grace.count()), executable};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return all;
}

std::optional<Start> readStart(int control) {
    using Clock = std::chrono::steady_clock;
    std::string line;
    // One deadline covers all reads, so a reply arriving in small pieces cannot extend the wait.
    const Clock::time_point giveUpAt = Clock::now() + startLimit;
    // The size bound ends the loop when no newline comes. Bytes read past the newline are consumed
    // and lost to later readers.
    while (line.find('\n') == std::string::npos && line.size() < 64) {
        pollfd fd{control, POLLIN, 0};
        const int ready =
            poll(&fd, 1, ProcessSpawn::pollTimeoutMilliseconds(Clock::now(), giveUpAt));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return std::nullopt;
        char buffer[64];
        const ssize_t count = ::read(control, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return std::nullopt;
        line.append(buffer, static_cast<std::size_t>(count));
    }
    Start start;
    long value = 0;
    // Matches the word followed by a positive number, so a process id or error of zero or less is
    // rejected.
    const auto reads = [&](const char* word) {
        return std::sscanf(line.c_str(), (std::string(word) + " %ld").c_str(), &value) == 1 &&
               value > 0;
    };
    // Just one field is set; the other keeps its default, which tells the caller which case it
    // has.
    if (reads(GuardianProtocol::startedWord))
        start.tool = static_cast<pid_t>(value);
    else if (reads(GuardianProtocol::failedWord))
        start.error = static_cast<int>(value);
    else
        return std::nullopt;
    return start;
}

} // namespace tandrel::Guardian
