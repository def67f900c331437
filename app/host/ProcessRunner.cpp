#include "app/host/ProcessRunner.h"

#include "app/host/Files.h"
#include "app/host/PairingDiagnostics.h"
#include "app/host/ProcessHardening.h"
#include "kit/UnicodeText.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <sys/eventfd.h>
#include <sys/socket.h>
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
// Exit checks when the kernel offers no process descriptor to wait on, and of a stopped group.
constexpr std::chrono::milliseconds exitPollInterval{20};
// How long a stopped group may linger after SIGKILL before the run gives up waiting for it.
constexpr std::chrono::seconds groupGrace{1};

// How long a guardian may take to say whether the tool started.
constexpr std::chrono::seconds guardianStartLimit{10};
// The guardian's file name, and where an installed one lives relative to the bin folder.
constexpr const char* guardianName = "tandrel-guardian";
constexpr const char* installedGuardian = "../libexec/tandrel/tandrel-guardian";
// The descriptor on which the guardian finds its control socket.
constexpr int guardianControl = 3;
// What a run that needs a guardian says when none could be started.
constexpr const char* noGuardianText =
    "Tandrel's guardian program (tandrel-guardian) could not be started, so the tool was not "
    "run: without it, what the tool starts could outlive Tandrel. Reinstall Tandrel.";

using Files::FileDescriptor;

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

// Overwrites bytes that may be secret before they are released.
void wipe(std::string& bytes) {
    explicit_bzero(bytes.data(), bytes.size());
    bytes.clear();
}

enum class Drained {
    open,     // everything available now was read; more may come
    ended,    // the writer has closed its end (or reading failed)
    overLimit // `into` would pass the limit: it is wiped and the rest left unread
};

// Reads everything available now into `into`, at most `limit` bytes in all.
Drained drain(int fd, std::string& into, std::size_t limit) {
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count > 0) {
            const auto size = static_cast<std::size_t>(count);
            if (size > limit - std::min(limit, into.size())) {
                explicit_bzero(buffer, size);
                wipe(into);
                return Drained::overLimit;
            }
            into.append(buffer, size);
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return Drained::open;
        return Drained::ended;
    }
}

