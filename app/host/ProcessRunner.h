#pragma once

#include <cstdint>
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
    // Standard output as UTF-8 text; "" when the bytes are not valid UTF-8.
    std::string stdout;
    // Standard error likewise; when launching failed, the description of the launch error.
    std::string stderr;
    // The time-out fired before the child ended (even if it then exited normally).
    bool timedOut = false;

    bool operator==(const ProcessResult&) const = default;
};

// Runs a program and waits for it. The child inherits the environment and working directory.
// A time-out or a stop of `stop` ends the child with SIGTERM, then SIGKILL 2 s later if it
// still runs; the result is still delivered, exactly once.
class ProcessRunning {
public:
    virtual ~ProcessRunning() = default;

    // Blocking. `executable` is an absolute path; `arguments` reach the program unchanged (no
    // shell); `standardInput` absent means the null device; `timeout` in seconds (NaN and
    // negative values count as 0).
    virtual ProcessResult run(const std::string& executable,
                              const std::vector<std::string>& arguments,
                              const std::optional<std::string>& standardInput, double timeout,
                              std::stop_token stop) const = 0;

    // The same without standard input, the form every caller in the app uses.
    ProcessResult run(const std::string& executable, const std::vector<std::string>& arguments,
                      double timeout, std::stop_token stop) const {
        return run(executable, arguments, std::nullopt, timeout, std::move(stop));
    }
};

// The production runner: posix_spawn with pipes, both outputs drained while the child runs.
// Stateless; every run owns its pipes and process and releases them before returning, and the
// child is always reaped. Lines PR-01 to PR-04 are written for the watched tools `claude` and
// `secret-tool` only.
class SystemProcessRunner final : public ProcessRunning {
public:
    using ProcessRunning::run;

    ProcessResult run(const std::string& executable, const std::vector<std::string>& arguments,
                      const std::optional<std::string>& standardInput, double timeout,
                      std::stop_token stop) const override;
};

// True when `bytes` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool isValidUTF8(std::string_view bytes);

} // namespace tandrel
