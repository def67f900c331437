// tandrel-guardian: runs one tool for Tandrel's process runner and makes sure that nothing the
// tool started outlives its run.
//
// Usage and the control socket's words: GuardianProtocol.h. Standard input, output and error
// are the tool's. The pid it reports is the tool's, which is also its process group. It is the
// child subreaper of everything the tool starts, so descendants that leave the tool's process
// group or session (setsid, double forks, job control) are still its own. When the tool exits,
// when "stop" arrives, when the socket closes (Tandrel ended, however it ended) or when
// SIGTERM arrives, it ends every descendant (SIGTERM, then SIGKILL after the grace, 2 s unless
// the runner names another), reaps them all and exits with the tool's exit status, or the signal
// number that ended the tool. Should the guardian itself be killed, the tool dies with it (a
// parent-death signal), and Tandrel's runner ends the rest of what it started.

#include "app/guardian/GuardianProtocol.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace tandrel;

using GuardianProtocol::controlDescriptor;
using GuardianProtocol::defaultGraceMilliseconds;
using GuardianProtocol::failedToStart;
// A grace longer than this is no stop schedule of the runner's.
constexpr long longestGraceMilliseconds = 10L * 60 * 1000;

long long nowMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void report(const std::string& line) {
    const std::string text = line + "\n";
    [[maybe_unused]] const ssize_t ignored = ::write(controlDescriptor, text.data(), text.size());
}

// The parent of `pid` from /proc; -1 when it is gone or unreadable.
long parentOf(const char* pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%s/stat", pid);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    char buffer[1024];
    const ssize_t count = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    if (count <= 0)
        return -1;
    buffer[count] = '\0';
    // After the command name's closing parenthesis: state, then the parent.
    const char* close = std::strrchr(buffer, ')');
    char state = 0;
    long parent = -1;
    if (close == nullptr || std::sscanf(close + 1, " %c %ld", &state, &parent) != 2)
        return -1;
    return parent;
}

// Every living process whose chain of parents reaches this one.
std::vector<pid_t> descendants() {
    std::vector<std::pair<pid_t, long>> all;
    if (DIR* proc = ::opendir("/proc")) {
        while (const dirent* entry = ::readdir(proc)) {
            char* end = nullptr;
            const long pid = std::strtol(entry->d_name, &end, 10);
            if (pid > 0 && end != nullptr && *end == '\0')
                all.emplace_back(static_cast<pid_t>(pid), parentOf(entry->d_name));
        }
        ::closedir(proc);
    }
    std::vector<pid_t> found{::getpid()};
    for (std::size_t next = 0; next < found.size(); ++next)
        for (const auto& [pid, parent] : all)
            if (parent == found[next])
                found.push_back(pid);
    found.erase(found.begin());
    return found;
}

// Reaps whatever has ended; the tool's wait status once it is among them.
void reapEnded(pid_t tool, int& toolStatus, bool& toolEnded) {
    for (;;) {
        int status = 0;
        const pid_t reaped = ::waitpid(-1, &status, WNOHANG);
        if (reaped <= 0)
            return;
        if (reaped == tool) {
            toolStatus = status;
            toolEnded = true;
        }
    }
}

// Ends every descendant: SIGTERM now, SIGKILL after the grace, until none is left to reap.
void endDescendants(pid_t tool, long graceMilliseconds, int& toolStatus, bool& toolEnded) {
    for (const pid_t pid : descendants())
        ::kill(pid, SIGTERM);
    const long long killAt = nowMilliseconds() + graceMilliseconds;
    for (;;) {
        reapEnded(tool, toolStatus, toolEnded);
        siginfo_t info{};
        if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) < 0 && errno == ECHILD)
            return;
        if (nowMilliseconds() >= killAt)
            for (const pid_t pid : descendants())
                ::kill(pid, SIGKILL);
        const timespec pause{0, 20 * 1000 * 1000};
        ::nanosleep(&pause, nullptr);
    }
}

int exitStatus(int waitStatus) {
    if (WIFSIGNALED(waitStatus))
        return WTERMSIG(waitStatus);
    return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 1;
}

// The grace `text` names; none unless it is a whole number of milliseconds in range.
long parseGrace(const char* text) {
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < 0 || value > longestGraceMilliseconds)
        return -1;
    return value;
}

// Says on the control socket that the tool could not be started, and why.
int failed(int error) {
    report(std::string(GuardianProtocol::failedWord) + " " + std::to_string(error));
    return failedToStart;
}

