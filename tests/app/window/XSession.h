#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

// What the tests of the real executable on an X server (Xvfb) share: child processes, the
// server itself, a private session bus, and the environment the executable starts with.
namespace tandrel::test {

// A child process that is terminated and reaped when the test ends.
class Child {
public:
    // Open descriptors without close-on-exec are inherited (Xvfb's -displayfd relies on it).
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& env);
    ~Child() { stop(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    // The exit status once the child has ended within `timeout`, else no value.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout);
    bool running();
    void stop();

private:
    pid_t pid_ = -1;
};

// The standard output of a shell command.
std::string capture(const std::string& command);

// The environment of this test without the variables that would steer Qt elsewhere, with this
// display and home; the instance lock goes in the home given, apart from any other Tandrel.
std::vector<std::string> childEnvironment(const std::string& display, const std::string& home);

// Starts Xvfb, which picks a free display itself; returns the display name, empty when it
// reports none.
std::string startXvfb(std::unique_ptr<Child>& server);

// Starts a session bus of its own (services such as the accessibility bus are activated from
// the system's service files); returns its address, empty when it reports none.
std::string startSessionBus(std::unique_ptr<Child>& bus, const std::vector<std::string>& env);

// Polls `done` every 100 ms until it holds or `timeout` passes; returns its last value.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout);

} // namespace tandrel::test
