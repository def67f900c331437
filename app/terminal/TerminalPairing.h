#pragma once

#include "app/flow/FrontEndServices.h"
#include "app/flow/PairingFlow.h"
#include "app/flow/Startup.h"
#include "app/terminal/TerminalCodePrompt.h"
#include "app/terminal/TerminalPNGExport.h"
#include "app/terminal/TerminalPager.h"
#include "app/terminal/TerminalScreen.h"
#include "app/terminal/TerminalSteps.h"

#include <QObject>
#include <QSocketNotifier>
#include <memory>
#include <optional>
#include <string>

// `tandrel pair`: the terminal as one more front end over the coordinator's sources. It drives
// a pairing flow of its own, beside whatever sheet a window presents: its steps and the sign-in's
// code prompt, then the codes in the pager or as PNG files, with the keys and signals that steer
// them.
namespace tandrel {

class TerminalPairing : public QObject {
    Q_OBJECT

public:
    struct Options {
        std::optional<std::string> key;          // for an API-key profile
        std::optional<std::string> pngDirectory; // write the codes there instead of showing them
        bool keepPNG = false;    // else the files go once the codes are done or expire
        std::string accountName; // what the phone calls the account; empty: the default
    };

    // The flow and the codes are built from `startUp`, which outlives the pairing.
    TerminalPairing(const Startup::StartUp& startUp, TerminalScreen& screen,
                    const SignalPipe& signalPipe, Options options, QObject* parent = nullptr);
    ~TerminalPairing() override;

    // Starts the pairing flow for the source; `finished` is emitted with the exit status once
    // the pairing is over.
    void start(const std::shared_ptr<CredentialSource>& source);
    int exitStatus() const { return exitStatus_; }

signals:
    void finished(int exitStatus);

private:
    void codesReady(const quotrix::PairingPayload& payload, const std::string& usageSummary);
    void codesClosed();
    void drawGuided();
    void finishIfFailed();
    void handleKeys();
    // Typed or pasted text at the "Code:" prompt; Enter sends it to the sign-in.
    void handleCodeInput();
    void handleSignal();
    void resized();
    // Ctrl-C or a termination signal: "Cancel" while an attempt runs, else the end.
    void interrupt();
    void finish(int status);

    const Startup::StartUp& startUp_;
    TerminalScreen& screen_;
    const SignalPipe& signals_;
    Options options_;
    QSocketNotifier keyNotifier_;
    QSocketNotifier signalNotifier_;
    std::string title_;
    std::unique_ptr<PairingFlow> flow_;
    std::unique_ptr<TerminalSteps> steps_; // once started
    TerminalCodePrompt codePrompt_;
    // The codes, drawn or written as files; one of them once the flow made the codes.
    std::unique_ptr<TerminalPager> pager_;
    std::unique_ptr<TerminalPNGExport> pngExport_;
    bool guiding_ = false; // the flow's steps are shown, not yet the codes
    bool interrupted_ = false;
    bool done_ = false;
    // Written once the screen is restored, as the command's last line.
    std::string closingLine_;
    int exitStatus_ = 0;
};

} // namespace tandrel
