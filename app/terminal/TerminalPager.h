#pragma once

#include "app/flow/PairingCodes.h"
#include "app/flow/PairingViewModel.h"
#include "app/terminal/TerminalQR.h"
#include "app/terminal/TerminalScreen.h"
#include "kit/PairingPayload.h"

#include <QObject>
#include <QTimer>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The pager of `tandrel pair`: the codes drawn in the terminal, redrawn or rebuilt as it is
// resized, paged by hand or by themselves, and a new set on request ("Show a new one").
namespace tandrel {

class TerminalPager : public QObject {
    Q_OBJECT

public:
    // `usageSummary` and `accountName` are shown above the codes of every set.
    TerminalPager(TerminalScreen& screen, quotrix::Clock now, std::string usageSummary,
                  std::string accountName, QObject* parent = nullptr);

    // Shows the codes of `payload` on the full screen; false when they could not be made.
    bool show(std::shared_ptr<const quotrix::PairingPayload> payload);
    // A key pressed while the codes are shown.
    void handleKey(TerminalKey key);
    // A new window size: the same set redrawn while its codes fit, else a new set that fits.
    void resized();
    // The pairing is over: nothing more is drawn and the codes stop advancing.
    void close();

signals:
    // "Done", or a new set could not be made.
    void closed();

private:
    // Shows `codes` in place of any set shown.
    void show(PairingCodes codes);
    // A set cut into the largest slices whose codes fit the terminal as it is now, beside the
    // pager's texts; 600-byte slices when none fits or the output is not a terminal.
    std::optional<PagerSession> sizedSession(const quotrix::PairingPayload& payload);
    // How to get fewer codes, when `total` at `size` are many more than --png needs: a larger
    // terminal that needs at most half of them, and the --png count; empty otherwise.
    std::string fewerCodesHint(const std::string& text, std::int64_t total,
                               TerminalScreen::Size size) const;
    void draw(bool clear);
    // The pager's screen rows for the terminal's current size.
    std::vector<std::string> screenRows();
    // The drawn codes of the current set, read back once per set.
    const std::vector<TerminalQR::ModuleGrid>& codeGrids();
    // "Show a new one": a new set built for the terminal's current size, from its first code.
    void showNewSet();
    void toggleAutoAdvance();

    TerminalScreen& screen_;
    quotrix::Clock now_;
    std::string usageSummary_;
    std::string accountName_;
    std::optional<PairingCodes> set_;
    std::unique_ptr<PairingViewModel> codes_;
    std::string fewerCodesHint_; // of the set shown
    QTimer autoAdvance_;
    bool rebuilding_ = false; // a new set is being made; drawn once it starts at its first code
    bool closed_ = false;
    std::vector<std::string> drawnRows_; // what the screen shows now
    qint64 gridsKey_ = 0;                // the set `grids_` was read from
    std::vector<TerminalQR::ModuleGrid> grids_;
};

// Time each code stays on screen while the codes advance by themselves.
inline constexpr int autoAdvanceMilliseconds = 2000;

} // namespace tandrel
