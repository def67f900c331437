#include "app/shell/GuidedSheetModel.h"

#include "app/host/PairingDiagnostics.h"
#include "app/shell/UIThread.h"

#include <QPointer>

namespace tandrel {

GuidedSheetModel::GuidedSheetModel(std::shared_ptr<CredentialSource> source,
                                   std::unique_ptr<GuidedFlowController> controller,
                                   QObject* parent)
    : QObject(parent), source_(std::move(source)), controller_(std::move(controller)) {
    connectController();
}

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
        if (!controller_->result()) {
            return;
        }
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
        std::shared_ptr<CredentialSource> source = source_;
        controller_->start([source](const ProgressCallback& progress, std::stop_token stop) {
            return source->collect(progress, stop);
        });
        return;
    }
    const std::string trimmed = key_.trimmed().toStdString();
    if (trimmed.empty()) {
        return;
    }
    std::shared_ptr<CredentialSource> source = makeSource_(*profile_, trimmed);
    controller_->start([source](const ProgressCallback& progress, std::stop_token stop) {
        return source->collect(progress, stop);
    });
}

void GuidedSheetModel::secondary() {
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
    controller_->requestCancellation();
}

QString GuidedSheetModel::stepCounterText() const {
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
    return step == nullptr || step->body != controller_->statusText();
}

QString GuidedSheetModel::errorText() const {
    const auto& message = controller_->errorMessage();
    return message ? shownText(*message) : QString();
}

QString GuidedSheetModel::primaryTitle() const {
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