// SIGCHLD and SIGTERM as a descriptor to poll; the job-control and hang-up signals ignored. The
// runner's SIGTERM to the tool's group does not reach this process, which leads its own.
int watchSignals() {
    for (const int ignored : {SIGINT, SIGHUP, SIGQUIT, SIGPIPE})
        ::signal(ignored, SIG_IGN);
    sigset_t watched;
    sigemptyset(&watched);
    sigaddset(&watched, SIGCHLD);
    sigaddset(&watched, SIGTERM);
    ::sigprocmask(SIG_BLOCK, &watched, nullptr);
    return ::signalfd(-1, &watched, SFD_CLOEXEC | SFD_NONBLOCK);
}

// In the forked child: becomes the tool, in a process group of its own, with the signals as a
// tool expects them; the exec's error goes to `execError`.
[[noreturn]] void becomeTool(pid_t guardian, char** command, int execError) {
    // Should this guardian be killed, the tool goes with it at once; Tandrel ends the rest.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != guardian)
        ::_exit(failedToStart);
    ::setpgid(0, 0);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (const int ignored : {SIGINT, SIGHUP, SIGQUIT, SIGPIPE})
        ::signal(ignored, SIG_DFL);
    ::execv(command[0], command);
    const int error = errno;
    [[maybe_unused]] const ssize_t ignored = ::write(execError, &error, sizeof error);
    ::_exit(failedToStart);
}

// Starts the tool; its pid, or minus the errno of what failed (the exec's among them, which
// comes back through a pipe that a successful exec closes).
pid_t startTool(char** command) {
    int execError[2];
    if (::pipe2(execError, O_CLOEXEC) != 0)
        return -errno;
    const pid_t guardian = ::getpid();
    const pid_t tool = ::fork();
    if (tool < 0)
        return -errno;
    if (tool == 0)
        becomeTool(guardian, command, execError[1]);
    ::setpgid(tool, tool);
    ::close(execError[1]);
    int error = 0;
    ssize_t got = 0;
    while ((got = ::read(execError[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    ::close(execError[0]);
    if (got == static_cast<ssize_t>(sizeof error)) {
        ::waitpid(tool, nullptr, 0);
        return -error;
    }
    return tool;
}

// Waits until the tool ends, "stop" arrives, the socket closes (Tandrel is gone) or SIGTERM
// arrives, reaping what ends meanwhile.
void waitForTheEnd(int signals, pid_t tool, int& toolStatus, bool& toolEnded) {
    for (;;) {
        pollfd fds[2] = {{controlDescriptor, POLLIN, 0}, {signals, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR)
            return;
        bool stop = false;
        if (fds[0].revents != 0) {
            char buffer[64];
            const ssize_t count = ::read(controlDescriptor, buffer, sizeof buffer);
            stop = count <= 0 || std::memchr(buffer, 's', static_cast<std::size_t>(count));
        }
        if (fds[1].revents != 0) {
            signalfd_siginfo info{};
            while (::read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
                stop = stop || info.ssi_signo == SIGTERM;
            reapEnded(tool, toolStatus, toolEnded);
        }
        if (stop || toolEnded)
            return;
    }
}

} // namespace

int main(int argc, char** argv) {
    long graceMilliseconds = defaultGraceMilliseconds;
    if (argc >= 3 && std::strcmp(argv[1], GuardianProtocol::graceOption) == 0) {
        graceMilliseconds = parseGrace(argv[2]);
        argc -= 2;
        argv += 2;
    }
    if (argc < 2 || graceMilliseconds < 0 || ::fcntl(controlDescriptor, F_GETFD) < 0) {
        std::fputs("tandrel-guardian is started by Tandrel, not by hand.\n", stderr);
        return 2;
    }
    ::fcntl(controlDescriptor, F_SETFD, FD_CLOEXEC);
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0)
        return failed(errno);
    const int signals = watchSignals();
    if (signals < 0)
        return failed(errno);
    const pid_t tool = startTool(argv + 1);
    if (tool < 0)
        return failed(-tool);
    report(std::string(GuardianProtocol::startedWord) + " " + std::to_string(tool));
    // From here only the tool and its heirs hold its input and output.
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    for (int fd = 0; fd <= 2; ++fd)
        ::dup2(null, fd);

    int toolStatus = 0;
    bool toolEnded = false;
    waitForTheEnd(signals, tool, toolStatus, toolEnded);
    endDescendants(tool, graceMilliseconds, toolStatus, toolEnded);
    return toolEnded ? exitStatus(toolStatus) : SIGKILL;
}
