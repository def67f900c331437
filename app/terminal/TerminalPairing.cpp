#include "app/terminal/TerminalPairing.h"

#include "app/pairing/QRRenderer.h"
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

// Writes `bytes` to `path` readable by the owner only from the moment the file exists.
bool writePrivateFile(const std::filesystem::path& path, const QByteArray& bytes) {
    const std::filesystem::path temporary = path.string() + ".partial";
    ::unlink(temporary.c_str());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const char* data = bytes.constData();
    auto left = static_cast<std::size_t>(bytes.size());
    bool ok = true;
    while (left > 0) {
        const ssize_t written = ::write(fd, data, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            ok = false;
            break;
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

// The sign-in address as half-block rows, small enough to scan from a phone; empty when it
// cannot be drawn.
std::vector<std::string> addressCodeRows(const std::string& address) {
    QRRenderResult rendered = QRRenderer::renderQRCode(address, 512);
    if (!rendered)
        return {};
    const QRBitmap& bitmap = rendered.value();
    const QImage image(bitmap.data(), bitmap.width(), bitmap.height(),
                       static_cast<qsizetype>(bitmap.stride()), QImage::Format_Grayscale8);
    const std::optional<TerminalQR::ModuleGrid> grid = TerminalQR::moduleGrid(image.copy());
    return grid ? TerminalQR::halfBlockRows(*grid) : std::vector<std::string>{};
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

TerminalPairing::~TerminalPairing() {
    explicit_bzero(typedCode_.data(), typedCode_.size());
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
    const std::string frame = stepLines(*guided_, title_) + signInLines();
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
        if (!code.image.save(&buffer, "PNG") || !writePrivateFile(file, bytes)) {
            screen_.write("Cannot write " + file.string() + "\n");
            finish(CommandLine::exitFailure);
            return;
        }
        screen_.write("Wrote " + file.string() + "\n");
    }
    screen_.write("The codes expire in 10 minutes; they hold the credential, so delete them once "
                  "scanned.\n");
    finish(CommandLine::exitSuccess);
}

std::string TerminalPairing::signInLines() {
    if (guided_ == nullptr || !guided_->showsSignInLinks()) {
        codeSent_ = false;
        return {};
    }
    const std::string address = guided_->signInAddress().toStdString();
    if (address != rowsAddress_) {
        rowsAddress_ = address;
        addressRows_ = addressCodeRows(address);
    }
    std::string text = "\nIf your browser did not open, open the sign-in page from here (or scan "
                       "it with your phone):\n" +
                       address + "\n";
    for (const std::string& row : addressRows_)
        text += row + "\n";
    if (guided_->showsCodeField())
        text += "\nPaste the code shown after you sign in, then press Enter (it is not "
                "shown).\nCode:\n";
    else if (codeSent_)
        text += "\nSign-in code sent.\n";
    return text;
}

void TerminalPairing::handleCodeInput() {
    std::string bytes = screen_.readBytes();
    bool send = false;
    for (std::size_t i = 0; i < bytes.size() && !send; ++i) {
        const char c = bytes[i];
        if (c == '\x03') {
            interrupt();
            break;
        }
        if (c == '\x1b') { // an escape sequence (bracketed paste, arrows) is not part of it
            if (i + 1 < bytes.size() && bytes[i + 1] == '[') {
                i += 2;
                while (i < bytes.size() && (bytes[i] < 0x40 || bytes[i] > 0x7e))
                    ++i;
            } else {
                ++i;
            }
            continue;
        }
        if (c == '\r' || c == '\n')
            send = !typedCode_.empty();
        else if (c == '\x7f' || c == '\b') {
            if (!typedCode_.empty())
                typedCode_.pop_back();
        } else if (static_cast<unsigned char>(c) >= 0x20) {
            typedCode_.push_back(c);
        }
    }
    explicit_bzero(bytes.data(), bytes.size());
    if (send && guided_ != nullptr) {
        guided_->setCode(
            QString::fromUtf8(typedCode_.data(), static_cast<qsizetype>(typedCode_.size())));
        explicit_bzero(typedCode_.data(), typedCode_.size());
        typedCode_.clear();
        guided_->sendCode(); // clears the model's copy
        codeSent_ = true;
        drawGuided();
    }
    if (screen_.inputEnded())
        keyNotifier_.setEnabled(false);
}

void TerminalPairing::handleKeys() {
    if (guided_ != nullptr && guided_->showsCodeField() && !done_) {
        handleCodeInput();
        return;
    }
    for (const TerminalKey key : screen_.readKeys()) {
        if (done_)
            return;
        if (key == TerminalKey::interrupt) {
            interrupt();
            continue;
        }
        if (pager_ == nullptr)
            continue;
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
