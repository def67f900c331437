// Starts the real executable on an X server (Xvfb) with Qt's default platform plugin, so a
// platform plugin missing from the installation cannot hide behind the offscreen platform.
#include "tests/support/TestSupport.h"

#include <array>
#include <functional>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// POSIX leaves declaring this to the program; childEnvironment copies its entries from it.
extern char** environ;

namespace {

using namespace std::chrono_literals;

// A child process that is terminated and reaped when the test ends.
class Child {
public:
    // Open descriptors without close-on-exec are inherited (Xvfb's -displayfd relies on it).
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
        // posix_spawn wants arrays of char pointers ended by a null pointer. The pointers borrow
        // from argv and env, which outlive the call.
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
        // posix_spawn does not search PATH, so argv[0] must be a path to the executable. After a
        // failed call pid_ is set to -1, which the other methods take to mean that there is no
        // child.
        if (posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, args.data(), envp.data()) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Child() { stop(); }
    // A copy would hold the same pid, and two destructors would signal and reap one process.
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    // The exit status once the child has ended within `timeout`, else no value.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        // waitpid has no timeout of its own, so the child is polled without blocking until the
        // deadline.
        while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                // The pid is free for reuse once the child is reaped; forgetting it here keeps
                // stop() from signalling some other process.
                pid_ = -1;
                // Death by a signal is reported as a shell does it: SIGTERM, 15, gives 143, which
                // cannot be mistaken for a clean exit with 0.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(20ms);
        }
        return std::nullopt;
    }
    // More than a query: it reaps a child that has ended and drops its status, so a later
    // waitForExit gives no value.
    bool running() {
        if (pid_ <= 0) {
            return false;
        }
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        return true;
    }
    // Asks with SIGTERM and allows 200 × 10 ms, about two seconds, for an orderly end. SIGKILL
    // cannot be caught or ignored, so the blocking wait after it is expected to return. Calling
    // this again does nothing.
    void stop() {
        if (pid_ <= 0) {
            return;
        }
        kill(pid_, SIGTERM);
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

private:
    pid_t pid_ = -1;
};

// Runs the command through the shell. Its exit status is dropped and a pipe that cannot be opened
// gives an empty string, so callers judge by the text alone.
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

// The environment of this test without the variables that would steer Qt elsewhere.
std::vector<std::string> childEnvironment(const std::string& display, const std::string& home) {
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string item(*entry);
        for (const char* drop :
             {"QT_QPA_PLATFORM=", "DISPLAY=", "WAYLAND_DISPLAY=", "HOME=", "XDG_SESSION_TYPE=",
              "XDG_RUNTIME_DIR="}) {
            // Searching backwards from position 0 can match only at the start, which makes this a
            // prefix test. The "=" in each entry keeps longer variable names from matching.
            if (item.rfind(drop, 0) == 0) {
                // Leaves the inner loop and passes over the push_back in one step; a continue here
                // would only go on to the next prefix.
                goto skip;
            }
        }
        env.push_back(item);
    skip:;
    }
    env.push_back("DISPLAY=" + display);
    env.push_back("HOME=" + home);
    // The instance lock goes in the home given, apart from any other Tandrel of this user.
    env.push_back("XDG_RUNTIME_DIR=" + home);
    return env;
}

// Starts Xvfb, which picks a free display itself and writes its number to the descriptor we
// give it; returns the display name, empty when it reports none.
std::string startXvfb(std::unique_ptr<Child>& server) {
    int fds[2];
    if (pipe(fds) != 0) {
        return {};
    }
    server = std::make_unique<Child>(
        std::vector<std::string>{"/usr/bin/Xvfb", "-displayfd", std::to_string(fds[1]), "-screen",
                                 "0", "1280x1024x24", "-nolisten", "tcp"},
        childEnvironment(":0", "/tmp"));
    // The child has its own copy of the write end. If this one stayed open, the read below would
    // not see end of file when Xvfb dies early, and poll would wait out its timeout.
    close(fds[1]);
    std::string number;
    pollfd pfd{fds[0], POLLIN, 0};
    // Each byte may take up to 10 seconds. A newline, end of file, an error or a timeout ends the
    // number, so "99\n" gives ":99".
    while (poll(&pfd, 1, 10000) > 0) {
        char c = 0;
        if (read(fds[0], &c, 1) != 1 || c == '\n') {
            break;
        }
        number.push_back(c);
    }
    close(fds[0]);
    return number.empty() ? std::string() : ":" + number;
}

// The lines of the X server's top-level windows, in the order xwininfo lists them.
std::vector<std::string> topLevelWindows(const std::string& display) {
    std::vector<std::string> lines;
    const std::string text = capture("xwininfo -display " + display + " -root -children 2>/dev/null");
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        const std::string line = text.substr(start, end - start);
        // Both marks are required, because the heading line for the root window carries an id too
        // but no quoted name.
        if (line.find("0x") != std::string::npos && line.find('"') != std::string::npos) {
            lines.push_back(line);
        }
        // For a last line without a newline, substr has taken the rest of the text. Going on would
        // wrap end + 1 round to 0 and start over without end.
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return lines;
}

