#include "app/host/PairingDiagnostics.h"
#include "app/host/ProcessHardening.h"
#include "app/terminal/TerminalApp.h"
#include "app/window/TandrelApp.h"
#include "kit/HTTPTransport.h"

// With a command the program works in the terminal; without one the window opens.
int main(int argc, char** argv) {
    tandrel::ProcessHardening::forbidCoreDumpsAndInspection();
    quotrix::setTransportDiagnosticSink([](const std::string& line) {
        tandrel::PairingDiagnostics::log(tandrel::PairingDiagnostics::systemIdentifier, "HT-01",
                                         line);
    });
    if (const std::optional<int> status = tandrel::TerminalApp::run(argc, argv))
        return *status;
    return tandrel::TandrelApp::run(argc, argv);
}
