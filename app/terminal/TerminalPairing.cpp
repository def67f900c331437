#include "app/terminal/TerminalPairing.h"

#include "app/host/Files.h"
#include "app/terminal/CommandLine.h"
#include "app/terminal/TerminalQR.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QEventLoop>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace tandrel {
namespace {

int signalWriteFD = -1;

extern "C" void onTerminalSignal(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(signalWriteFD, &byte, 1);
    errno = saved;
}

constexpr int handledSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction previousActions[3];

// Characters of UTF-8 text, which is what a terminal cell counts for our texts.
int displayWidth(std::string_view text) {
    int width = 0;
    bool inEscape = false;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (inEscape) {
            inEscape = !(byte >= 0x40 && byte <= 0x7E && byte != '[');
            continue;
        }
        if (byte == 0x1b) {
            inEscape = true;
            continue;
        }
        if ((byte & 0xC0) != 0x80)
            ++width;
    }
    return width;
}

std::string stepLines(GuidedSheetModel& sheet, const std::string& title) {
    const GuidedFlowController& controller = sheet.controller();
    std::string text = title + "\n";
    const auto& steps = controller.steps();
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const int index = static_cast<int>(i);
        const char* marker = "   ";
        if (index < controller.currentStep() || controller.result())
            marker = " \u2713 ";
        else if (index == controller.currentStep())
            marker = controller.errorMessage() ? " \u2717 " : " \u25B6 ";
        text += marker + steps[i].title + "\n";
    }
    text += sheet.stepCounterText().toStdString() + ": " + controller.statusText() + "\n";
    if (controller.errorMessage())
        text += "\n" + *controller.errorMessage() + "\n";
    else if (controller.isCancelling())
        text += "Cancelling\u2026\n";
    return text;
}

std::string idOf(const CredentialSource& source, const AppCoordinator& coordinator) {
    switch (source.kind()) {
    case ProviderKind::claudeCode:
        return "claude-code";
    case ProviderKind::codex:
        return "codex";
    case ProviderKind::apiKey:
        break;
    }
    const auto& profiles = coordinator.apiKeyProfilesByDisplayName();
    const auto found = profiles.find(source.displayName());
    return found != profiles.end() ? found->second.id : std::string();
}

std::string padded(const std::string& text, int width) {
    return text +
           std::string(static_cast<std::size_t>(std::max(0, width - displayWidth(text))), ' ');
}

} // namespace

