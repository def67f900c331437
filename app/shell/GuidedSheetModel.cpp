/*
 * Drives a sheet that collects a credential in one of two ways: from a given source, whose sign-in
 * may offer an address and ask for a code, or from an API key the user enters. profile_ is set
 * only for the API key and tells the two apart. primary() hands a source's collect to the
 * controller, whose result goes to onCollected; secondary() cancels and then calls onCancel. Work
 * on other threads comes back through UIThread::post with a QPointer, so it finds null once the
 * sheet is gone.
 */
#include "app/shell/GuidedSheetModel.h"

#include "app/host/PairingDiagnostics.h"
#include "app/shell/BackgroundWork.h"
#include "app/shell/UIThread.h"
#include "app/sources/ClaudeCodeSource.h"
#include "kit/Derivation.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QPointer>
#include <QUrl>
#include <cstring>

namespace tandrel {

GuidedSheetModel::GuidedSheetModel(std::shared_ptr<CredentialSource> source,
                                   std::unique_ptr<GuidedFlowController> controller,
                                   QObject* parent)
    : QObject(parent), source_(std::move(source)), controller_(std::move(controller)) {
    connectController();
    listenToSignIn();
    // Only this kind of source can have a saved session waiting; for another kind, or a null
    // source, the cast gives null and the text stays unset.
    if (auto claude = std::dynamic_pointer_cast<const ClaudeCodeSource>(source_)) {
        // The one putting back acts on first, as the list names it.
        if (const std::optional<std::string> toPutBack = claude->backupToPutBack()) {
            savedSession_ = *toPutBack;
            savedSessionText_ = QString::fromStdString(
                "An earlier pairing was interrupted before this computer's original session was "
                "put back. The saved session is at " +
                savedSession_ + ".");
        }
    }
}

GuidedSheetModel::~GuidedSheetModel() {
    // An empty listener replaces the one set in listenToSignIn, whose callbacks have no model left
    // to update.
    if (relay_)
        relay_->setListener({});
    clearCode();
}

void GuidedSheetModel::listenToSignIn() {
    openURL = [](const QString& address) { QDesktopServices::openUrl(QUrl(address)); };
    copyText = [](const QString& text) {
        if (QClipboard* clipboard = QGuiApplication::clipboard())
            clipboard->setText(text);
    };
    // Without a relay the listener is never set, so no address or code request can arrive from a
    // sign-in.
    relay_ = source_ ? source_->signInRelay() : nullptr;
    if (!relay_)
        return;
    // The relay calls from the sign-in's thread; the model lives on the UI thread.
    QPointer<GuidedSheetModel> self(this);
    // Wraps a change for use by the relay's callbacks. self is tested inside the posted function,
    // on the thread that destroys the model, so the model cannot vanish between the test and the
    // change. Each change is followed by changed().
    const auto onUIThread = [self](std::function<void(GuidedSheetModel&)> change) {
        UIThread::post([self, change = std::move(change)] {
            if (self) {
                change(*self);
                emit self->changed();
            }
        });
    };
    relay_->setListener({
        .addressOffered =
            [onUIThread](const std::string& address) {
                onUIThread([address](GuidedSheetModel& model) {
                    model.signInAddress_ = QString::fromStdString(address);
                });
            },
        .codeRequested =
            [onUIThread] {
                onUIThread([](GuidedSheetModel& model) { model.codeRequested_ = true; });
            },
        .ended =
            [onUIThread] {
                // Once the sign-in is over there is nothing left to open or answer, so the
                // address, the request and any entered code go together.
                onUIThread([](GuidedSheetModel& model) {
                    model.signInAddress_.clear();
                    model.codeRequested_ = false;
                    model.clearCode();
                });
            },
    });
}

void GuidedSheetModel::setCode(const QString& code) {
    // Setting the same text emits nothing, so a field bound in both directions does not loop.
    if (code == code_)
        return;
    clearCode();
    code_ = code;
    emit changed();
}

// Does not emit changed(): setCode, sendCode and the relay's callbacks do that themselves, and the
// destructor must not.
void GuidedSheetModel::clearCode() {
    code_.fill(QChar(u'\0'));
    code_.clear();
}

void GuidedSheetModel::openSignInPage() {
    if (showsSignInLinks() && openURL)
        openURL(signInAddress_);
}

void GuidedSheetModel::copySignInLink() {
    if (showsSignInLinks() && copyText)
        copyText(signInAddress_);
}

void GuidedSheetModel::sendCode() {
    if (!sendCodeEnabled() || !relay_)
        return;
    QByteArray bytes = code_.trimmed().toUtf8();
    std::string code(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    // explicit_bzero, because the compiler may drop a plain memset on a buffer that is not read
    // again.
    explicit_bzero(bytes.data(), static_cast<std::size_t>(bytes.size()));
    // The field is emptied whether or not the relay takes the code. If it refuses, codeRequested_
    // stays true and the code has to be entered again.
    clearCode();
    // Sent once; a second request from the tool shows the field again.
    if (relay_->sendCode(std::move(code)))
        codeRequested_ = false;
    emit changed();
}

void GuidedSheetModel::putBackSavedSession() {
    auto claude = std::dynamic_pointer_cast<const ClaudeCodeSource>(source_);
    if (!claude || !showsPutBack() || puttingBack_)
        return;
    // Set before the work starts and reset on the UI thread, so a second press in between returns
    // early.
    puttingBack_ = true;
    emit changed();
    QPointer<GuidedSheetModel> self(this);
    // The work holds its own reference to the source, so closing the sheet does not end it. The
    // stop source is not kept here: only BackgroundWork::stopAndJoinAll can ask this work to stop.
    BackgroundWork::start(std::stop_source(), [claude, self](std::stop_token stop) {
        const PutBackReport report = claude->putBackWaiting(stop);
        UIThread::post([self, report] {
            if (!self)
                return;
            self->puttingBack_ = false;
            // With nothing put back, savedSession_ keeps its path and the text gives the reported
            // failure, or a general sentence if there is none. On success the path is cleared and
            // the text remains as confirmation.
            if (report.putBack.empty()) {
                self->savedSessionText_ = QString::fromStdString(
                    report.failure ? report.failure->message()
                                   : "The saved session at " + self->savedSession_ +
                                         " could not be put back. It was left in place.");
            } else {
                self->savedSession_.clear();
                self->savedSessionText_ = QStringLiteral(
                    "The saved session was put back and verified: Claude Code on this computer "
                    "uses its original session again.");
            }
            emit self->changed();
        });
    });
}

// The API key way: source_ and relay_ stay unset, and primary() makes the source from the entered
// key.
GuidedSheetModel::GuidedSheetModel(quotrix::ProviderProfile profile, APIKeySourceFactory makeSource,
                                   QObject* parent)
    : QObject(parent), profile_(std::make_unique<quotrix::ProviderProfile>(std::move(profile))),
      makeSource_(std::move(makeSource)),
      controller_(std::make_unique<GuidedFlowController>(GuidedSteps::apiKeySteps())) {
    connectController();
}

void GuidedSheetModel::connectController() {
    connect(controller_.get(), &GuidedFlowController::changed, this, &GuidedSheetModel::changed);
    connect(controller_.get(), &GuidedFlowController::resultChanged, this, [this] {
        // The signal can also come without a result, which is not reported.
        if (!controller_->result()) {
            return;
        }
        // The key is dropped only after a result, and before onCollected runs. After a failed
        // attempt it stays, so "Try again" can use it.
        if (profile_) {
            clearKey();
        }
        if (onCollected) {
            onCollected(*controller_->result());
        }
    });
}

void GuidedSheetModel::primary() {
    if (controller_->isRunning()) {
        return;
    }
    if (!profile_) {
        // The task captures the shared pointer and not this model, so the source lives as long as
        // the task does.
        std::shared_ptr<CredentialSource> source = source_;
        controller_->start([source](const ProgressCallback& progress, std::stop_token stop) {
            return source->collect(progress, stop);
        });
        return;
    }
    // Surrounding white space is cut, so " abc " is tried as "abc" and a key of blanks starts
    // nothing.
    const std::string trimmed = key_.trimmed().toStdString();
    if (trimmed.empty()) {
        return;
    }
    // Made anew for each attempt, since the key may have been edited since the last one.
    std::shared_ptr<CredentialSource> source = makeSource_(*profile_, trimmed);
    controller_->start([source](const ProgressCallback& progress, std::stop_token stop) {
        return source->collect(progress, stop);
    });
}

void GuidedSheetModel::secondary() {
    // A second press while cancelling is ignored, so onCancel is not requested twice.
    if (controller_->isCancelling()) {
        return;
    }
    if (profile_) {
        clearKey();
    }
    QPointer<GuidedSheetModel> self(this);
    UIThread::post([self] {
        if (!self) {
            return;
        }
        // self is tested again in the completion, because the model may be gone by the time
        // cancelling ends.
        self->controller_->cancel([self] {
            if (self && self->onCancel) {
                self->onCancel();
            }
        });
    });
}

void GuidedSheetModel::disappear() {
    PairingDiagnostics::log(controller_->diagnosticID(), "UI-02",
                            "guided pairing cancellation requested");
    // Unlike secondary(), this passes no completion, so it does not itself lead to onCancel.
    controller_->requestCancellation();
}

QString GuidedSheetModel::usageSummary() const {
    const std::string& status = controller_->statusText();
    // Other status texts are progress messages and give an empty summary.
    return status.starts_with(quotrix::Derivation::verifiedPrefix) ? shownText(status) : QString();
}

QString GuidedSheetModel::stepCounterText() const {
    // Steps are counted from 0 inside and from 1 on screen: step 0 of 3 reads "Step 1 of 3". The
    // casts make the arguments match %lld.
    return QString::asprintf("Step %lld of %lld", static_cast<long long>(currentStep()) + 1,
                             static_cast<long long>(stepCount()));
}

QString GuidedSheetModel::stepTitle() const {
    const GuidedStep* step = currentStepRecord();
    return step ? QString::fromStdString(step->title) : QString();
}

QString GuidedSheetModel::stepBody() const {
    const GuidedStep* step = currentStepRecord();
    return step ? shownText(step->body) : QString();
}

bool GuidedSheetModel::showsStatusLine() const {
    if (!controller_->isRunning() || controller_->statusText().empty()) {
        return false;
    }
    const GuidedStep* step = currentStepRecord();
    // Hidden when the step's body already shows the same text, so it does not appear twice.
    return step == nullptr || step->body != controller_->statusText();
}

QString GuidedSheetModel::errorText() const {
    const auto& message = controller_->errorMessage();
    return message ? shownText(*message) : QString();
}

QString GuidedSheetModel::primaryTitle() const {
    // Tested before isRunning(), so an error message decides the title even if both hold.
    if (controller_->errorMessage()) {
        return QStringLiteral("Try again");
    }
    if (controller_->isRunning()) {
        return QStringLiteral("Working…");
    }
    return profile_ ? QStringLiteral("Verify & Pair") : QStringLiteral("Continue");
}

QString GuidedSheetModel::secondaryTitle() const {
    return controller_->isCancelling() ? QStringLiteral("Cancelling…") : QStringLiteral("Cancel");
}

QString GuidedSheetModel::keyPlaceholder() const {
    if (!profile_) {
        return {};
    }
    return QStringLiteral("Paste the ") + QString::fromStdString(profile_->label) +
           QStringLiteral(" key");
}

QString GuidedSheetModel::keyFieldName() const {
    if (!profile_) {
        return {};
    }
    return QString::fromStdString(profile_->label) + QStringLiteral(" API key");
}

// Turns backtick pairs into curly quotes, left to right. In "`a` or `b" the marks at 0 and 2
// become quotes, the search resumes at 3, and the one at 7 has no partner and stays.
QString GuidedSheetModel::shownText(const std::string& text) {
    QString shown = QString::fromStdString(text);
    // Pairs only: a lone backtick is left as it is.
    for (qsizetype open = shown.indexOf(u'`'); open >= 0; open = shown.indexOf(u'`', open)) {
        const qsizetype close = shown.indexOf(u'`', open + 1);
        if (close < 0) {
            break;
        }
        shown[open] = QChar(0x201C);
        shown[close] = QChar(0x201D);
        open = close + 1;
    }
    return shown;
}

void GuidedSheetModel::setKey(const QString& key) {
    if (key != key_) {
        key_ = key;
        emit changed();
    }
}

// Null when the index is outside the steps, which callers must allow for. The pointer leads into
// the controller's own list, so use it at once and do not keep it.
const GuidedStep* GuidedSheetModel::currentStepRecord() const {
    const auto& steps = controller_->steps();
    const int index = controller_->currentStep();
    if (index < 0 || index >= static_cast<int>(steps.size())) {
        return nullptr;
    }
    return &steps[static_cast<std::size_t>(index)];
}

void GuidedSheetModel::clearKey() {
    // Overwrite the buffer this model owns before dropping it.
    key_.fill(QChar(u'\0'));
    key_.clear();
    emit changed();
}

} // namespace tandrel
