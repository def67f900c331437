#include "PseudoTerminal.h"

#include "tests/support/TestSupport.h"

#include <csignal>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace tandrel::test {

PseudoTerminal::PseudoTerminal(const std::vector<std::string>& arguments,
                               const std::vector<std::string>& environment, int columns, int rows)
    : screen_(columns, rows) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> variables = environment;
    for (std::string& variable : inheritedRunVariables())
        variables.push_back(std::move(variable));
    std::vector<char*> envp;
    for (const std::string& variable : variables)
        envp.push_back(const_cast<char*>(variable.c_str()));
    envp.push_back(nullptr);

    winsize size{};
    size.ws_col = static_cast<unsigned short>(columns);
    size.ws_row = static_cast<unsigned short>(rows);
    pid_ = ::forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ < 0)
        throw std::runtime_error("forkpty failed");
    if (pid_ == 0) {
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
}

PseudoTerminal::~PseudoTerminal() {
    if (pid_ > 0 && !waitForExit(std::chrono::milliseconds(0))) {
        ::kill(pid_, SIGKILL);
        waitForExit(std::chrono::seconds(5));
    }
    if (master_ >= 0)
        ::close(master_);
}

void PseudoTerminal::type(std::string_view keys) {
    while (!keys.empty()) {
        const ssize_t written = ::write(master_, keys.data(), keys.size());
        if (written <= 0)
            return;
        keys.remove_prefix(static_cast<std::size_t>(written));
    }
}

void PseudoTerminal::resize(int columns, int rows) {
    winsize size{};
    size.ws_col = static_cast<unsigned short>(columns);
    size.ws_row = static_cast<unsigned short>(rows);
    // What was already written was meant for the old size; the program redraws after SIGWINCH.
    readSome(std::chrono::milliseconds(0));
    screen_.resize(columns, rows);
    ::ioctl(master_, TIOCSWINSZ, &size);
}

bool PseudoTerminal::waitForScreen(const std::function<bool(const EmulatedTerminal&)>& done,
                                   std::chrono::milliseconds timeout) {
    return waitFor([&](const std::string&) { return done(screen_); }, timeout);
}

bool PseudoTerminal::readSome(std::chrono::milliseconds wait) {
    pollfd descriptor{master_, POLLIN, 0};
    if (::poll(&descriptor, 1, static_cast<int>(wait.count())) <= 0)
        return true;
    char buffer[65536];
    const ssize_t count = ::read(master_, buffer, sizeof buffer);
    if (count <= 0)
        return false; // EIO once the program has closed the terminal
    output_.append(buffer, static_cast<std::size_t>(count));
    screen_.feed(std::string_view(buffer, static_cast<std::size_t>(count)));
    return true;
}

bool PseudoTerminal::waitFor(const std::function<bool(const std::string&)>& done,
                             std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done(output_)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !readSome(std::min(left, std::chrono::milliseconds(100))))
            return done(output_);
    }
    return true;
}

bool PseudoTerminal::waitForText(std::string_view text, std::chrono::milliseconds timeout) {
    return waitFor(
        [text](const std::string& output) { return output.find(text) != std::string::npos; },
        timeout);
}

std::optional<int> PseudoTerminal::waitForExit(std::chrono::milliseconds timeout) {
    if (pid_ <= 0)
        return exitStatus_;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t ended = ::waitpid(pid_, &status, WNOHANG);
        if (ended == pid_) {
            pid_ = -1;
            exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            // What the program wrote last may still wait in the terminal: read all of it.
            for (pollfd ready{master_, POLLIN, 0};
                 ::poll(&ready, 1, 0) > 0 && readSome(std::chrono::milliseconds(0));)
                ready.revents = 0;
            return exitStatus_;
        }
        if (ended < 0 || std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        readSome(std::chrono::milliseconds(20)); // keeps the program from blocking on output
    }
}

} // namespace tandrel::test
