#pragma once

#include "app/shell/GuidedFlowController.h"
#include "app/sources/ClaudeCodeSignIn.h"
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
    Q_PROPERTY(QString usageSummary READ usageSummary NOTIFY changed)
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
    Q_PROPERTY(bool showsSignInLinks READ showsSignInLinks NOTIFY changed)
    Q_PROPERTY(QString signInAddress READ signInAddress NOTIFY changed)
    Q_PROPERTY(QString signInHint READ signInHint CONSTANT)
    Q_PROPERTY(QString openSignInTitle READ openSignInTitle CONSTANT)
    Q_PROPERTY(QString copyLinkTitle READ copyLinkTitle CONSTANT)
    Q_PROPERTY(bool showsCodeField READ showsCodeField NOTIFY changed)
    Q_PROPERTY(QString codePlaceholder READ codePlaceholder CONSTANT)
    Q_PROPERTY(QString code READ code WRITE setCode NOTIFY changed)
    Q_PROPERTY(QString sendCodeTitle READ sendCodeTitle CONSTANT)
    Q_PROPERTY(bool sendCodeEnabled READ sendCodeEnabled NOTIFY changed)
    Q_PROPERTY(bool showsPutBack READ showsPutBack NOTIFY changed)
    Q_PROPERTY(QString putBackTitle READ putBackTitle CONSTANT)
    Q_PROPERTY(QString savedSessionText READ savedSessionText NOTIFY changed)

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
    ~GuidedSheetModel() override;

    // How the sign-in address leaves the app; the desktop's URL handler and the clipboard
    // unless replaced (tests).
    std::function<void(const QString& address)> openURL;
    std::function<void(const QString& text)> copyText;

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
    // What the phone will show, once the verification has read it; "" before and without one.
    QString usageSummary() const;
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

    // The relay of a sign-in that cannot open a browser: its address on the sign-in hosts,
    // and a field for the code the sign-in page shows, sent to the tool by "Send code".
    bool showsSignInLinks() const { return controller_->isRunning() && !signInAddress_.isEmpty(); }
    QString signInAddress() const { return signInAddress_; }
    QString signInHint() const {
        return QStringLiteral("If your browser did not open, open the sign-in page from here.");
    }
    QString openSignInTitle() const { return QStringLiteral("Open sign-in page"); }
    QString copyLinkTitle() const { return QStringLiteral("Copy link"); }
    bool showsCodeField() const { return controller_->isRunning() && codeRequested_; }
    QString codePlaceholder() const { return QStringLiteral("the code shown after you sign in"); }
    QString code() const { return code_; }
    void setCode(const QString& code);
    QString sendCodeTitle() const { return QStringLiteral("Send code"); }
    bool sendCodeEnabled() const { return showsCodeField() && !code_.trimmed().isEmpty(); }
    Q_INVOKABLE void openSignInPage();
    Q_INVOKABLE void copySignInLink();
    Q_INVOKABLE void sendCode();

    // "Put back the saved session": shown while an interrupted pairing's backup waits and no
    // attempt runs; puts it back off the UI thread and shows the outcome as the sheet's text.
    bool showsPutBack() const {
        return !controller_->isRunning() && !puttingBack_ && !savedSession_.empty();
    }
    QString savedSessionText() const { return savedSessionText_; }
    QString putBackTitle() const { return QStringLiteral("Put back the saved session"); }
    Q_INVOKABLE void putBackSavedSession();

signals:
    void changed();

private:
    void connectController();
    const GuidedStep* currentStepRecord() const;
    void clearKey();
    void clearCode();
    void listenToSignIn();

    std::shared_ptr<SignInRelay> relay_;
    QString signInAddress_;
    bool codeRequested_ = false;
    QString code_;
    // The oldest backup an interrupted pairing left waiting; empty when there is none.
    std::string savedSession_;
    QString savedSessionText_;
    bool puttingBack_ = false;

    std::shared_ptr<CredentialSource> source_;
    std::unique_ptr<quotrix::ProviderProfile> profile_;
    APIKeySourceFactory makeSource_;
    std::unique_ptr<GuidedFlowController> controller_;
    QString key_;
};

} // namespace tandrel
