#pragma once

#include "app/shell/GuidedFlowController.h"
#include "kit/ProviderProfile.h"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

// Screen model of a guided collect sheet: the collect sheet of a source that finds its
// credential on this machine, or the API-key sheet of a profile with its key field. It holds
// every text, enabling rule and action the sheet shows; QML only lays it out.
namespace tandrel {

class GuidedSheetModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool showsStepMarker READ showsStepMarker NOTIFY changed)
    Q_PROPERTY(int stepCount READ stepCount NOTIFY changed)
    Q_PROPERTY(int currentStep READ currentStep NOTIFY changed)
    Q_PROPERTY(QString stepCounterText READ stepCounterText NOTIFY changed)
    Q_PROPERTY(bool hasStep READ hasStep NOTIFY changed)
    Q_PROPERTY(QString stepTitle READ stepTitle NOTIFY changed)
    Q_PROPERTY(QString stepBody READ stepBody NOTIFY changed)
    Q_PROPERTY(bool showsStatusLine READ showsStatusLine NOTIFY changed)
    Q_PROPERTY(QString statusLine READ statusLine NOTIFY changed)
    Q_PROPERTY(bool hasError READ hasError NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(QString primaryTitle READ primaryTitle NOTIFY changed)
    Q_PROPERTY(bool primaryEnabled READ primaryEnabled NOTIFY changed)
    Q_PROPERTY(bool primaryDimmed READ primaryDimmed NOTIFY changed)
    Q_PROPERTY(QString secondaryTitle READ secondaryTitle NOTIFY changed)
    Q_PROPERTY(bool secondaryEnabled READ secondaryEnabled NOTIFY changed)
    Q_PROPERTY(bool showsProgress READ showsProgress NOTIFY changed)
    Q_PROPERTY(bool hasKeyField READ hasKeyField CONSTANT)
    Q_PROPERTY(QString keyPlaceholder READ keyPlaceholder CONSTANT)
    Q_PROPERTY(QString keyFieldName READ keyFieldName CONSTANT)
    Q_PROPERTY(bool keyFieldEnabled READ keyFieldEnabled NOTIFY changed)
    Q_PROPERTY(QString key READ key WRITE setKey NOTIFY changed)
    Q_PROPERTY(bool dismissAllowed READ dismissAllowed NOTIFY changed)

public:
    // Builds the source that verifies a pasted key for a profile.
    using APIKeySourceFactory = std::function<std::shared_ptr<CredentialSource>(
        const quotrix::ProviderProfile& profile, const std::string& key)>;

    // The collect sheet of a source; `controller` was built with the steps of its kind.
    GuidedSheetModel(std::shared_ptr<CredentialSource> source,
                     std::unique_ptr<GuidedFlowController> controller, QObject* parent = nullptr);
    // The API-key sheet of a profile; it builds its own controller with the API-key steps.
    GuidedSheetModel(quotrix::ProviderProfile profile, APIKeySourceFactory makeSource,
                     QObject* parent = nullptr);

    std::function<void(const quotrix::PairingPayload&)> onCollected;
    std::function<void()> onCancel;

    GuidedFlowController& controller() { return *controller_; }

    // "Continue" / "Verify & Pair" / "Try again".
    Q_INVOKABLE void primary();
    // "Cancel": waits for the attempt to end, then closes through onCancel.
    Q_INVOKABLE void secondary();
    // Dismissal from outside the sheet's buttons (Escape); refused while an attempt runs.
    bool dismissAllowed() const { return !controller_->isRunning(); }
    // The sheet goes away for any reason: log it and ask a running attempt to stop.
    void disappear();

    bool showsStepMarker() const { return stepCount() >= 2; }
    int stepCount() const { return static_cast<int>(controller_->steps().size()); }
    int currentStep() const { return controller_->currentStep(); }
    QString stepCounterText() const;
    bool hasStep() const { return currentStepRecord() != nullptr; }
    QString stepTitle() const;
    QString stepBody() const;
    bool showsStatusLine() const;
    QString statusLine() const { return shownText(controller_->statusText()); }
    bool hasError() const { return controller_->errorMessage().has_value(); }
    QString errorText() const;
    QString primaryTitle() const;
    bool primaryEnabled() const { return !controller_->isRunning(); }
    bool primaryDimmed() const { return controller_->isRunning(); }
    QString secondaryTitle() const;
    bool secondaryEnabled() const { return !controller_->isCancelling(); }
    bool showsProgress() const { return controller_->isRunning(); }
    bool hasKeyField() const { return profile_ != nullptr; }
    QString keyPlaceholder() const;
    // The key field's accessible name: "<provider> API key".
    QString keyFieldName() const;
    // Text for the window: `command` spans of the shared texts become “command”, since the
    // window shows no Markdown.
    static QString shownText(const std::string& text);
    bool keyFieldEnabled() const { return !controller_->isRunning(); }
    QString key() const { return key_; }
    void setKey(const QString& key);

signals:
    void changed();

private:
    void connectController();
    const GuidedStep* currentStepRecord() const;
    void clearKey();

    std::shared_ptr<CredentialSource> source_;
    std::unique_ptr<quotrix::ProviderProfile> profile_;
    APIKeySourceFactory makeSource_;
    std::unique_ptr<GuidedFlowController> controller_;
    QString key_;
};

} // namespace tandrel
