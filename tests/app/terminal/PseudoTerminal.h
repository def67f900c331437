#pragma once

#include "TerminalTestSupport.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace tandrel::test {

// A program running on its own pseudo-terminal of a given size, as a user at a real terminal
// would run it: the test types keys into it and reads everything it draws. The program gets
// `environment` plus this test run's inherited variables (loopback guard, diagnostics copy).
class PseudoTerminal {
public:
    PseudoTerminal(const std::vector<std::string>& arguments,
                   const std::vector<std::string>& environment, int columns, int rows);
    ~PseudoTerminal(); // kills the program if it still runs
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    void type(std::string_view keys);
    // Changes the terminal's size, as dragging a window's edge does: the program gets SIGWINCH.
    void resize(int columns, int rows);
    // Reads output until `done(output)` holds; false when `timeout` passes first or the
    // program closes the terminal.
    bool waitFor(const std::function<bool(const std::string&)>& done,
                 std::chrono::milliseconds timeout);
    bool waitForText(std::string_view text, std::chrono::milliseconds timeout);
    // The exit status (128 + signal number for a killed program), or no value on time-out.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout);

    const std::string& output() const { return output_; }
    // What the terminal shows after all output read so far.
    const EmulatedTerminal& screen() const { return screen_; }
    // Reads output until `done(screen)` holds; false when `timeout` passes first.
    bool waitForScreen(const std::function<bool(const EmulatedTerminal&)>& done,
                       std::chrono::milliseconds timeout);
    pid_t pid() const { return pid_; }

private:
    bool readSome(std::chrono::milliseconds wait);

    int master_ = -1;
    pid_t pid_ = -1;
    std::string output_;
    EmulatedTerminal screen_;
    std::optional<int> exitStatus_;
};

} // namespace tandrel::test
