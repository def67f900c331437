#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tandrel {

// Outcome of one child-process run; the runner never fails, so every outcome is one of these.
struct ProcessResult {
    // Exit status; the signal number for a child ended by a signal; -1 when launching failed.
    std::int32_t exitCode = 0;
    // Standard output as UTF-8 text; "" when the bytes are not valid UTF-8 or passed the run's
    // output limit.
    std::string stdout;
    // Standard error likewise; when launching failed, the description of the launch error.
    std::string stderr;
    // The time-out fired before the child ended (even if it then exited normally).
    bool timedOut = false;
    // The guardian the child ran under died before it had ended everything the child started;
    // the runner then ended those itself (`exitCode` is the guardian's signal).
    bool guardianLost = false;
    // A process the child started still ran when the runner gave up ending it.
    bool leftRunning = false;

    bool operator==(const ProcessResult&) const = default;
};

enum class ProcessStream { standardOutput, standardError };

// Bytes kept of each output stream of a child: far more than a search path, a status or one
// credential. Past the limit the stream's text is "" and the child is stopped instead of waited
// for.
inline constexpr std::size_t defaultOutputLimit = 1024 * 1024;

// The environment variable that marks every process a run started, so that what a dead guardian
// left behind can still be found.
inline constexpr const char* runMark = "TANDREL_RUN";

// How a child that must end is ended: SIGTERM to all of it, then SIGKILL `grace` later to what
// still runs. The guardian ends the tool's descendants on the same schedule.
struct StopSchedule {
    std::chrono::milliseconds grace{2000};
};

// How one child runs.
struct ProcessOptions {
    // Seconds; NaN and negative values count as 0.
    double timeout = 0;
    // Bytes at most of each output stream.
    std::size_t outputLimit = defaultOutputLimit;
    // Ends the run as a time-out does, without marking it timed out.
    std::stop_token stop = {};
    // Without a guardian the child is not started (see `SystemProcessRunner`).
    bool requireGuardian = false;
    StopSchedule stopSchedule = {};
    // The command's name in the run's diagnostic lines (PR-01 to PR-07); empty writes none.
    std::string logName = {};
};

// Standard input of a child that stays open while it runs: bytes handed to `send` reach the
// child in order, as it takes them. Thread-safe. Bytes may be secret: they are wiped from
// memory once written, and dropped unwritten when the run has ended.
class ProcessInput {
public:
    ProcessInput();
    ~ProcessInput();
    ProcessInput(const ProcessInput&) = delete;
    ProcessInput& operator=(const ProcessInput&) = delete;

    void send(std::string bytes);

    // For the runner: readable while bytes wait; `take` hands them over and clears the signal.
    int readyDescriptor() const { return ready_; }
    std::string take();
    void close();

private:
    std::mutex mutex_;
    std::string pending_;
    bool closed_ = false;
    int ready_ = -1;
};

// A run that talks with its child while it runs.
struct ProcessConversation {
    // Each piece of output as it arrives, on the running thread; the result still holds it all.
    std::function<void(ProcessStream, std::string_view)> onOutput;
    // Standard input stays open for what is sent to it; absent means the null device.
    std::shared_ptr<ProcessInput> input;
};

// Runs a program and waits for it. The child inherits the environment (with `runMark` set to
// a value of this run's own) and working directory and starts in a process group of its own. A
// time-out or a stop ends the whole group on the run's stop schedule, and the run returns once the
// group is gone (bounded); the result is still delivered, exactly once.
class ProcessRunning {
public:
    virtual ~ProcessRunning() = default;

    // Blocking. `executable` is an absolute path; `arguments` reach the program unchanged (no
    // shell); `standardInput` absent means the null device.
    virtual ProcessResult run(const std::string& executable,
                              const std::vector<std::string>& arguments,
                              const std::optional<std::string>& standardInput,
                              const ProcessOptions& options) const = 0;

    // The same with output reported as it arrives and standard input kept open. This default,
    // for runners that cannot stream, reports the whole output at the end and sends nothing.
    virtual ProcessResult converse(const std::string& executable,
                                   const std::vector<std::string>& arguments,
                                   const ProcessConversation& conversation,
                                   const ProcessOptions& options) const;

    ProcessResult run(const std::string& executable, const std::vector<std::string>& arguments,
                      const std::optional<std::string>& standardInput, double timeout,
                      std::stop_token stop, std::size_t outputLimit = defaultOutputLimit) const {
        return run(executable, arguments, standardInput,
                   {.timeout = timeout, .outputLimit = outputLimit, .stop = std::move(stop)});
    }

    // Without standard input, the form most callers use.
    ProcessResult run(const std::string& executable, const std::vector<std::string>& arguments,
                      double timeout, std::stop_token stop,
                      std::size_t outputLimit = defaultOutputLimit) const {
        return run(executable, arguments, std::nullopt, timeout, std::move(stop), outputLimit);
    }

    // A conversation needs a guardian: what a sign-in starts must not outlive Tandrel.
    ProcessResult converse(const std::string& executable, const std::vector<std::string>& arguments,
                           const ProcessConversation& conversation, double timeout,
                           std::stop_token stop) const {
        return converse(executable, arguments, conversation,
                        {.timeout = timeout, .stop = std::move(stop), .requireGuardian = true});
    }
};

// Runs everything through `runner` under the log name `logName`, for a caller whose every run
// is of one tool.
class NamedProcessRunner final : public ProcessRunning {
public:
    using ProcessRunning::converse;
    using ProcessRunning::run;

    NamedProcessRunner(std::shared_ptr<const ProcessRunning> runner, std::string logName)
        : runner_(std::move(runner)), logName_(std::move(logName)) {}

    ProcessResult run(const std::string& executable, const std::vector<std::string>& arguments,
                      const std::optional<std::string>& standardInput,
                      const ProcessOptions& options) const override;
    ProcessResult converse(const std::string& executable, const std::vector<std::string>& arguments,
                           const ProcessConversation& conversation,
                           const ProcessOptions& options) const override;

private:
    ProcessOptions named(ProcessOptions options) const;

    std::shared_ptr<const ProcessRunning> runner_;
    std::string logName_;
};

// The production runner: posix_spawn with pipes, both outputs drained while the child runs.
// Stateless; every run owns its pipes and processes and releases them before returning, and
// the child is always reaped. Beside each child runs a guardian (tandrel-guardian) that leads
// the child's process group and ends the group on the run's stop schedule when this process
// dies however it dies: it notices through the end of a socket only this process holds.
class SystemProcessRunner final : public ProcessRunning {
public:
    using ProcessRunning::converse;
    using ProcessRunning::run;

    ProcessResult run(const std::string& executable, const std::vector<std::string>& arguments,
                      const std::optional<std::string>& standardInput,
                      const ProcessOptions& options) const override;

    ProcessResult converse(const std::string& executable, const std::vector<std::string>& arguments,
                           const ProcessConversation& conversation,
                           const ProcessOptions& options) const override;
};

} // namespace tandrel
