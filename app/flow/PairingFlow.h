#pragma once

#include "app/flow/GuidedFlowController.h"
#include "app/sources/ClaudeCodeSignIn.h"
#include "app/sources/CredentialSource.h"
#include "kit/PairingPayload.h"
#include "kit/ProviderProfile.h"

#include <QObject>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// One pairing attempt as any front end drives it: start it for a provider id (with the key of
// an API-key profile), cancel it, hand a sign-in code to the tool, and hear about its steps,
// the sign-in it offers and how it ends. Confined to the UI thread; it owns no screen.
namespace tandrel {

class AppCoordinator;
namespace Startup {
struct StartUp;
}

class PairingFlow : public QObject {
    Q_OBJECT

public:
    // Builds the source that verifies a pasted key for a profile.
    using APIKeySourceFactory = std::function<std::shared_ptr<CredentialSource>(
        const quotrix::ProviderProfile& profile, const std::string& key)>;
    // The source that collects for a provider id, given the key an API-key profile needs (empty
    // for the others); nullptr for an id it does not know.
    using SourceResolver = std::function<std::shared_ptr<CredentialSource>(
        const std::string& providerID, const std::string& key)>;

    PairingFlow(SourceResolver resolve, std::unique_ptr<GuidedFlowController> controller,
                QObject* parent = nullptr);
    ~PairingFlow() override;

    // The coordinator's sources, an API-key profile's built with the key; the coordinator
    // outlives every flow over it.
    static SourceResolver over(const AppCoordinator& coordinator,
                               APIKeySourceFactory makeAPIKeySource);

    // The flow that pairs `providerID` over the coordinator's sources, with the steps its
    // source (or an API-key profile's source) goes through; none for an id the coordinator
    // does not know. What every front end starts a pairing with.
    static std::unique_ptr<PairingFlow> make(const AppCoordinator& coordinator,
                                             APIKeySourceFactory makeAPIKeySource,
                                             const std::string& providerID,
                                             QObject* parent = nullptr);
    // The same over what the process started with, which outlives the flow.
    static std::unique_ptr<PairingFlow>
    make(const Startup::StartUp& startUp, const std::string& providerID, QObject* parent = nullptr);

    // Longest account name the front ends take, in characters.
    static constexpr int accountNameLimit = quotrix::maxAccountNameLength;

    // Starts an attempt; false while one runs or for an unknown id. A non-blank `accountName`
    // is what the phone names the account, in place of the source's own name for it.
    bool start(const std::string& providerID, const std::string& key = {},
               const std::string& accountName = {});
    // Asks the running attempt to stop; `cancelled` follows once it has ended (at once when
    // nothing runs), then `finished` is called.
    void cancel(std::function<void()> finished = {});
    // The front end goes away: the running attempt is asked to stop, nobody waits for it.
    void abandon();
    // Hands the code the sign-in page showed to the tool; false when none was asked for.
    bool sendCode(std::string code);
    // Goes on with the attempt that asked `question()` ("Continue"); declining is `cancel`.
    void answer();
    // What the running attempt asks before it goes on; empty when it asks nothing.
    const std::string& question() const { return question_; }

    const GuidedFlowController& controller() const { return *controller_; }
    GuidedFlowController& controller() { return *controller_; }
    const std::vector<GuidedStep>& steps() const { return controller_->steps(); }
    // "Step 2 of 7".
    std::string stepCounterText() const;
    bool isRunning() const { return controller_->isRunning(); }
    // The sign-in relay's address while the attempt shows it; empty otherwise.
    const std::string& signInAddress() const { return signInAddress_; }
    bool codeIsRequested() const { return codeRequested_; }
    // What the phone will show, as the successful attempt's collection read it; empty before
    // and without one.
    const std::string& usageSummary() const { return usageSummary_; }

signals:
    // The step, the status text, or whether an attempt runs or is cancelling changed.
    void stepChanged();
    void signInOffered(const std::string& address);
    void codeRequested();
    // The attempt waits for `answer` or `cancel`: see `question()`.
    void questionAsked();
    // The sign-in's address and code request are stale.
    void signInEnded();
    void codesReady(const quotrix::PairingPayload& payload, const std::string& usageSummary);
    void failed(const std::string& message);
    void cancelled();

private:
    void listenTo(std::shared_ptr<SignInRelay> relay);
    void controllerChanged();

    SourceResolver resolve_;
    std::unique_ptr<GuidedFlowController> controller_;
    std::shared_ptr<SignInRelay> relay_;
    std::string signInAddress_;
    bool codeRequested_ = false;
    std::string question_;
    std::string usageSummary_;
    bool wasRunning_ = false;
};

} // namespace tandrel
