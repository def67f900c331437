#include "app/terminal/TerminalPairing.h"

#include "app/flow/Startup.h"
#include "app/host/Files.h"
#include "app/pairing/QRRenderer.h"
#include "app/sources/SessionRecovery.h"
#include "app/terminal/CommandLine.h"
#include "app/terminal/TerminalQR.h"
#include "app/terminal/TerminalText.h"
#include "kit/JSONText.h"
#include "kit/JSONValue.h"
#include "kit/UnicodeText.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QEventLoop>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace tandrel {
namespace {

// Stands for the size of an output that is not a terminal: nothing is cut or wrapped.
constexpr TerminalScreen::Size unbounded{1 << 16, 1 << 16};

std::string utf8(const QString& value) {
    return value.toStdString();
}

// Pixels per side of a terminal set's images: whole pixels per module, so that the drawing
// reads the modules back exactly, and no more (a set holds up to 32 of them).
int terminalPixelSize(int modules) {
    return 8 * (modules + 2 * QRRenderer::quietZoneModules);
}

std::function<bool(int, std::int64_t)> fitsIn(TerminalScreen::Size size) {
    return [size](int side, std::int64_t total) {
        return PagerLayout::place(side, PagerLayout::widestPagerTexts(total), size).has_value();
    };
}

std::string stepLines(const PairingFlow& flow, bool savedSessionWaits, const std::string& title) {
    const GuidedFlowController& controller = flow.controller();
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
    text += flow.stepCounterText() + ": " + controller.statusText() + "\n";
    if (controller.errorMessage())
        text += "\n" + *controller.errorMessage() + "\n";
    // The window offers a button for it; here it is a command.
    if (controller.errorMessage() && !controller.isRunning() && savedSessionWaits)
        text += "Run `tandrel recover` to put the saved session back.\n";
    else if (controller.isCancelling())
        text += "Cancelling\u2026\n";
    return text;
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

} // namespace

TerminalPairing::TerminalPairing(const AppCoordinator& coordinator, Services services,
                                 TerminalScreen& screen, const SignalPipe& signalPipe,
                                 Options options, QObject* parent)
    : QObject(parent), coordinator_(coordinator), services_(std::move(services)), screen_(screen),
      signals_(signalPipe), options_(std::move(options)),
      keyNotifier_(screen.inputFD(), QSocketNotifier::Read),
      signalNotifier_(signalPipe.readFD(), QSocketNotifier::Read) {
    keyNotifier_.setEnabled(false);
    autoAdvance_.setInterval(autoAdvanceMilliseconds);
    connect(&autoAdvance_, &QTimer::timeout, this, [this] {
        if (pager_ != nullptr)
            pager_->showNextOrFirst();
    });
    connect(&keyNotifier_, &QSocketNotifier::activated, this, &TerminalPairing::handleKeys);
    connect(&signalNotifier_, &QSocketNotifier::activated, this, &TerminalPairing::handleSignal);
}

TerminalPairing::~TerminalPairing() {
    if (flow_)
        flow_->abandon();
}

void TerminalPairing::start(const std::shared_ptr<CredentialSource>& source) {
    title_ = source->displayName();
    screen_.enterKeyMode();
    keyNotifier_.setEnabled(true);
    savedSessionWaits_ = false;
    if (const SessionRecovery* recovery = source->sessionRecovery())
        savedSessionWaits_ = recovery->backupToPutBack().has_value();
    flow_ =
        std::make_unique<PairingFlow>(PairingFlow::over(coordinator_, services_.makeAPIKeySource),
                                      std::make_unique<GuidedFlowController>(source->steps()));
    connect(flow_.get(), &PairingFlow::stepChanged, this, &TerminalPairing::drawGuided);
    connect(flow_.get(), &PairingFlow::signInOffered, this, &TerminalPairing::drawGuided);
    connect(flow_.get(), &PairingFlow::codeRequested, this, &TerminalPairing::drawGuided);
    connect(flow_.get(), &PairingFlow::signInEnded, this, &TerminalPairing::drawGuided);
    connect(flow_.get(), &PairingFlow::codesReady, this, &TerminalPairing::codesReady);
    std::string key = options_.key.value_or(std::string());
    if (options_.key) {
        // The flow hands the key to the source it builds; drop this copy.
        std::fill(options_.key->begin(), options_.key->end(), '\0');
        options_.key.reset();
    }
    guiding_ = true;
    const bool started =
        flow_->start(source->providerID(), std::string(quotrix::UnicodeText::trimmed(key)));
    explicit_bzero(key.data(), key.size());
    if (!started) {
        screen_.write("The pairing could not start.\n");
        finish(CommandLine::exitFailure);
        return;
    }
    drawGuided();
}

void TerminalPairing::codesReady(const quotrix::PairingPayload& payload,
                                 const std::string& usageSummary) {
    if (done_ || !guiding_)
        return;
    guiding_ = false;
    usageSummary_ = usageSummary;
    screen_.write("\n");
    if (!showCodes(std::make_shared<const quotrix::PairingPayload>(payload))) {
        screen_.write("The pairing codes could not be made.\n");
        finish(CommandLine::exitFailure);
    }
}

bool TerminalPairing::showCodes(std::shared_ptr<const quotrix::PairingPayload> payload) {
    std::optional<PagerSession> session = services_.makeSession(*payload);
    if (!session)
        return false;
    payload_ = std::move(payload);
    if (pager_ != nullptr) {
        pager_->setSession(std::move(*session));
        return true;
    }
    pager_ = std::make_unique<PairingViewModel>(std::move(*session), services_.now);
    pager_->setUsageSummary(QString::fromStdString(usageSummary_));
    pager_->setAccountName(QString::fromStdString(coordinator_.accountName(*payload_)));
    if (options_.pngDirectory) {
        writeCodes();
        return true;
    }
    connect(pager_.get(), &PairingViewModel::changed, this, [this] { drawPager(false); });
    screen_.enterFullScreen();
    drawnRows_.clear();
    pager_->appear();
    drawPager(true);
    return true;
}

void TerminalPairing::codesClosed() {
    closingLine_ = "\u2713 Codes closed. Open QuotrixWidget on your phone to see " +
                   TerminalText::escaped(title_) + ".\n";
    finish(CommandLine::exitSuccess);
}

void TerminalPairing::drawGuided() {
    if (!guiding_ || flow_ == nullptr || done_)
        return;
    const TerminalScreen::Size size = screen_.size().value_or(unbounded);
    const std::string steps = TerminalText::escaped(stepLines(*flow_, savedSessionWaits_, title_));
    std::vector<std::string> lines =
        TerminalText::wrap(steps + signInLines(steps, size), size.columns);
    if (!lines.empty() && lines.back().empty())
        lines.pop_back(); // the frame's final line break
    std::string frame;
    for (const std::string& line : lines)
        frame += line + "\n";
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
    guidedLinesDrawn_ = static_cast<int>(lines.size());
    const GuidedFlowController& controller = flow_->controller();
    if (!controller.isRunning() && controller.errorMessage())
        finish(CommandLine::exitFailure);
}

void TerminalPairing::drawPager(bool clear) {
    if (pager_ == nullptr || done_ || rebuilding_)
        return;
    const std::vector<std::string> rows = pagerRows();
    const int columns = screen_.size().value_or(unbounded).columns;
    clear = clear || drawnRows_.empty();
    std::string out = clear ? "\x1b[H\x1b[2J" : "";
    // Only the rows that changed; a row as wide as the terminal is not followed by an erase,
    // which would take its last cell.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (!clear && i < drawnRows_.size() && drawnRows_[i] == rows[i])
            continue;
        out += "\x1b[" + std::to_string(i + 1) + ";1H" + rows[i];
        if (TerminalText::displayWidth(rows[i]) < columns)
            out += "\x1b[K";
    }
    if (!clear && rows.size() < drawnRows_.size())
        out += "\x1b[" + std::to_string(rows.size() + 1) + ";1H\x1b[J";
    drawnRows_ = rows;
    if (!out.empty())
        screen_.write(out);
}

