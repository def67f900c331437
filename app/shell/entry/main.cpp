#include "app/shell/TandrelApp.h"
#include "app/terminal/TerminalApp.h"

// With a command the program works in the terminal; without one the window opens.
int main(int argc, char** argv) {
    if (const std::optional<int> status = tandrel::TerminalApp::run(argc, argv))
        return *status;
    return tandrel::TandrelApp::run(argc, argv);
}
