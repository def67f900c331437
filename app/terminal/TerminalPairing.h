#pragma once

#include "app/host/SignalPipe.h"
#include "app/shell/AppCoordinator.h"
#include "app/shell/GuidedSheetModel.h"
#include "app/shell/PairingViewModel.h"
#include "app/shell/RootViewModel.h"
#include "app/terminal/TerminalScreen.h"

#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <memory>
#include <optional>
#include <string>

// `tandrel pair` and `tandrel list`: the terminal as one more view over the window's root
// view model. The same coordinator presents the same sheets; the guided sheet's "Continue",
// "Verify & Pair" and "Cancel" and the pager's paging, "Show a new one" and "Done" are pressed
// from the keyboard, and the codes the renderer made are drawn as half blocks.
namespace tandrel {

class TerminalPairing : public QObject {
    Q_OBJECT

public:
    struct Options {
        std::optional<std::string> key;          // for an API-key profile
        std::optional<std::string> pngDirectory; // write the codes there instead of showing them
    };

    TerminalPairing(RootViewModel& root, AppCoordinator& coordinator, TerminalScreen& screen,
                    const SignalPipe& signalPipe, Options options, QObject* parent = nullptr);
    ~TerminalPairing() override;

    // Presents the source's sheet and presses its primary button; `finished` is emitted with
    // the exit status once the pairing is over.
    void start(const std::shared_ptr<CredentialSource>& source);
    int exitStatus() const { return exitStatus_; }

signals:
    void finished(int exitStatus);

private:
    void sheetChanged();
    void drawGuided();
    void drawPager(bool clear);
    void writeCodes();
    void handleKeys();
    // Typed or pasted text at the "Code:" prompt; Enter sends it to the sign-in.
    void handleCodeInput();
    // The sign-in relay's part of the guided frame: the address, its QR code and the prompt.
    std::string signInLines();
    void handleSignal();
    // Ctrl-C or a termination signal: "Cancel" while an attempt runs, else the end.
    void interrupt();
    void finish(int status);

    RootViewModel& root_;
    AppCoordinator& coordinator_;
    TerminalScreen& screen_;
    const SignalPipe& signals_;
    Options options_;
    QSocketNotifier keyNotifier_;
    QSocketNotifier signalNotifier_;
    std::string title_;
    QPointer<GuidedSheetModel> guided_;
    QPointer<PairingViewModel> pager_;
    bool interrupted_ = false;
    bool done_ = false;
    // The sign-in address drawn as a QR code, kept while the address stays the same.
    std::string rowsAddress_;
    std::vector<std::string> addressRows_;
    bool codeSent_ = false;
    std::string typedCode_;
    int guidedLinesDrawn_ = 0;
    std::string lastGuidedFrame_;
    int exitStatus_ = 0;
};

// One discovery run, then one line per row of the provider list: display name and detail.
// Returns when the run is over.
// The last column is the ID that `tandrel pair` takes.
std::string providerListText(RootViewModel& root, AppCoordinator& coordinator);

} // namespace tandrel
