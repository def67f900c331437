/*
 * Turns a bare command name into a full path by joining it to each folder of an ordered list and
 * taking the first result that is an executable file. The list is put together from the probe's
 * output, the environment and the extra folders, loses its repeats, and then stays in searchList_.
 * Both public lookups take mutex_ before they reach that shared list, so the first caller pays for
 * the probe while others wait.
 */
#include "app/host/CommandLocator.h"

#include "app/host/UserAccount.h"

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace tandrel {

namespace {

// Prints the search path the login shell sets up; the quotes keep it one word.
constexpr const char* pathProbeScript = "echo -n \"$PATH\"";

// Empty entries are dropped along with relative ones: "/usr/bin::bin:/bin" adds /usr/bin and /bin.
void appendComponents(std::string_view path, std::vector<std::string>& into) {
    while (!path.empty()) {
        const auto colon = path.find(':');
        const std::string_view component = path.substr(0, colon);
        // A relative entry names a folder under whatever the working directory is.
        if (component.starts_with('/'))
            into.emplace_back(component);
        if (colon == std::string_view::npos)
            break;
        path.remove_prefix(colon + 1);
    }
}

std::string_view trimmed(std::string_view text) {
    constexpr std::string_view blanks = " \t\n\r\v\f";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(blanks);
    // Both positions are inclusive, hence the + 1: in " /bin\n" they are 1 and 4, which gives 4
    // characters.
    return text.substr(first, last - first + 1);
}

// A folder of "/" gives "/ls" and not "//ls".
std::string joined(const std::string& directory, const std::string& name) {
    if (directory.empty() || directory.back() == '/')
        return directory + name;
    return directory + "/" + name;
}

std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

} // namespace

bool isExecutableFile(const std::string& path) {
    struct stat status{};
    // The file type is tested because X_OK on a folder means permission to search it, not to run
    // it.
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
           access(path.c_str(), X_OK) == 0;
}

SystemCommandLocator::Environment SystemCommandLocator::Environment::ofThisProcess() {
    return {variable("SHELL"), variable("PATH")};
}

std::vector<std::string> SystemCommandLocator::defaultExtraDirectories(const std::string& home) {
    return {"/opt/homebrew/bin",     "/usr/local/bin",    "/usr/bin", "/bin",
            home + "/.claude/local", home + "/.local/bin"};
}

SystemCommandLocator::SystemCommandLocator(std::shared_ptr<const ProcessRunning> processRunner,
                                           Environment environment,
                                           std::vector<std::string> extraDirectories,
                                           double probeTimeout)
    : processRunner_(std::move(processRunner)), environment_(std::move(environment)),
      extraDirectories_(std::move(extraDirectories)), probeTimeout_(probeTimeout) {}

std::optional<std::string> SystemCommandLocator::locate(const std::string& name,
                                                        std::stop_token /*stop*/) {
    std::lock_guard lock(mutex_);
    for (const std::string& directory : resolvedSearchList()) {
        std::string candidate = joined(directory, name);
        if (isExecutableFile(candidate))
            return candidate;
    }
    return std::nullopt;
}

std::vector<std::string> SystemCommandLocator::searchList() {
    std::lock_guard lock(mutex_);
    return resolvedSearchList();
}

// The caller must hold mutex_. This does not lock it itself, since a std::mutex cannot be taken
// twice by one thread.
const std::vector<std::string>& SystemCommandLocator::resolvedSearchList() {
    if (searchList_)
        return *searchList_;

    std::vector<std::string> directories;
    // Not tied to any one caller's cancellation: every later lookup relies on this result.
    // SHELL unchanged when set, else the account's login shell, else /bin/sh.
    const std::string shell =
        environment_.shell ? *environment_.shell : UserAccount::loginShell().value_or("/bin/sh");
    const ProcessResult probe =
        processRunner_->run(shell, {"-l", "-c", pathProbeScript}, probeTimeout_, std::stop_token{});
    // A failed probe adds nothing, and the list built without it is kept all the same, so the
    // shell is not asked again.
    if (!probe.timedOut && probe.exitCode == 0)
        appendComponents(trimmed(probe.stdout), directories);
    if (environment_.path)
        appendComponents(*environment_.path, directories);
    directories.insert(directories.end(), extraDirectories_.begin(), extraDirectories_.end());

    // The first occurrence keeps its place: /usr/bin and /bin from the probe, then /bin and /opt/x
    // from PATH, leave /usr/bin, /bin, /opt/x. The comparison is by text, so /bin and /bin/ would
    // both stay.
    std::set<std::string> seen;
    std::vector<std::string> unique;
    for (std::string& directory : directories)
        if (seen.insert(directory).second)
            unique.push_back(std::move(directory));
    searchList_ = std::move(unique);
    return *searchList_;
}

} // namespace tandrel
