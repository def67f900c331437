#pragma once

#include "app/flow/PairingViewModel.h"
#include "app/terminal/TerminalScreen.h"

#include <QObject>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// `tandrel pair --png DIR`: the codes written as owner-only PNG files instead of drawn, and
// removed again once done with unless they are to stay.
namespace tandrel {

class TerminalPNGExport : public QObject {
    Q_OBJECT

public:
    TerminalPNGExport(TerminalScreen& screen, std::filesystem::path directory, bool keep,
                      QObject* parent = nullptr);

    // Writes the codes of `session`, then shows their countdown until `close` or the expiry.
    void show(PagerSession session, quotrix::Clock now);
    // The pairing is over: the countdown's line ended, and the files removed unless they stay.
    void close();

signals:
    // The command ends with `exitStatus`: a file could not be written, nobody can press a key,
    // or the codes expired.
    void ended(int exitStatus);

private:
    // At a terminal the countdown on one line, redrawn in place.
    void drawWait();
    void removeFiles();

    TerminalScreen& screen_;
    std::filesystem::path directory_;
    bool keep_;
    std::unique_ptr<PairingViewModel> codes_;
    std::vector<std::filesystem::path> files_;
    std::string lastWaitLine_;
    bool closed_ = false;
};

} // namespace tandrel
