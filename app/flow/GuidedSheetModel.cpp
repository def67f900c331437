/*
 * Turns the state of a pairing flow into the texts, titles and button actions of one guided sheet.
 * There are two variants, told apart by whether profile_ is set: one collects from an existing
 * source, the other builds a source from a pasted key. Both wire the same signals in
 * connectFlow(), and nearly every change ends in changed(), after which a view reads the texts
 * again. primary() answers a question or starts an attempt, secondary() cancels and then reports
 * through onCancel, and a finished collection goes out through onCollected. The source variant can
 * also put back a session that an interrupted pairing left behind.
 */
#include "app/flow/GuidedSheetModel.h"

#include "app/flow/BackgroundWork.h"
#include "app/flow/UIThread.h"
#include "app/host/PairingDiagnostics.h"
#include "app/sources/APIKeySource.h"
#include "app/sources/SessionRecovery.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QPointer>
#include <QUrl>
#include <cstring>

namespace tandrel {

// The factory handed to the flow ignores both arguments and returns the same source each time. It
// copies source_ because the parameter has already been moved from, so source_ must be initialised
// before flow_. A null source is accepted here and simply has no saved session to offer.
GuidedSheetModel::GuidedSheetModel(std::shared_ptr<CredentialSource> source,
                                   std::unique_ptr<GuidedFlowController> controller,
                                   QObject* parent)
    : QObject(parent), source_(std::move(source)),
      flow_(std::make_unique<PairingFlow>(
          [source = source_](const std::string&, const std::string&) { return source; },
          std::move(controller))) {
    connectFlow();
    if (const SessionRecovery* recovery = source_ ? source_->sessionRecovery() : nullptr) {
        // The one putting back acts on first, as the list names it.
        if (const std::optional<std::string> toPutBack = recovery->backupToPutBack()) {
            // The bare path is kept beside the sentence because the failure text in
            // putBackSavedSession() names it again.
            savedSession_ = *toPutBack;
            savedSessionText_ = QString::fromStdString(
                "An earlier pairing was interrupted before this computer's original session was "
                "put back. The saved session is at " +
                savedSession_ + ".");
        }
    }
}

GuidedSheetModel::~GuidedSheetModel() {
    clearCode();
}

void GuidedSheetModel::setCode(const QString& code) {
    if (code == code_)
        return;
    // The old text is overwritten before the new one takes its place.
    clearCode();
    code_ = code;
    emit changed();
}

// Does not emit changed(), unlike clearKey(), so callers signal once their own update is complete.
void GuidedSheetModel::clearCode() {
    code_.fill(QChar(u'\0'));
    code_.clear();
}

void GuidedSheetModel::openSignInPage() {
    if (!showsSignInLinks() || !openURL)
        return;
    // The note follows the opener's return value; a failure points the user to the copied link
    // instead.
    signInNote_ = openURL(signInAddress())
                      ? QStringLiteral("Opened in your browser.")
                      : QStringLiteral("No browser could be started. Copy the link and open it "
                                       "in a browser on any device.");
    emit changed();
}

void GuidedSheetModel::copySignInLink() {
    if (!showsSignInLinks() || !copyText)
        return;
    copyText(signInAddress());
    signInNote_ = QStringLiteral("Link copied");
    emit changed();
}

void GuidedSheetModel::sendCode() {
    if (!sendCodeEnabled())
        return;
    // Surrounding blanks from a paste are cut off. The code passes through a temporary UTF-8
    // buffer, which is zeroed with explicit_bzero() because a compiler may drop a plain memset()
    // on memory that is about to be freed.
    QByteArray bytes = code_.trimmed().toUtf8();
    std::string code(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    explicit_bzero(bytes.data(), static_cast<std::size_t>(bytes.size()));
    // The field is emptied before the flow gets the code, so the same entry is not sent twice.
    clearCode();
    flow_->sendCode(std::move(code));
    emit changed();
}

void GuidedSheetModel::putBackSavedSession() {
    const SessionRecovery* recovery = source_ ? source_->sessionRecovery() : nullptr;
    // puttingBack_ lets one put-back run at a time: a second press returns here until the posted
    // report has reset the flag.
    if (recovery == nullptr || !showsPutBack() || puttingBack_)
        return;
    puttingBack_ = true;
    emit changed();
    QPointer<GuidedSheetModel> self(this);
    // The source keeps its recovery alive until the work is over.
    BackgroundWork::start(
        std::stop_source(), [source = source_, recovery, self](std::stop_token stop) {
            // Runs on a worker. The stop source was made for this call alone and nobody here keeps
            // it, so closing the sheet does not interrupt the work; only stopAndJoinAll() asks it
            // to stop.
            const PutBackReport report = recovery->putBackWaiting(stop);
            UIThread::post([self, report] {
                if (!self)
                    return;
                self->puttingBack_ = false;
                // Nothing put back means failure: the report's own message is shown if it has one,
                // else a sentence with the path, and savedSession_ keeps its value. Otherwise the
                // path is cleared and each backup that stayed behind adds a sentence, so a report
                // with one put back and two left gives three parts.
                if (report.putBack.empty()) {
                    self->savedSessionText_ = QString::fromStdString(
                        report.failure ? report.failure->message()
                                       : "The saved session at " + self->savedSession_ +
                                             " could not be put back. It was left in place.");
                } else {
                    self->savedSession_.clear();
                    std::string text = "The saved session was put back and verified: Claude Code "
                                       "on this computer uses its original session again.";
                    for (const UnusableBackup& left : report.left)
                        text += " Another saved session remains at " + left.path + ": it " +
                                left.problem + ". It was left in place.";
                    self->savedSessionText_ = QString::fromStdString(text);
                }
                emit self->changed();
            });
        });
}

// The key is not known yet, so the factory takes it as its second argument and builds a source for
// each attempt from the copied profile. The copy is read from profile_, which must therefore be
// initialised before flow_.
GuidedSheetModel::GuidedSheetModel(quotrix::ProviderProfile profile, APIKeySourceFactory makeSource,
                                   QObject* parent)
    : QObject(parent), profile_(std::make_unique<quotrix::ProviderProfile>(std::move(profile))),
      flow_(std::make_unique<PairingFlow>(
          [profile = *profile_, makeSource = std::move(makeSource)](
              const std::string&, const std::string& key) { return makeSource(profile, key); },
          std::make_unique<GuidedFlowController>(APIKeySource::collectSteps()))) {
    connectFlow();
}

void GuidedSheetModel::connectFlow() {
    // Both actions are replaceable function members with desktop defaults; openSignInPage() and
    // copySignInLink() do nothing when theirs is empty.
    openURL = [](const QString& address) { return QDesktopServices::openUrl(QUrl(address)); };
    copyText = [](const QString& text) {
        if (QClipboard* clipboard = QGuiApplication::clipboard())
            clipboard->setText(text);
    };
    connect(flow_.get(), &PairingFlow::stepChanged, this, &GuidedSheetModel::changed);
    connect(flow_.get(), &PairingFlow::signInOffered, this, [this] {
        // A note such as "Link copied" belongs to the previous link and would mislead beside a new
        // one.
        signInNote_.clear();
        emit changed();
    });
    connect(flow_.get(), &PairingFlow::codeRequested, this, &GuidedSheetModel::changed);
    connect(flow_.get(), &PairingFlow::questionAsked, this, &GuidedSheetModel::changed);
    connect(flow_.get(), &PairingFlow::signInEnded, this, [this] {
        signInNote_.clear();
        // A code typed for a sign-in that has ended is of no use to the next one, so it goes
        // together with the note.
        clearCode();
        emit changed();
    });
    connect(flow_.get(), &PairingFlow::codesReady, this,
            [this](const quotrix::PairingPayload& payload) {
                if (profile_) {
                    // The key has done its work once there is a payload, and it is dropped before
                    // the handler runs. A failed attempt does not come through here, so the key
                    // stays in the field for "Try again".
                    clearKey();
                }
                if (onCollected) {
                    onCollected(payload);
                }
            });
}

void GuidedSheetModel::primary() {
    // A question can be open while the attempt is running, so it is checked first; the running
    // test below would otherwise swallow the answer.
    if (asks()) {
        flow_->answer();
        return;
    }
    if (flow_->isRunning() || missingKey()) {
        return;
    }
    const std::string name = accountName_.trimmed().toStdString();
    if (!profile_) {
        flow_->start(source_->providerID(), {}, name);
        return;
    }
    // The key and the name are trimmed only on their way to the flow; the fields keep what was
    // typed.
    flow_->start(profile_->id, key_.trimmed().toStdString(), name);
}

void GuidedSheetModel::secondary() {
    if (flow_->controller().isCancelling()) {
        return;
    }
    if (profile_) {
        clearKey();
    }
    QPointer<GuidedSheetModel> self(this);
    // The key is cleared at once, but the cancel itself is posted. The model can be gone when the
    // post runs or when the cancel completes, so the weak pointer is tested both times before
    // onCancel is called.
    UIThread::post([self] {
        if (!self) {
            return;
        }
        self->flow_->cancel([self] {
            if (self && self->onCancel) {
                self->onCancel();
            }
        });
    });
}

void GuidedSheetModel::disappear() {
    // Writes the same UI-02 line as GuidedFlowController::cancel(), under the same diagnostic id;
    // the controller's requestCancellation() writes none.
    PairingDiagnostics::log(controller().diagnosticID(), "UI-02",
                            "guided pairing cancellation requested");
    flow_->abandon();
}

QString GuidedSheetModel::usageSummary() const {
    return shownText(flow_->usageSummary());
}

QString GuidedSheetModel::stepCounterText() const {
    return QString::fromStdString(flow_->stepCounterText());
}

QString GuidedSheetModel::stepTitle() const {
    // After a failure the heading says what failed, not the step that was running.
    if (hasError()) {
        return QString::fromStdString(flow_->controller().errorHeading());
    }
    const GuidedStep* step = currentStepRecord();
    return step ? QString::fromStdString(step->title) : QString();
}

QString GuidedSheetModel::stepBody() const {
    const GuidedStep* step = currentStepRecord();
    return step ? shownText(step->body) : QString();
}

bool GuidedSheetModel::showsStatusLine() const {
    if (asks()) {
        return true;
    }
    // The sign-in links say what to do; the status would say it again.
    if (!flow_->controller().isRunning() || flow_->controller().statusText().empty() ||
        showsSignInLinks()) {
        return false;
    }
    const GuidedStep* step = currentStepRecord();
    // Hides a status that would repeat the step text. Right after the start the status equals the
    // first step's body and is hidden; a progress message with other words makes the line appear.
    return step == nullptr || step->body != flow_->controller().statusText();
}

QString GuidedSheetModel::errorText() const {
    const auto& message = flow_->controller().errorMessage();
    if (!message) {
        return {};
    }
    // The retry note is read only after the message test, because a new attempt resets the message
    // but leaves the old note in place.
    const std::string& retry = flow_->controller().errorRetryNote();
    return shownText(retry.empty() ? *message : *message + " " + retry);
}

QString GuidedSheetModel::primaryTitle() const {
    // The order decides: an open question beats everything, and an error beats the running state.
    // A new attempt clears the error as it starts, so the title goes from "Try again" to
    // "Working…".
    if (asks()) {
        return QStringLiteral("Continue");
    }
    if (flow_->controller().errorMessage()) {
        return QStringLiteral("Try again");
    }
    if (flow_->controller().isRunning()) {
        return QStringLiteral("Working…");
    }
    return profile_ ? QStringLiteral("Verify & Pair") : QStringLiteral("Continue");
}

QString GuidedSheetModel::secondaryTitle() const {
    return flow_->controller().isCancelling() ? QStringLiteral("Cancelling…")
                                              : QStringLiteral("Cancel");
}

QString GuidedSheetModel::accountLine() const {
    const std::string name = profile_ ? profile_->label : source_ ? source_->displayName() : "";
    return QStringLiteral("Pair ") + QString::fromStdString(name);
}

QString GuidedSheetModel::keyHelp() const {
    if (!profile_) {
        return {};
    }
    const std::string help = apiKeyHelp(*profile_);
    // The space is added only when both parts have text; if either is empty, plain joining gives
    // the other one alone, without a stray blank.
    return QString::fromStdString(
        help.empty() || profileOrigin.empty() ? help + profileOrigin : help + " " + profileOrigin);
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

QString GuidedSheetModel::shownText(const std::string& text) {
    QString shown = QString::fromStdString(text);
    // Pairs only: a lone backtick is left as it is.
    for (qsizetype open = shown.indexOf(u'`'); open >= 0; open = shown.indexOf(u'`', open)) {
        const qsizetype close = shown.indexOf(u'`', open + 1);
        if (close < 0) {
            break;
        }
        // One character replaces one, so later positions stay valid. In "a `b` c" the pair is at 2
        // and 4, and the search goes on from 5.
        shown[open] = QChar(0x201C);
        shown[close] = QChar(0x201D);
        open = close + 1;
    }
    return shown;
}

void GuidedSheetModel::setAccountName(const QString& name) {
    // Signalling only on a real change keeps a view that writes its text back from looping.
    if (name != accountName_) {
        accountName_ = name;
        emit changed();
    }
}

QString GuidedSheetModel::accountNamePlaceholder() const {
    if (profile_) {
        return QString::fromStdString(profile_->label);
    }
    if (source_ && source_->kind() == ProviderKind::codex) {
        return QStringLiteral("The account's e-mail address, else ") +
               QString::fromStdString(source_->displayName());
    }
    return source_ ? QString::fromStdString(source_->displayName()) : QString();
}

void GuidedSheetModel::setKey(const QString& key) {
    if (key != key_) {
        key_ = key;
        emit changed();
    }
}

const GuidedStep* GuidedSheetModel::currentStepRecord() const {
    const auto& steps = flow_->controller().steps();
    const int index = flow_->controller().currentStep();
    // The index can lie outside the list: with no steps it starts at 0, and a success sets it to
    // size minus one, which is -1. Callers must handle the null pointer. A valid pointer leads
    // into the controller's own list and must not outlive it.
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
