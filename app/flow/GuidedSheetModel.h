#pragma once

#include "app/flow/PairingFlow.h"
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
    Q_PROPERTY(QString accountName READ accountName WRITE setAccountName NOTIFY changed)
    Q_PROPERTY(QString accountNameLabel READ accountNameLabel CONSTANT)
    Q_PROPERTY(QString accountNamePlaceholder READ accountNamePlaceholder CONSTANT)
    Q_PROPERTY(int accountNameLimit READ accountNameLimit CONSTANT)
    Q_PROPERTY(bool showsSignInLinks READ showsSignInLinks NOTIFY changed)
    Q_PROPERTY(QString signInAddress READ signInAddress NOTIFY changed)
    Q_PROPERTY(QString signInHint READ signInHint CONSTANT)
    Q_PROPERTY(QString signInNote READ signInNote NOTIFY changed)
    Q_PROPERTY(QString accountLine READ accountLine CONSTANT)
    Q_PROPERTY(QString keyHelp READ keyHelp CONSTANT)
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
    using APIKeySourceFactory = PairingFlow::APIKeySourceFactory;

    // The collect sheet of a source; `controller` was built with the steps of its kind.
    GuidedSheetModel(std::shared_ptr<CredentialSource> source,
                     std::unique_ptr<GuidedFlowController> controller, QObject* parent = nullptr);
    // The API-key sheet of a profile; it builds its own controller with the API-key steps.
    GuidedSheetModel(quotrix::ProviderProfile profile, APIKeySourceFactory makeSource,
                     QObject* parent = nullptr);
    ~GuidedSheetModel() override;

    // How the sign-in address leaves the app; the desktop's URL handler and the clipboard
    // unless replaced (tests). `openURL` returns whether a browser could be started.
    std::function<bool(const QString& address)> openURL;
    std::function<void(const QString& text)> copyText;

    std::function<void(const quotrix::PairingPayload&)> onCollected;
    std::function<void()> onCancel;

    GuidedFlowController& controller() { return flow_->controller(); }
    PairingFlow& flow() { return *flow_; }

    // "Continue" / "Verify & Pair" / "Try again".
    Q_INVOKABLE void primary();
    // "Cancel": waits for the attempt to end, then closes through onCancel.
    Q_INVOKABLE void secondary();
    // Dismissal from outside the sheet's buttons (Escape); refused while an attempt runs.
    bool dismissAllowed() const { return !flow_->controller().isRunning(); }
    // The sheet goes away for any reason: log it and ask a running attempt to stop.
    void disappear();

    bool showsStepMarker() const { return stepCount() >= 2; }
    int stepCount() const { return static_cast<int>(flow_->controller().steps().size()); }
    int currentStep() const { return flow_->controller().currentStep(); }
    QString stepCounterText() const;
    bool hasStep() const { return currentStepRecord() != nullptr; }
    QString stepTitle() const;
    QString stepBody() const;
    bool showsStatusLine() const;
    // While the attempt asks whether to go on, the question.
    QString statusLine() const {
        return shownText(asks() ? flow_->question() : flow_->controller().statusText());
    }
    // What the phone will show, once the verification has read it; "" before and without one.
    QString usageSummary() const;
    bool hasError() const { return flow_->controller().errorMessage().has_value(); }
    QString errorText() const;
    QString primaryTitle() const;
    // An API-key sheet without a key has nothing to verify.
    // While the attempt asks whether to go on, it is "Continue".
    bool primaryEnabled() const {
        return asks() || (!flow_->controller().isRunning() && !missingKey());
    }
    bool asks() const { return !flow_->question().empty(); }
    bool primaryDimmed() const { return !primaryEnabled(); }
    // "Pair Codex": the account the sheet pairs.
    QString accountLine() const;
    // Where to create a key and what kind, from the profile, then `profileOrigin`; empty for
    // other sheets.
    QString keyHelp() const;
    // Where the profile comes from when it is the user's own, and where it sends the key; set
    // before the sheet is shown.
    std::string profileOrigin;
    QString secondaryTitle() const;
    bool secondaryEnabled() const { return !flow_->controller().isCancelling(); }
    bool showsProgress() const { return flow_->controller().isRunning(); }
    bool hasKeyField() const { return profile_ != nullptr; }
    QString keyPlaceholder() const;
    // The key field's accessible name: "<provider> API key".
    QString keyFieldName() const;
    // Text for the window: `command` spans of the shared texts become “command”, since the
    // window shows no Markdown.
    static QString shownText(const std::string& text);
    bool keyFieldEnabled() const { return !flow_->controller().isRunning(); }
    QString key() const { return key_; }
    void setKey(const QString& key);

    // "Name on the phone": what the phone calls the account; blank leaves the default, the
    // account's own identity where its source knows one, else the provider's name.
    QString accountName() const { return accountName_; }
    void setAccountName(const QString& name);
    QString accountNameLabel() const { return QStringLiteral("Name on the phone"); }
    QString accountNamePlaceholder() const;
    int accountNameLimit() const { return PairingFlow::accountNameLimit; }

    // The relay of a sign-in that cannot open a browser: its address on the sign-in hosts,
    // and a field for the code the sign-in page shows, sent to the tool by "Send code".
    bool showsSignInLinks() const { return flow_->isRunning() && !flow_->signInAddress().empty(); }
    QString signInAddress() const { return QString::fromStdString(flow_->signInAddress()); }
    QString signInHint() const {
        return QStringLiteral(
            "No browser? Open this address on any device, sign in, and paste the code it shows:");
    }
    // What became of "Open sign-in page" or "Copy link"; empty until one is used.
    QString signInNote() const { return signInNote_; }
    QString openSignInTitle() const { return QStringLiteral("Open sign-in page"); }
    QString copyLinkTitle() const { return QStringLiteral("Copy link"); }
    bool showsCodeField() const { return flow_->isRunning() && flow_->codeIsRequested(); }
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
        return !flow_->controller().isRunning() && !puttingBack_ && !savedSession_.empty();
    }
    QString savedSessionText() const { return savedSessionText_; }
    QString putBackTitle() const { return QStringLiteral("Put back the saved session"); }
    Q_INVOKABLE void putBackSavedSession();

signals:
    void changed();

private:
    void connectFlow();
    const GuidedStep* currentStepRecord() const;
    void clearKey();
    void clearCode();

    bool missingKey() const { return profile_ != nullptr && key_.trimmed().isEmpty(); }

    QString signInNote_;
    QString code_;
    // The oldest backup an interrupted pairing left waiting; empty when there is none.
    std::string savedSession_;
    QString savedSessionText_;
    bool puttingBack_ = false;

    std::shared_ptr<CredentialSource> source_;
    std::unique_ptr<quotrix::ProviderProfile> profile_;
    std::unique_ptr<PairingFlow> flow_;
    QString key_;
    QString accountName_;
};

} // namespace tandrel
