/*
 * Writes each pairing code to its own PNG file, then keeps a countdown line up to date until the
 * codes expire or the export is closed. Without a terminal for input it ends right after writing.
 * The list of written files decides what closing deletes, so a file is recorded once its write has
 * succeeded, and emptying the list leaves the files in place. The ended signal only reports an
 * exit status; the cleanup happens in close().
 */
#include "app/terminal/TerminalPNGExport.h"

#include "app/flow/FrontEndServices.h"
#include "app/terminal/CommandLine.h"
#include "app/terminal/TerminalText.h"

#include <QBuffer>
#include <unistd.h>

namespace tandrel {

TerminalPNGExport::TerminalPNGExport(TerminalScreen& screen, std::filesystem::path directory,
                                     bool keep, QObject* parent)
    : QObject(parent), screen_(screen), directory_(std::move(directory)), keep_(keep) {}

void TerminalPNGExport::show(PagerSession session, quotrix::Clock now) {
    namespace fs = std::filesystem;
    codes_ = std::make_unique<PairingViewModel>(std::move(session), std::move(now));
    std::error_code error;
    fs::create_directories(directory_, error);
    for (const PagerCode& code : codes_->session().codes) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        const fs::path file = directory_ / ("tandrel-code-" + std::to_string(code.id) + "-of-" +
                                            std::to_string(code.total) + ".png");
        if (!code.image.save(&buffer, "PNG") ||
            !Files::replace(file, std::string_view(bytes.constData(),
                                                   static_cast<std::size_t>(bytes.size())))) {
            // Files written before the failure stay in files_, so close() can still remove them.
            screen_.write("Cannot write " + TerminalText::escaped(file.string()) + "\n");
            emit ended(CommandLine::exitFailure);
            return;
        }
        files_.push_back(file);
        screen_.write("Wrote " + TerminalText::escaped(file.string()) + "\n");
    }
    // Nobody can press a key: the files stay for the user to scan and delete.
    if (!screen_.inputIsTerminal()) {
        // With the list empty, a later close() deletes nothing, even when keep_ is false.
        files_.clear();
        screen_.write("The codes expire in 10 minutes; they hold the credential, so delete them "
                      "once scanned.\n");
        emit ended(CommandLine::exitSuccess);
        return;
    }
    screen_.write(keep_ ? "The files stay after this; they hold the credential, so delete them "
                          "once scanned. Press q when done.\n"
                        : "The files are removed when you press q or the codes expire.\n");
    connect(codes_.get(), &PairingViewModel::changed, this, &TerminalPNGExport::drawWait);
    codes_->appear();
    drawWait();
}

void TerminalPNGExport::drawWait() {
    if (closed_)
        return;
    if (codes_->expired()) {
        screen_.write("\n" + codes_->expiredNotice().toStdString() + "\n");
        emit ended(CommandLine::exitSuccess);
        return;
    }
    const std::string line = codes_->countdownText().toStdString() + " \u00B7 q done";
    // Repeats are skipped, so redirected output gets a new line only when the text differs.
    if (line == lastWaitLine_)
        return;
    lastWaitLine_ = line;
    // The erase after the text clears what a longer earlier line would leave behind.
    screen_.write(screen_.outputIsTerminal() ? "\r" + line + "\x1b[K" : line + "\n");
}

void TerminalPNGExport::close() {
    if (closed_)
        return;
    // Set first, so drawWait() ignores later changes and a second close() does nothing.
    closed_ = true;
    // The countdown redrawn in place has no newline of its own, so its line is ended before
    // anything else is printed.
    if (!files_.empty() && screen_.outputIsTerminal())
        screen_.write("\n");
    removeFiles();
}

void TerminalPNGExport::removeFiles() {
    if (keep_)
        return;
    bool removedAny = false;
    // unlink stands on the left so that it runs for each file; with removedAny first, || would
    // skip the rest after one success.
    for (const std::filesystem::path& file : files_)
        removedAny = ::unlink(file.c_str()) == 0 || removedAny;
    if (removedAny)
        screen_.write("Removed the code files.\n");
    files_.clear();
}

} // namespace tandrel
