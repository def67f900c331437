#pragma once

#include "app/host/SignalPipe.h"
#include "app/shell/AppCoordinator.h"
#include "app/shell/GuidedSheetModel.h"
#include "app/shell/PairingViewModel.h"
#include "app/shell/RootViewModel.h"
#include "app/terminal/CodeTyping.h"
#include "app/terminal/PagerLayout.h"
#include "app/terminal/TerminalQR.h"
#include "app/terminal/TerminalScreen.h"

#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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
        bool keepPNG = false; // else the files go once the codes are done or expire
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
    // The pager's screen rows for the terminal's current size.
    std::vector<std::string> pagerRows();
    // The drawn codes of the current set, read back once per set.
    const std::vector<TerminalQR::ModuleGrid>& codeGrids();
    void writeCodes();
    // With PNG files at a terminal: the countdown on one line until q or the expiry.
    void drawPNGWait();
    void removeCodeFiles();
    void handleKeys();
    // Typed or pasted text at the "Code:" prompt; Enter sends it to the sign-in.
    void handleCodeInput();
    // The sign-in relay's part of the guided frame: the address, its QR code and the prompt.
    std::string signInLines(int columns);
    void handleSignal();
    // A new window size: the same set redrawn while its codes fit, else a new set that fits.
    void resized();
    // "Show a new one": a new set built for the terminal's current size, from its first code.
    void showNewSet();
    void toggleAutoAdvance();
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
    CodeTyping codeTyping_;
    int guidedLinesDrawn_ = 0;
    std::string lastGuidedFrame_;
    int exitStatus_ = 0;
    std::vector<std::filesystem::path> codeFiles_;
    std::string lastPNGWaitLine_;
    QTimer autoAdvance_;
    bool rebuilding_ = false; // a new set is being made; drawn once it starts at its first code
    std::vector<std::string> drawnRows_; // what the pager screen shows now
    qint64 gridsKey_ = 0;                // the set `grids_` was read from
    std::vector<TerminalQR::ModuleGrid> grids_;
};

// Time each code stays on screen while the codes advance by themselves.
inline constexpr int autoAdvanceMilliseconds = 2000;

// The coordinator's session builder when the codes are drawn in `screen`: each set is cut into
// the largest slices whose codes fit the terminal as it is when the set is built, beside the
// pager's texts; 600-byte slices when none fits or the output is not a terminal.
AppCoordinator::SessionBuilder terminalSessionBuilder(const TerminalScreen& screen);

// One discovery run, then one line per row of the provider list: display name, detail and the
// ID that `tandrel pair` takes. Within `columns` (when given) the names and details shrink and
// are elided; the IDs stay whole. Returns when the run is over.
std::string providerListText(RootViewModel& root, AppCoordinator& coordinator,
                             std::optional<int> columns = std::nullopt);

// The same rows for scripts: one JSON object per line, with "id", "name", "kind" and "state".
std::string providerListJSON(RootViewModel& root, AppCoordinator& coordinator);

} // namespace tandrel
