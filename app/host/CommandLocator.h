#pragma once

#include "app/host/ProcessRunner.h"

#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace tandrel {

// Finds command-line tools the way the user's terminal would.
class CommandLocating {
public:
    virtual ~CommandLocating() = default;

    // Blocking; never fails. The full path of the first executable file named `name` in the
    // search list, or nothing.
    virtual std::optional<std::string> locate(const std::string& name, std::stop_token stop) = 0;
};

// Looks in the search path of the user's login shell, then this process's PATH, then
// well-known install folders. The list is built once per locator, by one login-shell probe
// shared by every caller, and never refreshed. Calls run one at a time.
class SystemCommandLocator final : public CommandLocating {
public:
    // The variables of the environment the locator reads; a missing one has no value.
    struct Environment {
        std::optional<std::string> shell; // SHELL, used unchanged when set, even empty
        std::optional<std::string> path;  // PATH

        // SHELL and PATH of this process.
        static Environment ofThisProcess();
    };

    // How long the login-shell probe may run before its answer is ignored.
    static constexpr double probeTimeoutSeconds = 5;

    // Where the tools the app drives are commonly installed, some below `home`.
    static std::vector<std::string> defaultExtraDirectories(const std::string& home);

    SystemCommandLocator(std::shared_ptr<const ProcessRunning> processRunner,
                         Environment environment, std::vector<std::string> extraDirectories,
                         double probeTimeout = probeTimeoutSeconds);

    // `stop` is not watched: the shared probe ends by its own time-out.
    std::optional<std::string> locate(const std::string& name, std::stop_token stop) override;

    // The ordered, duplicate-free folders searched, resolving them on first use.
    std::vector<std::string> searchList();

private:
    const std::vector<std::string>& resolvedSearchList();

    std::shared_ptr<const ProcessRunning> processRunner_;
    Environment environment_;
    std::vector<std::string> extraDirectories_;
    double probeTimeout_;
    std::mutex mutex_;
    std::optional<std::vector<std::string>> searchList_;
};

// True when `path` names a regular file (links followed) this process may execute.
bool isExecutableFile(const std::string& path);

} // namespace tandrel
