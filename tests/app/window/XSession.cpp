/*
 * Runs helper processes for tests that need a real X server and session bus. The usual path is to
 * start Xvfb, build an environment from the display name it reports, then start the bus and the
 * program under test with that environment. Both servers report through a pipe they inherit, and
 * each process belongs to a Child, whose pid_ is above zero only while there is a process left to
 * reap. Waiting is done by polling against a steady clock, which changes to the system time don't
 * disturb.
 */
#include "tests/app/window/XSession.h"

#include <array>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace tandrel::test {

using namespace std::chrono_literals;

// argv[0] must be present and be a path, since posix_spawn() does not search PATH. The pointer
// arrays borrow the strings of `argv` and `env`, which outlive the call, and each array must end
// in a null pointer.
Child::Child(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    std::vector<char*> args;
    for (const auto& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env) {
        envp.push_back(const_cast<char*>(e.c_str()));
    }
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, args.data(), envp.data()) != 0) {
        // A failed start looks like a child that has already ended: running() is false,
        // waitForExit() gives no value and stop() does nothing.
        pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
}

// A status can be collected only once, so there is no value either if running() or stop() reaped
// the child earlier. Death by a signal is reported the way shells do it: SIGTERM, 15, gives 143.
std::optional<int> Child::waitForExit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
}

bool Child::running() {
    if (pid_ <= 0) {
        return false;
    }
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        // The child is reaped now and the system may reuse its number, so forgetting it keeps
        // stop() from signalling another process.
        pid_ = -1;
        return false;
    }
    return true;
}

void Child::stop() {
    if (pid_ <= 0) {
        return;
    }
    kill(pid_, SIGTERM);
    // 200 rounds of 10 ms give the child about two seconds to end by itself. After that SIGKILL,
    // which can't be caught, lets the blocking waitpid() return.
    for (int i = 0; i < 200; ++i) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(10ms);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

// Reads until the pipe closes, so it blocks for as long as the command keeps its output open. If
// the pipe can't be opened, the result is empty.
std::string capture(const std::string& command) {
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        std::array<char, 4096> buffer{};
        size_t n = 0;
        while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
            output.append(buffer.data(), n);
        }
        pclose(pipe);
    }
    return output;
}

std::vector<std::string> childEnvironment(const std::string& display, const std::string& home) {
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string item(*entry);
        bool dropped = false;
        for (const char* drop :
             {"QT_QPA_PLATFORM=", "DISPLAY=", "WAYLAND_DISPLAY=", "HOME=", "XDG_SESSION_TYPE=",
              "XDG_RUNTIME_DIR=", "DBUS_SESSION_BUS_ADDRESS=", "AT_SPI_BUS_ADDRESS="}) {
            // True only for a match at the start of the entry. The "=" in each name keeps longer
            // names that begin alike, and WAYLAND_DISPLAY needs its own item because DISPLAY= is
            // not at its start.
            dropped = dropped || item.rfind(drop, 0) == 0;
        }
        if (!dropped) {
            env.push_back(item);
        }
    }
    env.push_back("DISPLAY=" + display);
    env.push_back("HOME=" + home);
    env.push_back("XDG_RUNTIME_DIR=" + home);
    return env;
}

namespace {

// Starts `argv`, which writes one line to the descriptor whose number replaces "{fd}" in its
// arguments; returns that line.
std::string startReporting(std::unique_ptr<Child>& child, std::vector<std::string> argv,
                           const std::vector<std::string>& env) {
    int fds[2];
    if (pipe(fds) != 0) {
        return {};
    }
    // The descriptor number is known only once the pipe exists, so it is filled in here, in the
    // function's own copy of the arguments.
    for (std::string& arg : argv) {
        if (const std::size_t at = arg.find("{fd}"); at != std::string::npos) {
            arg.replace(at, 4, std::to_string(fds[1]));
        }
    }
    child = std::make_unique<Child>(argv, env);
    // Without this the parent would hold a write end open, and a child that died without reporting
    // would cause a wait for the full time-out instead of an end of file.
    close(fds[1]);
    std::string line;
    pollfd pfd{fds[0], POLLIN, 0};
    // The ten seconds apply to each byte, not to the line. On a time-out or end of file, whatever
    // has arrived so far is returned.
    while (poll(&pfd, 1, 10000) > 0) {
        char c = 0;
        if (read(fds[0], &c, 1) != 1 || c == '\n') {
            break;
        }
        line.push_back(c);
    }
    close(fds[0]);
    return line;
}

} // namespace

std::string startXvfb(std::unique_ptr<Child>& server) {
    const std::string number = startReporting(
        server,
        {"/usr/bin/Xvfb", "-displayfd", "{fd}", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"},
        childEnvironment(":0", "/tmp"));
    // Xvfb reports the bare number, so "99" becomes ":99".
    return number.empty() ? std::string() : ":" + number;
}

std::string startSessionBus(std::unique_ptr<Child>& bus, const std::vector<std::string>& env) {
    return startReporting(
        bus,
        {"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address={fd}"},
        env);
}

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(100ms);
    }
    // One more check after the deadline counts a success that came during the last sleep, and
    // means `done` is called even with a time-out of zero.
    return done();
}

} // namespace tandrel::test
