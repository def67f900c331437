#pragma once

#include "app/flow/AppCoordinator.h"
#include "app/flow/PairingFlow.h"
#include "app/flow/PairingViewModel.h"
#include "app/host/SignalPipe.h"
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

// `tandrel pair`: the terminal as one more front end over the coordinator's sources. It drives
// a pairing flow of its own, beside whatever sheet a window presents; the pager's paging, "Show
// a new one" and "Done" come from the keyboard, and the codes the renderer made are drawn as
// half blocks. The class's parts live in one file each: the steps and keys here
// (TerminalPairing.cpp), the pager (TerminalPager.cpp), the PNG files (TerminalPNGExport.cpp)
// and the sign-in code prompt (TerminalCodePrompt.cpp).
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

    // What the flow and the pager are built from.
    struct Services {
        PairingFlow::APIKeySourceFactory makeAPIKeySource;
        // Empty: each set is sized to the terminal (`sizedSession`).
        AppCoordinator::SessionBuilder makeSession;
        quotrix::Clock now;
    };

    TerminalPairing(const AppCoordinator& coordinator, Services services, TerminalScreen& screen,
                    const SignalPipe& signalPipe, Options options, QObject* parent = nullptr);
    ~TerminalPairing() override;

    // Starts the pairing flow for the source; `finished` is emitted with the exit status once
    // the pairing is over.
    void start(const std::shared_ptr<CredentialSource>& source);
    int exitStatus() const { return exitStatus_; }

signals:
    void finished(int exitStatus);

private:
    // Stands for the size of an output that is not a terminal: nothing is cut or wrapped.
    static constexpr TerminalScreen::Size unbounded{1 << 16, 1 << 16};

private:
    void codesReady(const quotrix::PairingPayload& payload, const std::string& usageSummary);
    // A set cut into the largest slices whose codes fit the terminal as it is now, beside the
    // pager's texts; 600-byte slices when none fits or the output is not a terminal.
    std::optional<PagerSession> sizedSession(const quotrix::PairingPayload& payload);
    // How to get fewer codes, when `total` at `size` are many more than --png needs: a larger
    // terminal that needs at most half of them, and the --png count; empty otherwise.
    std::string fewerCodesHint(const std::string& text, std::int64_t total,
                               TerminalScreen::Size size) const;
    // The pager for a set of codes; false when they could not be made.
    bool showCodes(std::shared_ptr<const quotrix::PairingPayload> payload);
    void codesClosed();
    // One line per step as it finishes; at a terminal the running step and the sign-in below
    // them, redrawn in place.
    void drawGuided();
    void finishIfFailed();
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
    // The sign-in address, its QR code (only when it fits whole beside `otherText` in `size`)
    // and the code prompt.
    std::string signInLines(const std::string& otherText, TerminalScreen::Size size);
    void handleSignal();
    // A new window size: the same set redrawn while its codes fit, else a new set that fits.
    void resized();
    // "Show a new one": a new set built for the terminal's current size, from its first code.
    void showNewSet();
    void toggleAutoAdvance();
    // Ctrl-C or a termination signal: "Cancel" while an attempt runs, else the end.
    void interrupt();
    void finish(int status);

    const AppCoordinator& coordinator_;
    Services services_;
    TerminalScreen& screen_;
    const SignalPipe& signals_;
    Options options_;
    QSocketNotifier keyNotifier_;
    QSocketNotifier signalNotifier_;
    std::string title_;
    std::unique_ptr<PairingFlow> flow_;
    // An interrupted pairing's saved session waited when this attempt started.
    bool savedSessionWaits_ = false;
    std::unique_ptr<PairingViewModel> pager_;
    std::shared_ptr<const quotrix::PairingPayload> payload_;
    std::string usageSummary_;
    std::string fewerCodesHint_; // of the set shown
    bool guiding_ = false;       // the flow's steps are shown, not yet the codes
    bool interrupted_ = false;
    bool done_ = false;
    // The sign-in address drawn as a QR code, kept while the address stays the same.
    // Written once the screen is restored, as the command's last line.
    std::string closingLine_;
    std::string rowsAddress_;
    std::vector<std::string> addressRows_;
    bool codeSent_ = false;
    CodeTyping codeTyping_;
    int guidedLinesDrawn_ = 0; // rows of the running step's frame, redrawn in place
    std::string lastGuidedFrame_;
    bool titleWritten_ = false;
    std::size_t stepsWritten_ = 0; // finished steps, one line each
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

} // namespace tandrel
