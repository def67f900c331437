#include "app/host/ProcessRunner.h"

#include "app/host/PairingDiagnostics.h"
#include "app/host/ProcessHardening.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace tandrel {

namespace {

using Clock = std::chrono::steady_clock;

// Grace between the polite and the forceful stop.
constexpr std::chrono::seconds killDelay{2};
// Exit checks when the kernel offers no process descriptor to wait on.
constexpr std::chrono::milliseconds exitPollInterval{20};

// An owned file descriptor; -1 when empty.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { reset(); }

    int get() const { return fd_; }
    bool isOpen() const { return fd_ >= 0; }
    void reset() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

struct Pipe {
    FileDescriptor readEnd;
    FileDescriptor writeEnd;
};

// Both ends close on exec, so concurrent runs never leak a pipe into each other's children.
std::optional<Pipe> makePipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return std::nullopt;
    return Pipe{FileDescriptor(fds[0]), FileDescriptor(fds[1])};
}

void setNonBlocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

std::string lastPathComponent(const std::string& path) {
    std::string_view view(path);
    while (view.size() > 1 && view.back() == '/')
        view.remove_suffix(1);
    const auto slash = view.rfind('/');
    return std::string(
        slash == std::string_view::npos || view.size() == 1 ? view : view.substr(slash + 1));
}

bool isWatchedCommand(const std::string& command) {
    return command == "claude" || command == "secret-tool";
}

Clock::duration timeoutDuration(double seconds) {
    if (std::isnan(seconds) || seconds <= 0)
        return Clock::duration::zero();
    // Far beyond any caller's time-out (5 to 300 s); keeps the arithmetic finite.
    constexpr double ceiling = 100.0 * 365 * 24 * 3600;
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(std::min(seconds, ceiling)));
}

// Reads everything available now; false once the writer has closed its end (or on error).
bool drain(int fd, std::string& into) {
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count > 0) {
            into.append(buffer, static_cast<std::size_t>(count));
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        return false;
    }
}

