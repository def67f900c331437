// `tandrel pair --png DIR`: the codes written as owner-only PNG files instead of drawn, and
// removed again once done with unless they are to stay.
#include "app/host/Files.h"
#include "app/terminal/CommandLine.h"
#include "app/terminal/TerminalPairing.h"
#include "app/terminal/TerminalText.h"

#include <QBuffer>
#include <filesystem>
#include <unistd.h>

namespace tandrel {

void TerminalPairing::writeCodes() {
    namespace fs = std::filesystem;
    const fs::path directory(*options_.pngDirectory);
    std::error_code error;
    fs::create_directories(directory, error);
    const PagerSession& session = pager_->session();
    for (const PagerCode& code : session.codes) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        const fs::path file = directory / ("tandrel-code-" + std::to_string(code.id) + "-of-" +
                                           std::to_string(code.total) + ".png");
        if (!code.image.save(&buffer, "PNG") ||
            !Files::replace(file, std::string_view(bytes.constData(),
                                                   static_cast<std::size_t>(bytes.size())))) {
            screen_.write("Cannot write " + TerminalText::escaped(file.string()) + "\n");
            finish(CommandLine::exitFailure);
            return;
        }
        codeFiles_.push_back(file);
        screen_.write("Wrote " + TerminalText::escaped(file.string()) + "\n");
    }
    // Nobody can press a key: the files stay for the user to scan and delete.
    if (!screen_.inputIsTerminal()) {
        codeFiles_.clear();
        screen_.write("The codes expire in 10 minutes; they hold the credential, so delete them "
                      "once scanned.\n");
        finish(CommandLine::exitSuccess);
        return;
    }
    screen_.write(options_.keepPNG
                      ? "The files stay after this; they hold the credential, so delete them "
                        "once scanned. Press q when done.\n"
                      : "The files are removed when you press q or the codes expire.\n");
    connect(pager_.get(), &PairingViewModel::changed, this, &TerminalPairing::drawPNGWait);
    pager_->appear();
    drawPNGWait();
}

void TerminalPairing::drawPNGWait() {
    if (pager_ == nullptr || done_)
        return;
    if (pager_->expired()) {
        screen_.write("\n" + pager_->expiredNotice().toStdString() + "\n");
        finish(CommandLine::exitSuccess);
        return;
    }
    const std::string line = pager_->countdownText().toStdString() + " \u00B7 q done";
    if (line == lastPNGWaitLine_)
        return;
    lastPNGWaitLine_ = line;
    screen_.write(screen_.outputIsTerminal() ? "\r" + line + "\x1b[K" : line + "\n");
}

void TerminalPairing::removeCodeFiles() {
    if (options_.keepPNG)
        return;
    bool removedAny = false;
    for (const std::filesystem::path& file : codeFiles_)
        removedAny = ::unlink(file.c_str()) == 0 || removedAny;
    if (removedAny)
        screen_.write("Removed the code files.\n");
    codeFiles_.clear();
}

} // namespace tandrel