// Writes what the pipe takes now and wipes what was written; false once the reader is gone.
bool feed(int fd, std::string& pending) {
    std::size_t offset = 0;
    bool readerThere = true;
    while (offset < pending.size()) {
        const ssize_t count = ::write(fd, pending.data() + offset, pending.size() - offset);
        if (count > 0) {
            offset += static_cast<std::size_t>(count);
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        readerThere = count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        break;
    }
    explicit_bzero(pending.data(), offset);
    pending.erase(0, offset);
    return readerThere;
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
    // process has set up for itself, in process group `group` (0: a new group it leads).
    explicit SpawnAttributes(pid_t group) {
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

void reap(pid_t pid) {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// The guardian program: $TANDREL_GUARDIAN when set, else the one beside this executable (the
// build tree), else the installed one; none when no candidate can be run.
std::optional<std::string> guardianProgram() {
    if (const char* set = std::getenv("TANDREL_GUARDIAN"); set != nullptr && *set != '\0')
        return ::access(set, X_OK) == 0 ? std::optional<std::string>(set) : std::nullopt;
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return std::nullopt;
    for (const std::filesystem::path& candidate :
         {self.parent_path() / guardianName, self.parent_path() / installedGuardian}) {
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate.lexically_normal().string();
    }
    return std::nullopt;
}

// The guardian's first line: the tool's process id, or the error that kept it from starting;
// none when the guardian said nothing sensible in time.
struct GuardianStart {
    pid_t tool = -1;
    int error = 0;
};
std::optional<GuardianStart> readGuardianStart(int control) {
    std::string line;
    const Clock::time_point giveUpAt = Clock::now() + guardianStartLimit;
    while (line.find('\n') == std::string::npos && line.size() < 64) {
        pollfd fd{control, POLLIN, 0};
        const int ready = poll(&fd, 1, pollTimeoutMilliseconds(Clock::now(), giveUpAt));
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
    GuardianStart start;
    long value = 0;
    if (std::sscanf(line.c_str(), "started %ld", &value) == 1 && value > 0)
        start.tool = static_cast<pid_t>(value);
    else if (std::sscanf(line.c_str(), "failed %ld", &value) == 1 && value > 0)
        start.error = static_cast<int>(value);
    else
        return std::nullopt;
    return start;
}

// True while the group has a member that is not a zombie; orphaned zombies wait for whoever
// adopted them and hold nothing of the run.
bool groupAlive(pid_t group) {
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

// One run, from launch to result. Only this object's thread reaps the child, so its process
// id cannot be reused while it is signalled here.
class ChildRun {
public:
    ChildRun(const std::string& executable, const std::vector<std::string>& arguments,
             double timeout, std::size_t outputLimit, std::stop_token stop, bool requireGuardian)
        : executable_(executable), arguments_(arguments), timeout_(timeout),
          outputLimit_(outputLimit), stop_(std::move(stop)), requireGuardian_(requireGuardian),
          command_(lastPathComponent(executable)), watched_(isWatchedCommand(command_)),
          id_(PairingDiagnostics::newAttemptID()) {}

    ProcessResult run(const std::optional<std::string>& standardInput,
                      const ProcessConversation* conversation) {
        note("PR-01", command_ + " process starting");
        if (conversation != nullptr) {
            onOutput_ = conversation->onOutput;
            input_ = conversation->input;
        }
        if (standardInput)
            pending_ = *standardInput;
        // Runs at once when the task is cancelled already; destroyed before `wake_` closes.
        wake_ = FileDescriptor(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        if (!wake_.isOpen())
            return launchFailed(errno);
        std::stop_callback onStop(stop_, [this] {
            stopRequested_.store(true);
            note("PR-04", command_ + " cancellation requested");
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t ignored = ::write(wake_.get(), &one, sizeof one);
        });
        const bool keepInputOpen = input_ != nullptr;
        std::optional<SigpipeGuard> sigpipeGuard;
        if (standardInput || keepInputOpen)
            sigpipeGuard.emplace();
        if (std::optional<std::string> error = launch(standardInput.has_value() || keepInputOpen))
            return launchFailed(*error);
        if (inputEnd_.isOpen() && pending_.empty() && !keepInputOpen)
            inputEnd_.reset();
        while (!finished())
            waitAndHandle(keepInputOpen);
        return finish();
    }

private:
    void note(std::string_view code, const std::string& message) const {
        if (watched_)
            PairingDiagnostics::log(id_, code, message);
    }

    ProcessResult launchFailed(int error) {
        return launchFailed(std::system_category().message(error));
    }

    ProcessResult launchFailed(const std::string& description) {
        wipe(pending_);
        if (input_)
            input_->close();
        note("PR-03", command_ + " process launch failed");
        return ProcessResult{-1, "", description, false};
    }

    static std::string errorText(int error) { return std::system_category().message(error); }

    // Nothing, or why the child did not start.
    std::optional<std::string> launch(bool withInput) {
        std::optional<Pipe> input;
        if (withInput) {
            input = makePipe();
            if (!input)
                return errorText(errno);
        }
        std::optional<Pipe> output = makePipe();
        if (!output)
            return errorText(errno);
        std::optional<Pipe> error = makePipe();
        if (!error)
            return errorText(errno);
        std::optional<std::string> guardian = guardianProgram();
        FileDescriptor guardianEnd;
        int ends[2];
        if (guardian && socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0) {
            control_ = FileDescriptor(ends[0]);
            guardianEnd = FileDescriptor(ends[1]);
        } else {
            guardian.reset();
        }
        if (!guardian) {
            note("PR-06", command_ + " has no guardian: " + std::string(guardianName) +
                              " was not found or cannot be run");
            if (requireGuardian_)
                return noGuardianText;
        }

        SpawnActions actions;
        if (input)
            posix_spawn_file_actions_adddup2(actions.get(), input->readEnd.get(), STDIN_FILENO);
        else
            posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(actions.get(), output->writeEnd.get(), STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(actions.get(), error->writeEnd.get(), STDERR_FILENO);
        if (guardian)
            posix_spawn_file_actions_adddup2(actions.get(), guardianEnd.get(), guardianControl);
        // The guardian, or the child itself without one, leads a group of its own.
        SpawnAttributes attributes(0);
        std::vector<std::string> guardedArguments;
        if (guardian) {
            guardedArguments.push_back(executable_);
            guardedArguments.insert(guardedArguments.end(), arguments_.begin(), arguments_.end());
        }
        const std::string& program = guardian ? *guardian : executable_;
        std::vector<char*> argv = argumentVector(program, guardian ? guardedArguments : arguments_);

        started_ = Clock::now();
        int spawnError = 0;
        {
            const ProcessHardening::ChildLimits limits;
            spawnError = posix_spawn(&pid_, program.c_str(), actions.get(), attributes.get(),
                                     argv.data(), environ);
        }
        if (spawnError != 0) {
            control_.reset();
            if (guardian) {
                note("PR-06", command_ + " has no guardian: " + std::string(guardianName) +
                                  " could not be started");
                if (requireGuardian_)
                    return noGuardianText;
            }
            return errorText(spawnError);
        }
        group_ = pid_;
        if (guardian) {
            guardianEnd.reset();
            const std::optional<GuardianStart> start = readGuardianStart(control_.get());
            if (!start || start->error != 0) {
                kill(pid_, SIGKILL);
                reap(pid_);
                control_.reset();
                if (!start) {
                    note("PR-06", command_ + " has no guardian: " + std::string(guardianName) +
                                      " did not start the tool");
                    return noGuardianText;
                }
                return errorText(start->error);
            }
            group_ = start->tool;
            guarded_ = true;
        }

        // Only the child holds these ends now, so end of file arrives when it (and any heir)
        // exits.
        output->writeEnd.reset();
        error->writeEnd.reset();
        if (input) {
            input->readEnd.reset();
            inputEnd_ = std::move(input->writeEnd);
            setNonBlocking(inputEnd_.get());
        }
        outputEnd_ = std::move(output->readEnd);
        errorEnd_ = std::move(error->readEnd);
        setNonBlocking(outputEnd_.get());
        setNonBlocking(errorEnd_.get());
        // Readable once the child has ended; absent on kernels before 5.3, where exits are
        // polled.
        processHandle_ = FileDescriptor(static_cast<int>(syscall(SYS_pidfd_open, pid_, 0)));
        deadline_ = started_ + timeoutDuration(timeout_);
        return std::nullopt;
    }

    // Polite stop now, forceful stop later, both to the whole group; a guardian ends every
    // descendant, in the group or not.
    void askToStop() {
        stopSent_ = true;
        // A guardian that is gone raises no SIGPIPE here.
        if (control_.isOpen()) {
            [[maybe_unused]] const ssize_t sent =
                ::send(control_.get(), "stop\n", 5, MSG_NOSIGNAL | MSG_DONTWAIT);
        }
        kill(-group_, SIGTERM);
        killAt_ = earliest(killAt_, Clock::now() + killDelay);
    }

    void applyStops() {
        const Clock::time_point now = Clock::now();
        if (!stopHandled_ && stopRequested_.load()) {
            stopHandled_ = true;
            askToStop();
        }
        if (deadline_ && now >= *deadline_) {
            deadline_.reset();
            timedOut_ = true;
            askToStop();
        }
        if (killAt_ && Clock::now() >= *killAt_) {
            killAt_.reset();
            kill(-group_, SIGKILL);
            giveUpAt_ = Clock::now() + groupGrace;
        }
        // A guardian that outlives its own grace is ended itself.
        if (control_.isOpen() && !exited_ && giveUpAt_ && Clock::now() >= *giveUpAt_ + killDelay)
            kill(pid_, SIGKILL);
    }

    // The child has been reaped and, when it was stopped, nothing of its group runs any more
    // (or the group outlived every bound). A guardian exits only once every descendant is
    // gone; without one, a normal exit leaves the child's heirs alone.
    bool finished() {
        applyStops();
        if (!exited_)
            return false;
        if (guarded_ || !stopSent_ || !groupAlive(group_))
            return true;
        return giveUpAt_ && Clock::now() >= *giveUpAt_;
    }

    void report(ProcessStream stream, const std::string& bytes, std::size_t from) {
        if (onOutput_ && bytes.size() > from)
            onOutput_(stream, std::string_view(bytes).substr(from));
    }

    void readFrom(FileDescriptor& end, std::string& into, ProcessStream stream) {
        const std::size_t before = into.size();
        const Drained drained = drain(end.get(), into, outputLimit_);
        if (drained != Drained::open)
            end.reset();
        if (drained != Drained::overLimit) {
            report(stream, into, before);
            return;
        }
        // The output cannot be read whole, so the run's result cannot be used: the child is
        // stopped rather than waited for, and a writer that goes on meets a closed pipe.
        note("PR-05", command_ + " output passed " + std::to_string(outputLimit_) +
                          " bytes; the rest was discarded");
        if (!exited_ && !stopSent_)
            askToStop();
    }

    void waitAndHandle(bool keepInputOpen) {
        std::vector<pollfd> fds;
        fds.push_back({wake_.get(), POLLIN, 0});
        if (outputEnd_.isOpen())
            fds.push_back({outputEnd_.get(), POLLIN, 0});
        if (errorEnd_.isOpen())
            fds.push_back({errorEnd_.get(), POLLIN, 0});
        if (inputEnd_.isOpen() && !pending_.empty())
            fds.push_back({inputEnd_.get(), POLLOUT, 0});
        if (input_ && inputEnd_.isOpen())
            fds.push_back({input_->readyDescriptor(), POLLIN, 0});
        if (processHandle_.isOpen() && !exited_)
            fds.push_back({processHandle_.get(), POLLIN, 0});
        std::optional<Clock::time_point> wakeAt = earliest(deadline_, killAt_);
        if (exited_ || !processHandle_.isOpen())
            wakeAt = earliest(wakeAt, Clock::now() + exitPollInterval);

        const int ready =
            poll(fds.data(), fds.size(), pollTimeoutMilliseconds(Clock::now(), wakeAt));
        if (ready < 0 && errno != EINTR)
            std::this_thread::sleep_for(exitPollInterval); // out of memory; retry calmly
        for (const pollfd& entry : fds) {
            if (ready <= 0 || entry.revents == 0)
                continue;
            if (entry.fd == wake_.get()) {
                std::uint64_t count = 0;
                [[maybe_unused]] const ssize_t ignored = ::read(wake_.get(), &count, sizeof count);
            } else if (entry.fd == outputEnd_.get()) {
                readFrom(outputEnd_, outputBytes_, ProcessStream::standardOutput);
            } else if (entry.fd == errorEnd_.get()) {
                readFrom(errorEnd_, errorBytes_, ProcessStream::standardError);
            } else if (input_ && entry.fd == input_->readyDescriptor()) {
                std::string sent = input_->take();
                pending_ += sent;
                wipe(sent);
            } else if (entry.fd == inputEnd_.get()) {
                if ((entry.revents & (POLLERR | POLLHUP)) != 0 ||
                    !feed(inputEnd_.get(), pending_)) {
                    inputEnd_.reset();
                    wipe(pending_);
                } else if (pending_.empty() && !keepInputOpen) {
                    inputEnd_.reset();
                }
            }
        }
        if (!exited_)
            reapIfEnded();
    }

    void reapIfEnded() {
        int status = 0;
        const pid_t reaped = waitpid(pid_, &status, WNOHANG);
        if (reaped == pid_)
            waitStatus_ = status;
        // ECHILD: reaped behind this runner's back (SIGCHLD ignored); its status is lost.
        exited_ = reaped == pid_ || (reaped < 0 && errno == ECHILD);
        if (!exited_)
            return;
        deadline_.reset();
        control_.reset();
    }

    ProcessResult finish() {
        // What the child wrote before it ended is in the pipes now. A descendant that
        // inherited them may keep them open forever, so take what is there instead of waiting
        // for their end.
        if (outputEnd_.isOpen())
            readFrom(outputEnd_, outputBytes_, ProcessStream::standardOutput);
        if (errorEnd_.isOpen())
            readFrom(errorEnd_, errorBytes_, ProcessStream::standardError);
        wipe(pending_);
        if (input_)
            input_->close();

        ProcessResult result;
        result.exitCode = waitStatus_ ? exitStatus(*waitStatus_) : -1;
        result.stdout = quotrix::UnicodeText::isValidUTF8(outputBytes_) ? std::move(outputBytes_)
                                                                        : std::string();
        result.stderr =
            quotrix::UnicodeText::isValidUTF8(errorBytes_) ? std::move(errorBytes_) : std::string();
        result.timedOut = timedOut_;
        note("PR-02", command_ + " process exited status " + std::to_string(result.exitCode) +
                          ", timedOut " + (timedOut_ ? "true" : "false"));
        return result;
    }

    const std::string& executable_;
    const std::vector<std::string>& arguments_;
    const double timeout_;
    const std::size_t outputLimit_;
    const std::stop_token stop_;
    // The run needs a guardian: without one the child is not started.
    const bool requireGuardian_;
    const std::string command_;
    const bool watched_;
    const std::string id_;

    std::function<void(ProcessStream, std::string_view)> onOutput_;
    std::shared_ptr<ProcessInput> input_;
    // Bytes waiting for the child's standard input.
    std::string pending_;

    FileDescriptor wake_;
    std::atomic<bool> stopRequested_{false};
    // This end of the guardian's control socket, while it runs.
    FileDescriptor control_;
    bool guarded_ = false;
    pid_t pid_ = -1;
    pid_t group_ = -1;
    FileDescriptor inputEnd_;
    FileDescriptor outputEnd_;
    FileDescriptor errorEnd_;
    FileDescriptor processHandle_;
    std::string outputBytes_;
    std::string errorBytes_;

    Clock::time_point started_;
    std::optional<Clock::time_point> deadline_;
    std::optional<Clock::time_point> killAt_;
    std::optional<Clock::time_point> giveUpAt_;
    bool timedOut_ = false;
    bool stopHandled_ = false;
    bool stopSent_ = false;
    // Empty until the child is reaped; stays empty if something else reaped it first.
    std::optional<int> waitStatus_;
    bool exited_ = false;
};

} // namespace

ProcessInput::ProcessInput() : ready_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

ProcessInput::~ProcessInput() {
    wipe(pending_);
    if (ready_ >= 0)
        ::close(ready_);
}

void ProcessInput::send(std::string bytes) {
    {
        std::lock_guard lock(mutex_);
        if (!closed_)
            pending_ += bytes;
    }
    wipe(bytes);
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(ready_, &one, sizeof one);
}

std::string ProcessInput::take() {
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t ignored = ::read(ready_, &count, sizeof count);
    std::lock_guard lock(mutex_);
    return std::exchange(pending_, std::string());
}

void ProcessInput::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    wipe(pending_);
}

ProcessResult ProcessRunning::converse(const std::string& executable,
                                       const std::vector<std::string>& arguments,
                                       const ProcessConversation& conversation, double timeout,
                                       std::stop_token stop) const {
    ProcessResult result = run(executable, arguments, std::nullopt, timeout, std::move(stop),
                               conversation.outputLimit);
    if (conversation.onOutput) {
        conversation.onOutput(ProcessStream::standardOutput, result.stdout);
        conversation.onOutput(ProcessStream::standardError, result.stderr);
    }
    if (conversation.input)
        conversation.input->close();
    return result;
}

ProcessResult SystemProcessRunner::run(const std::string& executable,
                                       const std::vector<std::string>& arguments,
                                       const std::optional<std::string>& standardInput,
                                       double timeout, std::stop_token stop,
                                       std::size_t outputLimit) const {
    return ChildRun(executable, arguments, timeout, outputLimit, std::move(stop), false)
        .run(standardInput, nullptr);
}

ProcessResult SystemProcessRunner::converse(const std::string& executable,
                                            const std::vector<std::string>& arguments,
                                            const ProcessConversation& conversation, double timeout,
                                            std::stop_token stop) const {
    return ChildRun(executable, arguments, timeout, conversation.outputLimit, std::move(stop), true)
        .run(std::nullopt, &conversation);
}

} // namespace tandrel
