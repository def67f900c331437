#include "app/terminal/TerminalPairing.h"

#include "app/flow/Startup.h"
#include "app/terminal/CommandLine.h"
#include "app/terminal/TerminalText.h"
#include "kit/UnicodeText.h"

#include <QCoreApplication>
#include <algorithm>
#include <cstring>

namespace tandrel {
namespace {

// Lines that stay once written: one per step as it finishes, and how the attempt ended.
std::string finishedLines(const GuidedFlowController& controller, std::size_t& printed,
                          bool savedSessionWaits) {
    const auto& steps = controller.steps();
    const bool failed = !controller.isRunning() && controller.errorMessage();
    const std::size_t finished =
        controller.result()
            ? steps.size()
            : std::min(steps.size(),
                       static_cast<std::size_t>(std::max(controller.currentStep(), 0)));
    std::string text;
    for (; printed < finished; ++printed)
        text += "\u2713 " + steps[printed].title + "\n";
    if (failed && printed < steps.size()) {
        text += "\u2717 " + steps[printed].title + "\n\n" + controller.errorHeading() + "\n" +
                *controller.errorMessage() + "\n";
        // The window offers a button for it; here it is a command.
        if (savedSessionWaits)
            text += "Run `tandrel recover` to put the saved session back.\n";
        printed = steps.size();
    }
    return text;
}

// The step that runs now, with its status: redrawn in place at a terminal, never written
// elsewhere.
std::string runningLines(const PairingFlow& flow) {
    const GuidedFlowController& controller = flow.controller();
    const auto& steps = controller.steps();
    const auto current = static_cast<std::size_t>(std::max(controller.currentStep(), 0));
    if (!controller.isRunning() || current >= steps.size())
        return {};
    std::string text = "\u25B6 " + steps[current].title + " (" + flow.stepCounterText() + ")\n";
    if (!controller.statusText().empty() && controller.statusText() != steps[current].body)
        text += "  " + controller.statusText() + "\n";
    // The window asks with Continue and Cancel; here it is a prompt.
    if (!flow.question().empty())
        text += "\n" + flow.question() + "\nPress c to continue, or q to cancel.\n";
    if (controller.isCancelling())
        text += "Cancelling\u2026\n";
    return text;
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
    connect(flow_.get(), &PairingFlow::questionAsked, this, &TerminalPairing::drawGuided);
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
        flow_->start(source->providerID(), std::string(quotrix::UnicodeText::trimmed(key)),
                     options_.accountName);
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
    // Kept above the codes' screen: what the phone will show, also once it is left.
    screen_.write(usageSummary.empty() ? "\n" : TerminalText::escaped(usageSummary) + "\n\n");
    bool shown = false;
    if (options_.pngDirectory) {
        // Files are made as the window shows the codes, not sized to this terminal.
        std::optional<PagerSession> session = Startup::makeSession(payload);
        if (session) {
            pngExport_ = std::make_unique<TerminalPNGExport>(screen_, *options_.pngDirectory,
                                                             options_.keepPNG);
            connect(pngExport_.get(), &TerminalPNGExport::ended, this, &TerminalPairing::finish);
            pngExport_->show(std::move(*session), services_.now);
            shown = true;
        }
    } else {
        pager_ = std::make_unique<TerminalPager>(screen_, services_.now, usageSummary,
                                                 coordinator_.accountName(payload));
        connect(pager_.get(), &TerminalPager::closed, this, &TerminalPairing::codesClosed);
        shown = pager_->show(std::make_shared<const quotrix::PairingPayload>(payload));
        if (!shown)
            pager_.reset();
    }
    if (!shown) {
        screen_.write("The pairing codes could not be made.\n");
        finish(CommandLine::exitFailure);
    }
}

void TerminalPairing::codesClosed() {
    closingLine_ = "\u2713 Codes closed. Open QuotrixWidget on your phone to see " +
                   TerminalText::escaped(title_) + ".\n";
    finish(CommandLine::exitSuccess);
}

void TerminalPairing::drawGuided() {
    if (!guiding_ || flow_ == nullptr || done_)
        return;
    const bool atTerminal = screen_.outputIsTerminal();
    const TerminalScreen::Size size = screen_.size().value_or(TerminalScreen::unbounded);
    std::string lasting;
    if (!titleWritten_) {
        lasting = TerminalText::escaped(title_) + "\n";
        titleWritten_ = true;
    }
    lasting += TerminalText::escaped(
        finishedLines(flow_->controller(), stepsWritten_, savedSessionWaits_));
    // Elsewhere than at a terminal nothing is redrawn: the sign-in's address and prompt are
    // written once each, as they come.
    const std::string running = atTerminal ? TerminalText::escaped(runningLines(*flow_)) : "";
    const std::string signIn = codePrompt_.lines(*flow_, running, size);
    std::string frame;
    int frameLines = 0;
    if (atTerminal) {
        std::vector<std::string> lines = TerminalText::wrap(running + signIn, size.columns);
        if (!lines.empty() && lines.back().empty())
            lines.pop_back(); // the frame's final line break
        for (const std::string& line : lines)
            frame += line + "\n";
        frameLines = static_cast<int>(lines.size());
    } else if (signIn != lastGuidedFrame_) {
        lasting += signIn;
    }
    if (lasting.empty() && (!atTerminal || frame == lastGuidedFrame_)) {
        lastGuidedFrame_ = atTerminal ? frame : signIn;
        finishIfFailed();
        return;
    }
    std::string out;
    if (guidedLinesDrawn_ > 0)
        out += "\x1b[" + std::to_string(guidedLinesDrawn_) + "F\x1b[J";
    out += lasting + frame;
    screen_.write(out);
    lastGuidedFrame_ = atTerminal ? frame : signIn;
    guidedLinesDrawn_ = frameLines;
    finishIfFailed();
}

void TerminalPairing::finishIfFailed() {
    const GuidedFlowController& controller = flow_->controller();
    if (!controller.isRunning() && controller.errorMessage())
        finish(CommandLine::exitFailure);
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
        if (guiding_ && !flow_->question().empty()) {
            if (key == TerminalKey::confirm || key == TerminalKey::enter)
                flow_->answer();
            else if (key == TerminalKey::quit)
                interrupt();
            continue;
        }
        if (pngExport_ != nullptr) {
            // The files are what is shown; only "Done" applies.
            if (key == TerminalKey::quit)
                codesClosed();
        } else if (pager_ != nullptr) {
            pager_->handleKey(key);
        }
    }
    if (screen_.inputEnded())
        keyNotifier_.setEnabled(false);
}

void TerminalPairing::handleCodeInput() {
    std::string bytes = screen_.readBytes();
    const CodeTyping::Event event = codePrompt_.type(bytes);
    explicit_bzero(bytes.data(), bytes.size());
    if (event == CodeTyping::Event::interrupted) {
        interrupt();
    } else if (event == CodeTyping::Event::entered && guiding_) {
        codePrompt_.send(*flow_);
        drawGuided();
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
    } else if (pager_ != nullptr) {
        pager_->resized();
    }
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
    if (pager_ != nullptr)
        pager_->close();
    exitStatus_ = status;
    keyNotifier_.setEnabled(false);
    if (pngExport_ != nullptr)
        pngExport_->close();
    screen_.restore();
    if (!closingLine_.empty())
        screen_.write(closingLine_);
    emit finished(status);
}

} // namespace tandrel
