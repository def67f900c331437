// Starts the real executable on an X server (Xvfb) with Qt's default platform plugin, so a
// platform plugin missing from the installation cannot hide behind the offscreen platform.
#include "tests/support/TestSupport.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using namespace std::chrono_literals;

// A child process that is terminated and reaped when the test ends.
class Child {
public:
    // Open descriptors without close-on-exec are inherited (Xvfb's -displayfd relies on it).
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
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
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Child() { stop(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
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
             {"QT_QPA_PLATFORM=", "DISPLAY=", "WAYLAND_DISPLAY=", "HOME=", "XDG_SESSION_TYPE="}) {
            if (item.rfind(drop, 0) == 0) {
                goto skip;
            }
        }
        env.push_back(item);
    skip:;
    }
    env.push_back("DISPLAY=" + display);
    env.push_back("HOME=" + home);
    return env;
}

TEST(RealWindow, opensItsWindowOnAnXServerWithTheDefaultPlatformPlugin) {
    const std::string xvfb = "/usr/bin/Xvfb";
    ASSERT_EQ(access(xvfb.c_str(), X_OK), 0) << "Xvfb is installed by scripts/setup";

    // Xvfb picks a free display itself and writes its number to the descriptor we give it.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    Child server({xvfb, "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x1024x24",
                  "-nolisten", "tcp"},
                 childEnvironment(":0", "/tmp"));
    close(fds[1]);
    std::string number;
    pollfd pfd{fds[0], POLLIN, 0};
    while (poll(&pfd, 1, 10000) > 0) {
        char c = 0;
        if (read(fds[0], &c, 1) != 1 || c == '\n') {
            break;
        }
        number.push_back(c);
    }
    close(fds[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb did not report a display";
    const std::string display = ":" + number;

    tandrel::test::TemporaryDirectory home;
    Child app({TANDREL_EXECUTABLE}, childEnvironment(display, home.path().string()));
    ASSERT_GT(app.pid(), 0);

    std::string info;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
        ASSERT_TRUE(app.running()) << "the application exited before showing its window";
        info = capture("xwininfo -display " + display + " -name 'Quotrix Tandrel' 2>/dev/null");
        if (info.find("Map State: IsViewable") != std::string::npos) {
            break;
        }
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_NE(info.find("Map State: IsViewable"), std::string::npos) << info;
    EXPECT_NE(info.find("Width: 680"), std::string::npos) << info;
    EXPECT_NE(info.find("Height: 620"), std::string::npos) << info;

    const std::string hints =
        capture("xprop -display " + display + " -name 'Quotrix Tandrel' WM_NORMAL_HINTS 2>&1");
    EXPECT_NE(hints.find("program specified minimum size: 620 by 560"), std::string::npos) << hints;
}

} // namespace
