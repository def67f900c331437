/*
 * Runs one pairing in the terminal from its first step to an exit status. start() puts the
 * terminal in key mode, builds the flow and connects its signals to drawGuided(), which paints the
 * steps while guiding_ holds. When the flow has a payload, codesReady() clears guiding_ and hands
 * over to a PNG export or the pager. The two socket notifiers feed keys and signals to whichever
 * of these is current. Success, failure and interruption end in finish(), which closes the codes,
 * restores the screen and emits finished.
 */
#include "app/terminal/TerminalPairing.h"

#include "app/flow/PairingCodes.h"
#include "app/terminal/CommandLine.h"
#include "app/terminal/TerminalText.h"
#include "kit/UnicodeText.h"

#include <QCoreApplication>
#include <algorithm>
#include <cstring>

namespace tandrel {

// Key input stays off until start() has put the terminal in key mode. Signals are watched at once:
// an interrupt before start() finds guiding_ false, so it ends the pairing without touching the
// null flow_.
TerminalPairing::TerminalPairing(const Startup::StartUp& startUp, TerminalScreen& screen,
                                 const SignalPipe& signalPipe, Options options, QObject* parent)
    : QObject(parent), startUp_(startUp), screen_(screen), signals_(signalPipe),
      options_(std::move(options)), keyNotifier_(screen.inputFD(), QSocketNotifier::Read),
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
    bool savedSessionWaits = false;
    if (const SessionRecovery* recovery = source->sessionRecovery())
        savedSessionWaits = recovery->backupToPutBack().has_value();
    // Must exist before guiding_ is set, because drawGuided() uses steps_ without a null check.
    steps_ = std::make_unique<TerminalSteps>(screen_, title_, savedSessionWaits);
    flow_ = PairingFlow::make(startUp_, source->providerID());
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
    // Set before the flow starts: drawGuided() and codesReady() ignore whatever is signalled while
    // guiding_ is false, including anything emitted from within start().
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
    // From here on drawGuided() returns early, so a late flow signal cannot paint the steps over
    // the codes.
    guiding_ = false;
    // Kept above the codes' screen: what the phone will show, also once it is left.
    screen_.write(usageSummary.empty() ? "\n" : TerminalText::escaped(usageSummary) + "\n\n");
    bool shown = false;
    if (options_.pngDirectory) {
        // Files are made as the window shows the codes, not sized to this terminal.
        std::optional<PagerSession> session = PairingCodes::standardSet(payload);
        if (session) {
            pngExport_ = std::make_unique<TerminalPNGExport>(screen_, *options_.pngDirectory,
                                                             options_.keepPNG);
            // Connected before show(), so an end reported while showing is not lost. The signal's
            // status goes straight to finish().
            connect(pngExport_.get(), &TerminalPNGExport::ended, this, &TerminalPairing::finish);
            pngExport_->show(std::move(*session), startUp_.now);
            shown = true;
        }
    } else {
        pager_ = std::make_unique<TerminalPager>(screen_, startUp_.now, usageSummary,
                                                 startUp_.coordinator->accountName(payload));
        connect(pager_.get(), &TerminalPager::closed, this, &TerminalPairing::codesClosed);
        shown = pager_->show(std::make_shared<const quotrix::PairingPayload>(payload));
        // A pager that showed nothing is dropped first, so finish() does not call close() on it.
        if (!shown)
            pager_.reset();
    }
    if (!shown) {
        screen_.write("The pairing codes could not be made.\n");
        finish(CommandLine::exitFailure);
    }
}

// The closing line is stored, not written: finish() prints it after leaving the full screen, where
// it would otherwise vanish. An interrupt leaves it empty, so no line claims success then.
void TerminalPairing::codesClosed() {
    closingLine_ = "\u2713 Codes closed. Open QuotrixWidget on your phone to see " +
                   TerminalText::escaped(title_) + ".\n";
    finish(CommandLine::exitSuccess);
}

// Also called directly after a resize, a sent code and a cancel. The steps are drawn before the
// failure check, so the last state is out before finish() restores the terminal.
void TerminalPairing::drawGuided() {
    if (!guiding_ || flow_ == nullptr || done_)
        return;
    steps_->draw(*flow_, codePrompt_);
    finishIfFailed();
}

// A flow that has stopped without an error message is not a failure: it may have delivered its
// codes, or been cancelled, in which case the callback in interrupt() finishes.
void TerminalPairing::finishIfFailed() {
    const GuidedFlowController& controller = flow_->controller();
    if (!controller.isRunning() && controller.errorMessage())
        finish(CommandLine::exitFailure);
}

void TerminalPairing::handleKeys() {
    // At the code prompt the raw bytes belong to the typed text. Parsed as keys, a "q" or "c"
    // inside a code would act as a command.
    if (guiding_ && flow_->isRunning() && flow_->codeIsRequested() && !done_) {
        handleCodeInput();
        return;
    }
    for (const TerminalKey key : screen_.readKeys()) {
        // Checked per key because an earlier key of the same batch may have ended the pairing.
        if (done_)
            return;
        if (key == TerminalKey::interrupt) {
            interrupt();
            continue;
        }
        // While a question is open, Enter or "c" answers it, "q" interrupts, and other keys are
        // swallowed here.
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
    // A descriptor at end of input stays readable, so the notifier would fire without pause if
    // left enabled.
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
        // The guard above needs guiding_, since what is sent goes to the flow's sign-in. Drawing
        // follows so that the steps reflect the sent code.
        codePrompt_.send(*flow_);
        drawGuided();
    }
    if (screen_.inputEnded())
        keyNotifier_.setEnabled(false);
}

void TerminalPairing::handleSignal() {
    const bool interrupted = signals_.drain();
    // The resize is served first, because interrupt() may finish the pairing, after which
    // resized() does nothing.
    if (signals_.takeResize())
        resized();
    if (interrupted)
        interrupt();
}

void TerminalPairing::resized() {
    if (done_)
        return;
    if (guiding_) {
        steps_->forgetFrame();
        drawGuided();
    } else if (pager_ != nullptr) {
        pager_->resized();
    }
}

// With an attempt running, the first interrupt asks the flow to cancel and returns; the exit
// happens in the callback. Further interrupts are ignored meanwhile. With nothing running, the
// pairing ends at once.
void TerminalPairing::interrupt() {
    if (done_)
        return;
    if (guiding_ && flow_->isRunning()) {
        if (interrupted_)
            return; // the cancel runs; the original session is being put back
        interrupted_ = true;
        // Waits for the attempt to end, which puts the original session back.
        flow_->cancel([this] {
            // The pairing may have finished by another path, such as a failure seen by
            // drawGuided(), before the cancel completes.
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

// Takes effect once. done_ is set first, so calls that come back in through close() return
// immediately. The pager is closed but not destroyed, as its own closed signal can lead here.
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
    // Comes after the pager is closed, so nothing more is drawn on the normal screen, and before
    // the closing line, which must land there.
    screen_.restore();
    if (!closingLine_.empty())
        screen_.write(closingLine_);
    emit finished(status);
}

} // namespace tandrel