SignalPipe::SignalPipe() {
    if (::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    signalWriteFD = fds_[1];
    for (std::size_t i = 0; i < std::size(handledSignals); ++i) {
        struct sigaction action {};
        action.sa_handler = onTerminalSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0; // no SA_RESTART: a blocking read of the key ends at Ctrl-C
        ::sigaction(handledSignals[i], &action, &previousActions[i]);
    }
}

SignalPipe::~SignalPipe() {
    if (fds_[0] < 0)
        return;
    for (std::size_t i = 0; i < std::size(handledSignals); ++i)
        ::sigaction(handledSignals[i], &previousActions[i], nullptr);
    signalWriteFD = -1;
    ::close(fds_[0]);
    ::close(fds_[1]);
}

bool SignalPipe::drain() const {
    bool any = false;
    char buffer[16];
    while (fds_[0] >= 0 && ::read(fds_[0], buffer, sizeof buffer) > 0)
        any = true;
    return any;
}

TerminalPairing::TerminalPairing(RootViewModel& root, AppCoordinator& coordinator,
                                 TerminalScreen& screen, const SignalPipe& signalPipe,
                                 Options options, QObject* parent)
    : QObject(parent), root_(root), coordinator_(coordinator), screen_(screen),
      signals_(signalPipe), options_(std::move(options)),
      keyNotifier_(screen.inputFD(), QSocketNotifier::Read),
      signalNotifier_(signalPipe.readFD(), QSocketNotifier::Read) {
    keyNotifier_.setEnabled(false);
    connect(&keyNotifier_, &QSocketNotifier::activated, this, &TerminalPairing::handleKeys);
    connect(&signalNotifier_, &QSocketNotifier::activated, this, &TerminalPairing::handleSignal);
    connect(&root_, &RootViewModel::sheetChanged, this, &TerminalPairing::sheetChanged);
}

void TerminalPairing::start(const std::shared_ptr<CredentialSource>& source) {
    title_ = source->displayName();
    screen_.enterKeyMode();
    keyNotifier_.setEnabled(true);
    coordinator_.select(source);
}

void TerminalPairing::sheetChanged() {
    if (done_)
        return;
    if (GuidedSheetModel* guided = root_.guidedSheet()) {
        guided_ = guided;
        connect(guided, &GuidedSheetModel::changed, this, &TerminalPairing::drawGuided);
        if (guided->hasKeyField() && options_.key) {
            guided->setKey(QString::fromStdString(*options_.key));
            // The sheet holds the key now and clears it once used; drop this copy.
            std::fill(options_.key->begin(), options_.key->end(), '\0');
            options_.key.reset();
        }
        guided->primary(); // "Continue" or "Verify & Pair"
        drawGuided();
        return;
    }
    if (PairingViewModel* pager = root_.pairingSheet()) {
        const bool wasGuided = !guided_.isNull();
        guided_ = nullptr;
        pager_ = pager;
        if (wasGuided)
            screen_.write("\n");
        if (options_.pngDirectory) {
            writeCodes();
            return;
        }
        connect(pager, &PairingViewModel::changed, this, [this] { drawPager(false); });
        screen_.enterFullScreen();
        pager->appear();
        drawPager(true);
        return;
    }
    // No sheet: "Done", a finished cancel, or codes that could not be built.
    if (pager_ != nullptr) {
        finish(CommandLine::exitSuccess);
    } else if (interrupted_) {
        screen_.write("Cancelled.\n");
        finish(CommandLine::exitInterrupted);
    } else {
        screen_.write("The pairing codes could not be made.\n");
        finish(CommandLine::exitFailure);
    }
}

void TerminalPairing::drawGuided() {
    if (guided_ == nullptr || done_)
        return;
    const std::string frame = stepLines(*guided_, title_);
    if (frame == lastGuidedFrame_)
        return;
    std::string out;
    if (guidedLinesDrawn_ > 0 && screen_.outputIsTerminal())
        out += "\x1b[" + std::to_string(guidedLinesDrawn_) + "F\x1b[J";
    else if (guidedLinesDrawn_ > 0)
        out += "\n";
    out += frame;
    screen_.write(out);
    lastGuidedFrame_ = frame;
    // Rows the frame took, long lines wrapping at the terminal's width.
    const int columns = screen_.size() ? std::max(1, screen_.size()->columns) : 1 << 20;
    guidedLinesDrawn_ = 0;
    std::size_t start = 0;
    while (start < frame.size()) {
        const std::size_t end = frame.find('\n', start);
        const int width = displayWidth(std::string_view(frame).substr(start, end - start));
        guidedLinesDrawn_ += std::max(1, (width + columns - 1) / columns);
        start = end + 1;
    }
    const GuidedFlowController& controller = guided_->controller();
    if (!controller.isRunning() && controller.errorMessage())
        finish(CommandLine::exitFailure);
}

void TerminalPairing::drawPager(bool clear) {
    if (pager_ == nullptr || done_)
        return;
    std::vector<std::string> lines;
    lines.push_back(pager_->heading().toStdString());
    lines.push_back(pager_->instruction().toStdString());
    lines.emplace_back();
    if (pager_->expired()) {
        lines.push_back(pager_->expiredNotice().toStdString());
        lines.push_back("Press r to show a new one.");
    } else if (pager_->hasCode()) {
        const std::optional<TerminalQR::ModuleGrid> grid =
            TerminalQR::moduleGrid(pager_->codeImage());
        const std::optional<TerminalScreen::Size> size = screen_.size();
        // Beside the code: heading, instruction, two blank lines and up to three lines below.
        const int otherRows = 8;
        if (!grid) {
            lines.push_back("The code cannot be drawn here; use --png DIR.");
        } else if (size && (size->columns < TerminalQR::columnsNeeded(*grid) ||
                            size->rows < TerminalQR::rowsNeeded(*grid) + otherRows)) {
            lines.push_back("This terminal is " + std::to_string(size->columns) + " \u00D7 " +
                            std::to_string(size->rows) + "; the code needs at least " +
                            std::to_string(TerminalQR::columnsNeeded(*grid)) + " columns and " +
                            std::to_string(TerminalQR::rowsNeeded(*grid) + otherRows) +
                            " rows. Enlarge the window, or use --png DIR.");
        } else {
            for (std::string& row : TerminalQR::halfBlockRows(*grid))
                lines.push_back(std::move(row));
        }
    }
    lines.emplace_back();
    if (pager_->showsPagerRow())
        lines.push_back(pager_->positionText().toStdString() + " \u00B7 " +
                        pager_->viewedText().toStdString());
    lines.push_back(pager_->countdownText().toStdString());
    lines.push_back("Right/n next \u00B7 Left/p previous \u00B7 r show a new one \u00B7 q done");

    std::string out = clear ? "\x1b[H\x1b[2J" : "\x1b[H";
    for (const std::string& line : lines)
        out += line + "\x1b[K\r\n";
    out += "\x1b[J";
    screen_.write(out);
}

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
            screen_.write("Cannot write " + file.string() + "\n");
            finish(CommandLine::exitFailure);
            return;
        }
        codeFiles_.push_back(file);
        screen_.write("Wrote " + file.string() + "\n");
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
    connect(pager_, &PairingViewModel::changed, this, &TerminalPairing::drawPNGWait);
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