// Where the first line naming `title` is in `lines`, or -1.
int positionOf(const std::vector<std::string>& lines, const std::string& title) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // The quotes are part of the search, so a longer window name that merely contains the
        // title does not match.
        if (lines[i].find("\"" + title + "\"") != std::string::npos) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(100ms);
    }
    // One last try catches a condition that became true during the final sleep, and means done
    // runs at least once even with a timeout of zero.
    return done();
}

TEST(RealWindow, OpensItsWindowOnAnXServerWithTheDefaultPlatformPlugin) {
    ASSERT_EQ(access("/usr/bin/Xvfb", X_OK), 0) << "Xvfb is installed by scripts/setup";
    // Locals are destroyed in reverse order, so the application is stopped first, while its home
    // and its display still exist.
    std::unique_ptr<Child> server;
    const std::string display = startXvfb(server);
    ASSERT_FALSE(display.empty()) << "Xvfb did not report a display";

    tandrel::test::TemporaryDirectory home;
    Child app({TANDREL_EXECUTABLE}, childEnvironment(display, home.path().string()));
    ASSERT_GT(app.pid(), 0);

    std::string info;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
        // Checked on every round, so a crash at startup fails at once instead of after 30 seconds.
        ASSERT_TRUE(app.running()) << "the application exited before showing its window";
        info = capture("xwininfo -display " + display + " -name 'Quotrix Tandrel' 2>/dev/null");
        // A window can exist before it is mapped; IsViewable means that it and its ancestors are
        // mapped.
        if (info.find("Map State: IsViewable") != std::string::npos) {
            break;
        }
        std::this_thread::sleep_for(100ms);
    }
    // The loop may also have ended at the deadline, so the state is checked again on the last
    // capture.
    EXPECT_NE(info.find("Map State: IsViewable"), std::string::npos) << info;
    EXPECT_NE(info.find("Width: 680"), std::string::npos) << info;
    EXPECT_NE(info.find("Height: 620"), std::string::npos) << info;

    const std::string hints =
        capture("xprop -display " + display + " -name 'Quotrix Tandrel' WM_NORMAL_HINTS 2>&1");
    EXPECT_NE(hints.find("program specified minimum size: 620 by 560"), std::string::npos) << hints;
    const std::string icon =
        capture("xprop -display " + display + " -name 'Quotrix Tandrel' _NET_WM_ICON 2>&1");
    EXPECT_NE(icon.find("_NET_WM_ICON(CARDINAL)"), std::string::npos) << "no window icon";
}

TEST(RealWindow, ASecondStartRaisesTheFirstWindowAndEnds) {
    std::unique_ptr<Child> server;
    const std::string display = startXvfb(server);
    ASSERT_FALSE(display.empty()) << "Xvfb did not report a display";
    tandrel::test::TemporaryDirectory home;
    // Both starts share this environment, and with it the home that holds the instance lock, which
    // is how the second can find the first.
    const std::vector<std::string> environment = childEnvironment(display, home.path().string());

    Child first({TANDREL_EXECUTABLE}, environment);
    ASSERT_TRUE(waitFor([&] { return positionOf(topLevelWindows(display), "Quotrix Tandrel") >= 0; },
                        30s));
    // Another window opens over it.
    Child cover({"/usr/bin/xmessage", "-geometry", "900x800+0+0", "covering"}, environment);
    ASSERT_TRUE(waitFor([&] { return positionOf(topLevelWindows(display), "xmessage") >= 0; }, 10s));
    const auto appAbove = [&] {
        const std::vector<std::string> windows = topLevelWindows(display);
        return positionOf(windows, "Quotrix Tandrel") > positionOf(windows, "xmessage");
    };
    // Sampled while the other window lies on top. If the listing puts the topmost first, the
    // application is at 1 and the cover at 0, so this is true and raising must turn it false; with
    // the opposite order the values swap.
    const bool coveredMeansAbove = appAbove(); // xwininfo's listing order, whichever it is

    const auto titled = [&] {
        int count = 0;
        for (const std::string& line : topLevelWindows(display)) {
            count += line.find("\"Quotrix Tandrel\"") != std::string::npos ? 1 : 0;
        }
        return count;
    };
    // The later count is compared with this one rather than with 1, so the test does not depend on
    // how many windows bear the title.
    const int windowsBefore = titled();

    Child second({TANDREL_EXECUTABLE}, environment);
    // An empty optional is not equal to 0, so a timeout fails here just as a nonzero status does.
    EXPECT_EQ(second.waitForExit(30s), 0);
    EXPECT_TRUE(waitFor([&] { return appAbove() != coveredMeansAbove; }, 10s))
        << "the first window was not raised";
    // The first process must survive the second start, not be replaced by it.
    EXPECT_TRUE(first.running());
    EXPECT_EQ(titled(), windowsBefore) << "the second start opened a window";
}

} // namespace