const std::vector<TerminalQR::ModuleGrid>& TerminalPairing::codeGrids() {
    const std::vector<PagerCode>& codes = pager_->session().codes;
    const qint64 key = codes.empty() ? 0 : codes.front().image.cacheKey();
    if (key != gridsKey_ || grids_.size() != codes.size()) {
        gridsKey_ = key;
        grids_.clear();
        for (const PagerCode& code : codes) {
            std::optional<TerminalQR::ModuleGrid> grid = TerminalQR::moduleGrid(code.image);
            if (!grid) {
                grids_.clear();
                break;
            }
            grids_.push_back(std::move(*grid));
        }
    }
    return grids_;
}

std::vector<std::string> TerminalPairing::pagerRows() {
    // The smallest codes this payload can have, for the message when none of this set fits.
    auto smallest = [this]() -> std::optional<TerminalQR::Cut> {
        if (!payload_)
            return std::nullopt;
        const auto encoded = quotrix::encodePairingPayload(*payload_);
        return encoded ? TerminalQR::smallestCut(encoded.value()) : std::nullopt;
    };
    if (pager_->expired())
        autoAdvance_.stop();
    return PagerLayout::pagerScreen(*pager_, codeGrids(), autoAdvance_.isActive(), smallest,
                                    screen_.size().value_or(unbounded));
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

std::string TerminalPairing::signInLines(const std::string& otherText, TerminalScreen::Size size) {
    // The tool may ask for a code without printing an address it could be shown with.
    const bool showsAddress = flow_->isRunning() && !flow_->signInAddress().empty();
    const bool showsCodeField = flow_->isRunning() && flow_->codeIsRequested();
    if (!showsAddress && !showsCodeField) {
        codeSent_ = false;
        return {};
    }
    std::string head;
    if (showsAddress) {
        const std::string& address = flow_->signInAddress();
        if (address != rowsAddress_) {
            rowsAddress_ = address;
            addressRows_ = addressCodeRows(address);
        }
        head = "\nNo browser? Open this address on any device and sign in:\n" +
               TerminalText::escaped(address) + "\n";
    }
    std::string tail;
    if (showsCodeField)
        tail = "\nPaste the code shown after you sign in, then press Enter (it is not "
               "shown).\nCode:\n";
    else if (codeSent_)
        tail = "\nSign-in code sent.\n";
    // The QR code only when it fits whole, with the cursor's line below it: cut, or pushing the
    // address and the prompt off the screen, it helps nobody.
    std::string code = "\nOr scan it with your phone:\n";
    for (const std::string& row : addressRows_)
        code += row + "\n";
    const bool fits =
        !head.empty() && !addressRows_.empty() &&
        TerminalText::displayWidth(addressRows_.front()) <= size.columns &&
        static_cast<int>(TerminalText::wrap(otherText + head + code + tail, size.columns).size()) <=
            size.rows;
    if (!fits)
        code.clear();
    return head + code + tail;
}

void TerminalPairing::handleCodeInput() {
    std::string bytes = screen_.readBytes();
    const CodeTyping::Event event = codeTyping_.type(bytes);
    explicit_bzero(bytes.data(), bytes.size());
    if (event == CodeTyping::Event::interrupted) {
        interrupt();
    } else if (event == CodeTyping::Event::entered && guiding_) {
        std::string code = codeTyping_.take();
        const std::string_view trimmed = quotrix::UnicodeText::trimmed(code);
        if (!trimmed.empty())
            flow_->sendCode(std::string(trimmed));
        explicit_bzero(code.data(), code.size());
        codeSent_ = true;
        drawGuided();
    }
    if (screen_.inputEnded())
        keyNotifier_.setEnabled(false);
}

void TerminalPairing::handleKeys() {
    if (guiding_ && flow_->isRunning() && flow_->codeIsRequested() && !done_) {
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
        if (options_.pngDirectory && key != TerminalKey::quit)
            continue; // the files are what is shown; only "Done" applies
        switch (key) {
        case TerminalKey::next:
            if (autoAdvance_.isActive())
                autoAdvance_.start(); // the chosen code gets its full time
            pager_->showNext();
            break;
        case TerminalKey::previous:
            if (autoAdvance_.isActive())
                autoAdvance_.start();
            pager_->showPrevious();
            break;
        case TerminalKey::autoAdvance:
            toggleAutoAdvance();
            break;
        case TerminalKey::redo:
            showNewSet(); // "Show a new one"
            break;
        case TerminalKey::quit:
            codesClosed(); // "Done"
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
    const bool interrupted = signals_.drain();
    if (signals_.takeResize())
        resized();
    if (interrupted)
        interrupt();
}

void TerminalPairing::resized() {
    if (done_)
        return;
    if (guiding_) {
        lastGuidedFrame_.clear();
        drawGuided();
        return;
    }
    if (pager_ == nullptr || options_.pngDirectory)
        return;
    const std::optional<TerminalScreen::Size> size = screen_.size();
    drawnRows_.clear();
    if (size && !pager_->expired() && pager_->hasCode() && !codeGrids().empty()) {
        const int side = TerminalQR::largestSide(codeGrids());
        const auto total = static_cast<std::int64_t>(pager_->session().codes.size());
        if (!fitsIn(*size)(side, total) && payload_) {
            const auto encoded = quotrix::encodePairingPayload(*payload_);
            // A new set (built for this size) only when one fits; else the size message.
            if (encoded && TerminalQR::largestFittingCut(encoded.value(), fitsIn(*size))) {
                showNewSet();
                return;
            }
        }
    }
    drawPager(true);
}

void TerminalPairing::showNewSet() {
    drawnRows_.clear(); // the new set is drawn on a cleared screen
    rebuilding_ = true;
    CollectResult renewed = renewPairingPayload(*payload_, quotrix::Timestamp(services_.now()));
    const bool shown =
        renewed &&
        showCodes(std::make_shared<const quotrix::PairingPayload>(std::move(renewed).value()));
    rebuilding_ = false;
    if (!shown) {
        codesClosed();
        return;
    }
    // A set renewed within the second of the last one's expiry has the same expiry, which
    // alone does not reset the pager; a new set always starts at its first code.
    if (pager_ != nullptr && !done_)
        pager_->resetPager(); // and is drawn
}

void TerminalPairing::toggleAutoAdvance() {
    if (autoAdvance_.isActive()) {
        autoAdvance_.stop();
    } else if (pager_->session().codes.size() >= 2 && !pager_->expired()) {
        autoAdvance_.start();
    }
    drawPager(false);
}

void TerminalPairing::interrupt() {
    if (done_)
        return;
    if (guiding_ && flow_->isRunning()) {
        if (interrupted_)
            return; // the cancel runs; the original session is being put back
        interrupted_ = true;
        // Waits for the attempt to end, which puts the original session back.
        flow_->cancel([this] {
            if (done_)
                return;
            screen_.write("Cancelled.\n");
            finish(CommandLine::exitInterrupted);
        });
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
    autoAdvance_.stop();
    exitStatus_ = status;
    keyNotifier_.setEnabled(false);
    if (!codeFiles_.empty() && screen_.outputIsTerminal())
        screen_.write("\n");
    removeCodeFiles();
    screen_.restore();
    if (!closingLine_.empty())
        screen_.write(closingLine_);
    emit finished(status);
}

AppCoordinator::SessionBuilder terminalSessionBuilder(const TerminalScreen& screen) {
    return [&screen](const quotrix::PairingPayload& payload) -> std::optional<PagerSession> {
        const std::optional<TerminalScreen::Size> size = screen.size();
        const auto encoded = quotrix::encodePairingPayload(payload);
        std::optional<TerminalQR::Cut> cut;
        if (size && encoded)
            cut = TerminalQR::largestFittingCut(encoded.value(), fitsIn(*size));
        if (!cut)
            return Startup::makeSession(payload);
        return Startup::makeSizedSession(payload, terminalPixelSize(cut->modules), cut->sliceBytes);
    };
}

namespace {

struct ListRow {
    std::string name;
    std::string detail;
    std::string id;
    ProviderKind kind;
};

std::vector<ListRow> listRows(RootViewModel& root, AppCoordinator& coordinator) {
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
    std::vector<ListRow> result;
    for (std::size_t i = 0; i < states.size() && i < rows.size(); ++i) {
        result.push_back({utf8(states[i].displayName), utf8(states[i].detail),
                          rows[i].first->providerID(), states[i].kind});
    }
    return result;
}

// Narrowest a name or a detail column is elided to before the line is let wrap.
constexpr int narrowestListColumn = 8;

} // namespace

std::string providerListText(RootViewModel& root, AppCoordinator& coordinator,
                             std::optional<int> columns) {
    std::vector<ListRow> rows = listRows(root, coordinator);
    // Account names, profile labels and states can come from outside.
    for (ListRow& row : rows) {
        row.name = TerminalText::escaped(row.name);
        row.detail = TerminalText::escaped(row.detail);
        row.id = TerminalText::escaped(row.id);
    }
    rows.insert(rows.begin(), ListRow{"ACCOUNT", "FOUND", "ID", ProviderKind::apiKey});
    int nameWidth = 0;
    int detailWidth = 0;
    int idWidth = 0;
    for (const ListRow& row : rows) {
        nameWidth = std::max(nameWidth, TerminalText::displayWidth(row.name));
        detailWidth = std::max(detailWidth, TerminalText::displayWidth(row.detail));
        idWidth = std::max(idWidth, TerminalText::displayWidth(row.id));
    }
    if (columns) {
        // The details give way first, then the names; the IDs are what `pair` takes.
        const int room = *columns - idWidth - 4;
        const int over = nameWidth + detailWidth - room;
        if (over > 0) {
            const int detailCut = std::min(over, std::max(0, detailWidth - narrowestListColumn));
            detailWidth -= detailCut;
            nameWidth -= std::min(over - detailCut, std::max(0, nameWidth - narrowestListColumn));
        }
    }
    std::string text;
    for (const ListRow& row : rows) {
        text += TerminalText::padded(TerminalText::elide(row.name, nameWidth), nameWidth) + "  " +
                TerminalText::padded(TerminalText::elide(row.detail, detailWidth), detailWidth) +
                "  " + row.id + "\n";
    }
    return text;
}

std::string providerListJSON(RootViewModel& root, AppCoordinator& coordinator) {
    std::string text;
    for (const ListRow& row : listRows(root, coordinator)) {
        quotrix::JSONValue::Object object;
        object["id"] = quotrix::JSONValue(row.id);
        object["name"] = quotrix::JSONValue(row.name);
        object["kind"] = quotrix::JSONValue(std::string(rawValue(row.kind)));
        object["state"] = quotrix::JSONValue(row.detail);
        const auto line = quotrix::compactJSONText(quotrix::JSONValue(std::move(object)));
        if (line)
            text += line.value() + "\n";
    }
    return text;
}

} // namespace tandrel