void TerminalPairing::handleKeys() {
    for (const TerminalKey key : screen_.readKeys()) {
        if (done_)
            return;
        if (key == TerminalKey::interrupt) {
            interrupt();
            continue;
        }
        if (pager_ == nullptr)
            continue;
        if (options_.pngDirectory && key != TerminalKey::quit)
            continue; // the files are what is shown; only "Done" applies
        switch (key) {
        case TerminalKey::next:
            pager_->showNext();
            break;
        case TerminalKey::previous:
            pager_->showPrevious();
            break;
        case TerminalKey::redo:
            pager_->redo(); // "Show a new one"
            drawPager(true);
            break;
        case TerminalKey::quit:
            pager_->done(); // "Done"
            return;
        case TerminalKey::interrupt:
        case TerminalKey::other:
            break;
        }
    }
    if (screen_.inputEnded())
        keyNotifier_.setEnabled(false);
}

void TerminalPairing::handleSignal() {
    if (signals_.drain())
        interrupt();
}

void TerminalPairing::interrupt() {
    if (done_)
        return;
    if (guided_ != nullptr && guided_->controller().isRunning()) {
        if (interrupted_)
            return; // the cancel runs; the original session is being put back
        interrupted_ = true;
        guided_->secondary(); // "Cancel": waits for the attempt to end, then closes the sheet
        drawGuided();
        return;
    }
    interrupted_ = true;
    finish(CommandLine::exitInterrupted);
}

void TerminalPairing::finish(int status) {
    if (done_)
        return;
    done_ = true;
    exitStatus_ = status;
    keyNotifier_.setEnabled(false);
    if (!codeFiles_.empty() && screen_.outputIsTerminal())
        screen_.write("\n");
    removeCodeFiles();
    screen_.restore();
    emit finished(status);
}

std::string providerListText(RootViewModel& root, AppCoordinator& coordinator) {
    QEventLoop loop;
    QObject::connect(&coordinator, &AppCoordinator::isDiscoveringChanged, &loop, [&] {
        if (!coordinator.isDiscovering())
            loop.quit();
    });
    root.contentShown();
    if (coordinator.isDiscovering())
        loop.exec();

    const std::vector<SourceRow> rows = coordinator.rows();
    const std::vector<ProviderRowState>& states = root.providerList().rowStates();
    int nameWidth = 0;
    int detailWidth = 0;
    for (const ProviderRowState& state : states) {
        nameWidth = std::max(nameWidth, displayWidth(state.displayName.toStdString()));
        detailWidth = std::max(detailWidth, displayWidth(state.detail.toStdString()));
    }
    std::string text;
    for (std::size_t i = 0; i < states.size() && i < rows.size(); ++i) {
        text += padded(states[i].displayName.toStdString(), nameWidth) + "  " +
                padded(states[i].detail.toStdString(), detailWidth) + "  " +
                idOf(*rows[i].first, coordinator) + "\n";
    }
    return text;
}

} // namespace tandrel
