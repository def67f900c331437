#include "app/host/ProcessRunner.h"

#include "app/host/Files.h"
#include "app/host/Guardian.h"
#include "app/host/PairingDiagnostics.h"
#include "app/host/ProcessHardening.h"
#include "app/host/ProcessSpawn.h"
#include "app/host/ProcessTable.h"
#include "kit/UnicodeText.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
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

// Exit checks when the kernel offers no process descriptor to wait on, and of a stopped group.
constexpr std::chrono::milliseconds exitPollInterval{20};
// How long a stopped group may linger after SIGKILL before the run gives up waiting for it.
constexpr std::chrono::seconds groupGrace{1};

using Files::FileDescriptor;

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

std::optional<Clock::time_point> earliest(std::optional<Clock::time_point> a,
                                          std::optional<Clock::time_point> b) {
    if (!a)
        return b;
    if (!b)
        return a;
    return std::min(*a, *b);
}

// One run, from launch to result. Only this object's thread reaps the child, so its process
// id cannot be reused while it is signalled here.
class ChildRun {
public:
    ChildRun(const std::string& executable, const std::vector<std::string>& arguments,
             const ProcessOptions& options)
        : executable_(executable), arguments_(arguments), options_(options),
          command_(options.logName), id_(PairingDiagnostics::newAttemptID()) {}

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
        std::stop_callback onStop(options_.stop, [this] {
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
        if (!command_.empty())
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

    // The child's standard streams: input only when it is fed.
    struct Pipes {
        std::optional<ProcessSpawn::Pipe> input;
        ProcessSpawn::Pipe output;
        ProcessSpawn::Pipe error;
    };

    // Nothing, or why the child did not start: its pipes, its guardian, the spawn, the
    // guardian's word that the tool started, and the ends this side keeps.
    std::optional<std::string> launch(bool withInput) {
        std::optional<Pipes> pipes = makePipes(withInput);
        if (!pipes)
            return errorText(errno);
        FileDescriptor guardianEnd;
        std::optional<std::string> guardian = openGuardian(guardianEnd);
        if (!guardian && options_.requireGuardian)
            return Guardian::missingText;
        if (std::optional<std::string> error = spawn(*pipes, guardian, guardianEnd))
            return error;
        if (guardian) {
            guardianEnd.reset();
            if (std::optional<std::string> error = awaitGuardian())
                return error;
        }
        keepEnds(*pipes);
        return std::nullopt;
    }

    static std::optional<Pipes> makePipes(bool withInput) {
        std::optional<ProcessSpawn::Pipe> input;
        if (withInput && !(input = ProcessSpawn::makePipe()))
            return std::nullopt;
        std::optional<ProcessSpawn::Pipe> output = ProcessSpawn::makePipe();
        std::optional<ProcessSpawn::Pipe> error = output ? ProcessSpawn::makePipe() : std::nullopt;
        if (!error)
            return std::nullopt;
        return Pipes{std::move(input), std::move(*output), std::move(*error)};
    }

    // The guardian's program, with the control socket's two ends (this side's in `control_`);
    // none when it cannot be found or the socket cannot be made.
    std::optional<std::string> openGuardian(FileDescriptor& guardianEnd) {
        std::optional<std::string> guardian = Guardian::program();
        int ends[2];
        if (guardian && socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0) {
            control_ = FileDescriptor(ends[0]);
            guardianEnd = FileDescriptor(ends[1]);
            return guardian;
        }
        note("PR-06", command_ + " has no guardian: " + std::string(Guardian::name) +
                          " was not found or cannot be run");
        return std::nullopt;
    }

    // This process's environment with the run's mark, which every descendant inherits.
    std::vector<char*> markedEnvironment(const std::string& markVariable) const {
        std::vector<char*> environment;
        const std::size_t nameLength = std::strlen(runMark);
        for (char** entry = environ; *entry != nullptr; ++entry)
            if (std::strncmp(*entry, runMark, nameLength) != 0 || (*entry)[nameLength] != '=')
                environment.push_back(*entry);
        environment.push_back(const_cast<char*>(markVariable.c_str()));
        environment.push_back(nullptr);
        return environment;
    }

    // Starts the guardian (or the tool itself without one) in a group of its own.
    std::optional<std::string> spawn(const Pipes& pipes, const std::optional<std::string>& guardian,
                                     const FileDescriptor& guardianEnd) {
        ProcessSpawn::Actions actions;
        if (pipes.input)
            posix_spawn_file_actions_adddup2(actions.get(), pipes.input->readEnd.get(),
                                             STDIN_FILENO);
        else
            posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(actions.get(), pipes.output.writeEnd.get(), STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(actions.get(), pipes.error.writeEnd.get(), STDERR_FILENO);
        if (guardian)
            posix_spawn_file_actions_adddup2(actions.get(), guardianEnd.get(),
                                             Guardian::controlDescriptor);
        ProcessSpawn::Attributes attributes(0);
        const std::vector<std::string> guardedArguments =
            guardian ? Guardian::arguments(executable_, arguments_, options_.stopSchedule)
                     : std::vector<std::string>();
        const std::string& program = guardian ? *guardian : executable_;
        std::vector<char*> argv =
            ProcessSpawn::argumentVector(program, guardian ? guardedArguments : arguments_);
        mark_ = std::to_string(::getpid()) + "-" + id_;
        const std::string markVariable = std::string(runMark) + "=" + mark_;
        std::vector<char*> environment = markedEnvironment(markVariable);

        started_ = Clock::now();
        int spawnError = 0;
        {
            const ProcessHardening::ChildLimits limits;
            spawnError = posix_spawn(&pid_, program.c_str(), actions.get(), attributes.get(),
                                     argv.data(), environment.data());
        }
        if (spawnError != 0) {
            control_.reset();
            if (guardian) {
                note("PR-06", command_ + " has no guardian: " + std::string(Guardian::name) +
                                  " could not be started");
                if (options_.requireGuardian)
                    return Guardian::missingText;
            }
            return errorText(spawnError);
        }
        group_ = pid_;
        return std::nullopt;
    }

    // The guardian's first line: the tool's process group, or why it did not start.
    std::optional<std::string> awaitGuardian() {
        const std::optional<Guardian::Start> start = Guardian::readStart(control_.get());
        if (!start || start->error != 0) {
            kill(pid_, SIGKILL);
            ProcessSpawn::reap(pid_);
            control_.reset();
            if (!start) {
                note("PR-06", command_ + " has no guardian: " + std::string(Guardian::name) +
                                  " did not start the tool");
                return Guardian::missingText;
            }
            return errorText(start->error);
        }
        group_ = start->tool;
        guarded_ = true;
        return std::nullopt;
    }

    // Only the child holds the other ends now, so end of file arrives when it (and any heir)
    // exits.
    void keepEnds(Pipes& pipes) {
        pipes.output.writeEnd.reset();
        pipes.error.writeEnd.reset();
        if (pipes.input) {
            pipes.input->readEnd.reset();
            inputEnd_ = std::move(pipes.input->writeEnd);
            ProcessSpawn::setNonBlocking(inputEnd_.get());
        }
        outputEnd_ = std::move(pipes.output.readEnd);
        errorEnd_ = std::move(pipes.error.readEnd);
        ProcessSpawn::setNonBlocking(outputEnd_.get());
        ProcessSpawn::setNonBlocking(errorEnd_.get());
        // Readable once the child has ended; absent on kernels before 5.3, where exits are
        // polled.
        processHandle_ = FileDescriptor(static_cast<int>(syscall(SYS_pidfd_open, pid_, 0)));
        deadline_ = started_ + timeoutDuration(options_.timeout);
    }

    // Polite stop now, forceful stop later, both to the whole group; a guardian ends every
    // descendant, in the group or not.
    void askToStop() {
        stopSent_ = true;
        // A guardian that is gone raises no SIGPIPE here.
        if (control_.isOpen()) {
            [[maybe_unused]] const ssize_t sent =
                ::send(control_.get(), GuardianProtocol::stopLine,
                       sizeof GuardianProtocol::stopLine - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        }
        kill(-group_, SIGTERM);
        killAt_ = earliest(killAt_, Clock::now() + options_.stopSchedule.grace);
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
        if (control_.isOpen() && !exited_ && giveUpAt_ &&
            Clock::now() >= *giveUpAt_ + options_.stopSchedule.grace)
            kill(pid_, SIGKILL);
    }

    // The child has been reaped and, when it was stopped, nothing of its group runs any more
    // (or the group outlived every bound). A guardian exits only once every descendant is
    // gone; without one, a normal exit leaves the child's heirs alone.
    bool finished() {
        applyStops();
        if (!exited_)
            return false;
        if (guardianLost_ && !swept_) {
            swept_ = true;
            note("PR-07", command_ + " guardian ended unexpectedly; ending what the tool started");
            leftRunning_ = !endLeftBehind();
        }
        if (guarded_ || !stopSent_ || !ProcessSpawn::groupAlive(group_))
            return true;
        return giveUpAt_ && Clock::now() >= *giveUpAt_;
    }

    void report(ProcessStream stream, const std::string& bytes, std::size_t from) {
        if (onOutput_ && bytes.size() > from)
            onOutput_(stream, std::string_view(bytes).substr(from));
    }

    void readFrom(FileDescriptor& end, std::string& into, ProcessStream stream) {
        const std::size_t before = into.size();
        const Drained drained = drain(end.get(), into, options_.outputLimit);
        if (drained != Drained::open)
            end.reset();
        if (drained != Drained::overLimit) {
            report(stream, into, before);
            return;
        }
        // The output cannot be read whole, so the run's result cannot be used: the child is
        // stopped rather than waited for, and a writer that goes on meets a closed pipe.
        note("PR-05", command_ + " output passed " + std::to_string(options_.outputLimit) +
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

        const int ready = poll(fds.data(), fds.size(),
                               ProcessSpawn::pollTimeoutMilliseconds(Clock::now(), wakeAt));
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

    // Once a guardian has died, the tool's group and every process that carries this run's
    // mark, with all their descendants, are killed at once (a writer told to end politely may
    // still write), until none is left or the stop schedule's bounds have passed. False when
    // something still runs.
    bool endLeftBehind() {
        const Clock::time_point giveUpAt = Clock::now() + options_.stopSchedule.grace + groupGrace;
        for (;;) {
            const std::vector<ProcessTable::Entry> table = ProcessTable::ofThisUser();
            std::vector<pid_t> doomed;
            for (const ProcessTable::Entry& entry : table)
                if (entry.group == group_ || entry.variable(runMark) == mark_)
                    doomed.push_back(entry.pid);
            for (std::size_t next = 0; next < doomed.size(); ++next)
                for (const ProcessTable::Entry& entry : table)
                    if (entry.parent == doomed[next] &&
                        std::find(doomed.begin(), doomed.end(), entry.pid) == doomed.end())
                        doomed.push_back(entry.pid);
            if (doomed.empty())
                return true;
            if (Clock::now() >= giveUpAt)
                return false;
            for (const pid_t pid : doomed)
                kill(pid, SIGKILL);
            std::this_thread::sleep_for(exitPollInterval);
        }
    }

    void reapIfEnded() {
        int status = 0;
        const pid_t reaped = waitpid(pid_, &status, WNOHANG);
        if (reaped == pid_)
            waitStatus_ = status;
        // A guardian never ends by a signal of its own accord.
        if (reaped == pid_ && guarded_ && WIFSIGNALED(status))
            guardianLost_ = true;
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
        result.exitCode = waitStatus_ ? ProcessSpawn::exitStatus(*waitStatus_) : -1;
        result.stdout = quotrix::UnicodeText::isValidUTF8(outputBytes_) ? std::move(outputBytes_)
                                                                        : std::string();
        result.stderr =
            quotrix::UnicodeText::isValidUTF8(errorBytes_) ? std::move(errorBytes_) : std::string();
        result.timedOut = timedOut_;
        result.guardianLost = guardianLost_;
        result.leftRunning = leftRunning_;
        note("PR-02", command_ + " process exited status " + std::to_string(result.exitCode) +
                          ", timedOut " + (timedOut_ ? "true" : "false"));
        return result;
    }

    const std::string& executable_;
    const std::vector<std::string>& arguments_;
    const ProcessOptions& options_;
    // The name diagnostic lines give the command; none are written without one.
    const std::string& command_;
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
    bool guardianLost_ = false;
    bool swept_ = false;
    bool leftRunning_ = false;
    // The value of `runMark` in the environment of everything this run starts.
    std::string mark_;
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
                                       const ProcessConversation& conversation,
                                       const ProcessOptions& options) const {
    ProcessResult result = run(executable, arguments, std::nullopt, options);
    if (conversation.onOutput) {
        conversation.onOutput(ProcessStream::standardOutput, result.stdout);
        conversation.onOutput(ProcessStream::standardError, result.stderr);
    }
    if (conversation.input)
        conversation.input->close();
    return result;
}

ProcessResult NamedProcessRunner::run(const std::string& executable,
                                      const std::vector<std::string>& arguments,
                                      const std::optional<std::string>& standardInput,
                                      const ProcessOptions& options) const {
    return runner_->run(executable, arguments, standardInput, named(options));
}

ProcessResult NamedProcessRunner::converse(const std::string& executable,
                                           const std::vector<std::string>& arguments,
                                           const ProcessConversation& conversation,
                                           const ProcessOptions& options) const {
    return runner_->converse(executable, arguments, conversation, named(options));
}

ProcessOptions NamedProcessRunner::named(ProcessOptions options) const {
    options.logName = logName_;
    return options;
}

ProcessResult SystemProcessRunner::run(const std::string& executable,
                                       const std::vector<std::string>& arguments,
                                       const std::optional<std::string>& standardInput,
                                       const ProcessOptions& options) const {
    return ChildRun(executable, arguments, options).run(standardInput, nullptr);
}

ProcessResult SystemProcessRunner::converse(const std::string& executable,
                                            const std::vector<std::string>& arguments,
                                            const ProcessConversation& conversation,
                                            const ProcessOptions& options) const {
    return ChildRun(executable, arguments, options).run(std::nullopt, &conversation);
}

} // namespace tandrel
