/*
 * Supplies the low-level pieces for spawning a child with posix_spawn and seeing it end: pipes,
 * spawn attributes, an argv array, wait-status decoding, a poll time-out and a check for survivors
 * in a process group. Nothing is shared between calls. The group given to the spawn attributes is
 * what the survivor check later looks for.
 */
#include "app/host/ProcessSpawn.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace tandrel::ProcessSpawn {

std::optional<Pipe> makePipe() {
    int fds[2];
    // Close-on-exec is set atomically, so a child spawned meanwhile by another thread can't
    // inherit an end and hold back end-of-file.
    if (pipe2(fds, O_CLOEXEC) != 0)
        return std::nullopt;
    return Pipe{Files::FileDescriptor(fds[0]), Files::FileDescriptor(fds[1])};
}

void setNonBlocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Blocked and ignored signals survive exec, so both are reset; otherwise the child could start
// deaf to SIGTERM. Group 0 makes the child leader of a new group.
Attributes::Attributes(pid_t group) {
    posix_spawnattr_init(&attributes_);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes_, &none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&attributes_, &all);
    posix_spawnattr_setpgroup(&attributes_, group);
    posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                               POSIX_SPAWN_SETPGROUP);
}

// The pointers borrow from both parameters, which must outlive the result unchanged.
std::vector<char*> argumentVector(const std::string& executable,
                                  const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 2);
    argv.push_back(const_cast<char*>(executable.c_str()));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    return argv;
}

std::int32_t exitStatus(int waitStatus) {
    // Signal 9 and a plain exit with 9 both give 9.
    if (WIFSIGNALED(waitStatus))
        return WTERMSIG(waitStatus);
    if (WIFEXITED(waitStatus))
        return WEXITSTATUS(waitStatus);
    return -1;
}

void reap(pid_t pid) {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

int pollTimeoutMilliseconds(std::chrono::steady_clock::time_point now,
                            std::optional<std::chrono::steady_clock::time_point> wakeAt) {
    if (!wakeAt)
        return -1;
    if (*wakeAt <= now)
        return 0;
    // Rounded up: 0.4 ms left becomes 1, where 0 would make the caller's poll spin until the
    // deadline.
    const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(*wakeAt - now).count();
    return static_cast<int>(std::min<long long>(milliseconds, INT_MAX));
}

bool groupAlive(pid_t group) {
    // Success is not proof of life, since zombies still count as group members; /proc tells them
    // apart.
    if (kill(-group, 0) != 0 && errno == ESRCH)
        return false;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream file(entry.path() / "stat");
        std::string stat;
        std::getline(file, stat);
        // After the command name's closing parenthesis: state, parent, group.
        const auto close = stat.rfind(')');
        // A process that vanished during the scan leaves an empty line and is skipped.
        if (close == std::string::npos)
            continue;
        std::istringstream fields(stat.substr(close + 1));
        char state = 0;
        long parent = 0;
        long processGroup = 0;
        if (fields >> state >> parent >> processGroup && processGroup == group && state != 'Z')
            return true;
    }
    return false;
}

} // namespace tandrel::ProcessSpawn