// Writes what the pipe takes now; false once everything is written or the reader is gone.
bool feed(int fd, const std::string& input, std::size_t& offset) {
    while (offset < input.size()) {
        const ssize_t count = ::write(fd, input.data() + offset, input.size() - offset);
        if (count > 0) {
            offset += static_cast<std::size_t>(count);
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        return count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
    return false;
}

// Keeps SIGPIPE from a child that stops reading its input off this thread, and swallows the
// one such a write raises, so that the application's own SIGPIPE handling is untouched.
class SigpipeGuard {
public:
    SigpipeGuard() {
        sigset_t pipeOnly;
        sigemptyset(&pipeOnly);
        sigaddset(&pipeOnly, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        wasPending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous_);
    }
    ~SigpipeGuard() {
        if (!wasPending_) {
            sigset_t pipeOnly;
            sigemptyset(&pipeOnly);
            sigaddset(&pipeOnly, SIGPIPE);
            const timespec zero{0, 0};
            while (sigtimedwait(&pipeOnly, nullptr, &zero) == SIGPIPE) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    SigpipeGuard(const SigpipeGuard&) = delete;
    SigpipeGuard& operator=(const SigpipeGuard&) = delete;

private:
    sigset_t previous_;
    bool wasPending_ = false;
};

class SpawnActions {
public:
    SpawnActions() { posix_spawn_file_actions_init(&actions_); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

class SpawnAttributes {
public:
    // The child starts with no blocked signals and default dispositions, whatever this
    // process has set up for itself.
    SpawnAttributes() {
        posix_spawnattr_init(&attributes_);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attributes_, &none);
        sigset_t all;
        sigfillset(&all);
        posix_spawnattr_setsigdefault(&attributes_, &all);
        posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    posix_spawnattr_t* get() { return &attributes_; }

private:
    posix_spawnattr_t attributes_;
};

std::int32_t exitStatus(int waitStatus) {
    if (WIFSIGNALED(waitStatus))
        return WTERMSIG(waitStatus);
    if (WIFEXITED(waitStatus))
        return WEXITSTATUS(waitStatus);
    return -1;
}

int pollTimeoutMilliseconds(Clock::time_point now, std::optional<Clock::time_point> wakeAt) {
    if (!wakeAt)
        return -1;
    if (*wakeAt <= now)
        return 0;
    const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(*wakeAt - now).count();
    return static_cast<int>(std::min<long long>(milliseconds, INT_MAX));
}

std::optional<Clock::time_point> earliest(std::optional<Clock::time_point> a,
                                          std::optional<Clock::time_point> b) {
    if (!a)
        return b;
    if (!b)
        return a;
    return std::min(*a, *b);
}

} // namespace

bool isValidUTF8(std::string_view bytes) {
    std::size_t i = 0;
    const std::size_t size = bytes.size();
    while (i < size) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0)
                low = 0xA0; // overlong
            if (lead == 0xED)
                high = 0x9F; // surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0)
                low = 0x90; // overlong
            if (lead == 0xF4)
                high = 0x8F; // past U+10FFFF
        } else {
            return false;
        }
        if (size - i < length)
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            const unsigned char min = k == 1 ? low : 0x80;
            const unsigned char max = k == 1 ? high : 0xBF;
            if (next < min || next > max)
                return false;
        }
        i += length;
    }
    return true;
}

ProcessResult SystemProcessRunner::run(const std::string& executable,
                                       const std::vector<std::string>& arguments,
                                       const std::optional<std::string>& standardInput,
                                       double timeout, std::stop_token stop) const {
    const std::string command = lastPathComponent(executable);
    const bool watched = isWatchedCommand(command);
    const std::string id = PairingDiagnostics::newAttemptID();
    auto note = [&](std::string_view code, const std::string& message) {
        if (watched)
            PairingDiagnostics::log(id, code, message);
    };
    const auto launchFailed = [&](int error) {
        note("PR-03", command + " process launch failed");
        return ProcessResult{-1, "", std::system_category().message(error), false};
    };

    note("PR-01", command + " process starting");

    // Wakes the run's wait when the caller's task is cancelled.
    FileDescriptor wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake.isOpen())
        return launchFailed(errno);
    std::atomic<bool> stopRequested{false};
    // Runs at once when the task is cancelled already; destroyed before `wake` closes.
    std::stop_callback onStop(stop, [&] {
        stopRequested.store(true);
        note("PR-04", command + " cancellation requested");
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t ignored = ::write(wake.get(), &one, sizeof one);
    });

    std::optional<Pipe> input;
    if (standardInput) {
        input = makePipe();
        if (!input)
            return launchFailed(errno);
    }
    std::optional<Pipe> output = makePipe();
    if (!output)
        return launchFailed(errno);
    std::optional<Pipe> error = makePipe();
    if (!error)
        return launchFailed(errno);

    SpawnActions actions;
    if (input)
        posix_spawn_file_actions_adddup2(actions.get(), input->readEnd.get(), STDIN_FILENO);
    else
        posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(actions.get(), output->writeEnd.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(actions.get(), error->writeEnd.get(), STDERR_FILENO);
    SpawnAttributes attributes;

    std::vector<char*> argv;
    argv.reserve(arguments.size() + 2);
    argv.push_back(const_cast<char*>(executable.c_str()));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    std::optional<SigpipeGuard> sigpipeGuard;
    if (input)
        sigpipeGuard.emplace();

    const Clock::time_point started = Clock::now();
    pid_t pid = -1;
    int spawnError = 0;
    {
        const ProcessHardening::ChildLimits limits;
        spawnError = posix_spawn(&pid, executable.c_str(), actions.get(), attributes.get(),
                                 argv.data(), environ);
    }
    if (spawnError != 0)
        return launchFailed(spawnError);

    // Only the child holds these ends now, so end of file arrives when it (and any heir) exits.
    output->writeEnd.reset();
    error->writeEnd.reset();
    FileDescriptor inputEnd;
    if (input) {
        input->readEnd.reset();
        inputEnd = std::move(input->writeEnd);
        setNonBlocking(inputEnd.get());
    }
    FileDescriptor outputEnd = std::move(output->readEnd);
    FileDescriptor errorEnd = std::move(error->readEnd);
    setNonBlocking(outputEnd.get());
    setNonBlocking(errorEnd.get());
    // Readable once the child has ended; absent on kernels before 5.3, where exits are polled.
    FileDescriptor processHandle(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));

    std::string outputBytes;
    std::string errorBytes;
    std::size_t inputOffset = 0;
    if (inputEnd.isOpen() && standardInput->empty())
        inputEnd.reset();

    std::optional<Clock::time_point> deadline = started + timeoutDuration(timeout);
    std::optional<Clock::time_point> killAt;
    bool timedOut = false;
    bool stopHandled = false;
    // Empty until the child is reaped; stays empty if something else reaped it first.
    std::optional<int> waitStatus;
    bool exited = false;

    // Polite stop now, forceful stop later; the child is only reaped on this thread, so its
    // process id cannot be reused while it is signalled here.
    const auto askToStop = [&] {
        kill(pid, SIGTERM);
        killAt = earliest(killAt, Clock::now() + killDelay);
    };

    while (!exited) {
        const Clock::time_point now = Clock::now();
        if (!stopHandled && stopRequested.load()) {
            stopHandled = true;
            askToStop();
        }
        if (deadline && now >= *deadline) {
            deadline.reset();
            timedOut = true;
            askToStop();
        }
        if (killAt && Clock::now() >= *killAt) {
            killAt.reset();
            kill(pid, SIGKILL);
        }

        std::vector<pollfd> fds;
        fds.push_back({wake.get(), POLLIN, 0});
        if (outputEnd.isOpen())
            fds.push_back({outputEnd.get(), POLLIN, 0});
        if (errorEnd.isOpen())
            fds.push_back({errorEnd.get(), POLLIN, 0});
        if (inputEnd.isOpen())
            fds.push_back({inputEnd.get(), POLLOUT, 0});
        if (processHandle.isOpen())
            fds.push_back({processHandle.get(), POLLIN, 0});
        std::optional<Clock::time_point> wakeAt = earliest(deadline, killAt);
        if (!processHandle.isOpen())
            wakeAt = earliest(wakeAt, Clock::now() + exitPollInterval);

        const int ready =
            poll(fds.data(), fds.size(), pollTimeoutMilliseconds(Clock::now(), wakeAt));
        if (ready < 0 && errno != EINTR)
            std::this_thread::sleep_for(exitPollInterval); // out of memory; retry calmly
        for (const pollfd& entry : fds) {
            if (ready <= 0 || entry.revents == 0)
                continue;
            if (entry.fd == wake.get()) {
                std::uint64_t count = 0;
                [[maybe_unused]] const ssize_t ignored = ::read(wake.get(), &count, sizeof count);
            } else if (entry.fd == outputEnd.get()) {
                if (!drain(outputEnd.get(), outputBytes))
                    outputEnd.reset();
            } else if (entry.fd == errorEnd.get()) {
                if (!drain(errorEnd.get(), errorBytes))
                    errorEnd.reset();
            } else if (entry.fd == inputEnd.get()) {
                if ((entry.revents & (POLLERR | POLLHUP)) != 0 ||
                    !feed(inputEnd.get(), *standardInput, inputOffset))
                    inputEnd.reset();
            }
        }

        int status = 0;
        const pid_t reaped = waitpid(pid, &status, WNOHANG);
        if (reaped == pid)
            waitStatus = status;
        // ECHILD: reaped behind this runner's back (SIGCHLD ignored); its status is lost.
        exited = reaped == pid || (reaped < 0 && errno == ECHILD);
    }

    // What the child wrote before it ended is in the pipes now. A descendant that inherited
    // them may keep them open forever, so take what is there instead of waiting for their end.
    if (outputEnd.isOpen())
        drain(outputEnd.get(), outputBytes);
    if (errorEnd.isOpen())
        drain(errorEnd.get(), errorBytes);

    ProcessResult result;
    result.exitCode = waitStatus ? exitStatus(*waitStatus) : -1;
    result.stdout = isValidUTF8(outputBytes) ? std::move(outputBytes) : std::string();
    result.stderr = isValidUTF8(errorBytes) ? std::move(errorBytes) : std::string();
    result.timedOut = timedOut;
    note("PR-02", command + " process exited status " + std::to_string(result.exitCode) +
                      ", timedOut " + (timedOut ? "true" : "false"));
    return result;
}

} // namespace tandrel
