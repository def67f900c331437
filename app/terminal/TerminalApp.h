#pragma once

#include <optional>

// The terminal side of the `tandrel` executable: with a subcommand the program works in the
// terminal and needs no display; without one the window opens.
namespace tandrel::TerminalApp {

// Runs the command the arguments name and returns its exit status; no value when the
// arguments ask for the window.
std::optional<int> run(int argc, char** argv);

} // namespace tandrel::TerminalApp
