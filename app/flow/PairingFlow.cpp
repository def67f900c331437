/*
 * Runs a pairing attempt by resolving a provider id to a source, handing its collection to the
 * controller as a task, and turning the controller's and the sign-in relay's events into signals.
 * Progress, results and errors come back through the controller, while addresses, code requests
 * and questions come from the relay, whose callbacks are posted to the UI thread before they touch
 * any member. A start must find the controller idle, and the relay is listened to before the task
 * begins. The flow can be destroyed while callbacks are still queued, so they check a guarded
 * pointer first.
 */
#include "app/flow/PairingFlow.h"

#include "app/flow/AppCoordinator.h"
#include "app/flow/Startup.h"
#include "app/flow/UIThread.h"
#include "app/sources/APIKeySource.h"

#include <QPointer>

namespace tandrel {

PairingFlow::PairingFlow(SourceResolver resolve, std::unique_ptr<GuidedFlowController> controller,
                         QObject* parent)
    : QObject(parent), resolve_(std::move(resolve)), controller_(std::move(controller)) {
    connect(controller_.get(), &GuidedFlowController::changed, this,
            &PairingFlow::controllerChanged);
    connect(controller_.get(), &GuidedFlowController::resultChanged, this, [this] {
        // A change can also mean that the result was emptied, which announces nothing. The summary
        // is stored before the signal, so a receiver that asks the flow for it gets the new text.
        if (const std::optional<Collected>& collected = controller_->result()) {
            usageSummary_ = collected->usageSummary;
            emit codesReady(collected->payload, usageSummary_);
        }
    });
}

PairingFlow::~PairingFlow() {
    if (relay_) {
        // The relay is shared and may outlive the flow, so the listener is taken off here.
        relay_->setListener({});
    }
}

PairingFlow::SourceResolver PairingFlow::over(const AppCoordinator& coordinator,
                                              APIKeySourceFactory makeAPIKeySource) {
    return [&coordinator, makeAPIKeySource = std::move(makeAPIKeySource)](
               const std::string& providerID,
               const std::string& key) -> std::shared_ptr<CredentialSource> {
        // A key profile wins over a plain source with the same id. make chooses the steps by the
        // same precedence, so the steps shown belong to the source that will run.
        if (const quotrix::ProviderProfile* profile = coordinator.apiKeyProfile(providerID)) {
            return makeAPIKeySource ? makeAPIKeySource(*profile, key) : nullptr;
        }
        return coordinator.source(providerID);
    };
}

std::unique_ptr<PairingFlow> PairingFlow::make(const AppCoordinator& coordinator,
                                               APIKeySourceFactory makeAPIKeySource,
                                               const std::string& providerID, QObject* parent) {
    const std::shared_ptr<CredentialSource> source = coordinator.source(providerID);
    if (!source && coordinator.apiKeyProfile(providerID) == nullptr)
        return nullptr;
    const std::vector<GuidedStep>& steps = coordinator.apiKeyProfile(providerID) != nullptr
                                               ? APIKeySource::collectSteps()
                                               : source->steps();
    return std::make_unique<PairingFlow>(over(coordinator, std::move(makeAPIKeySource)),
                                         std::make_unique<GuidedFlowController>(steps), parent);
}

std::unique_ptr<PairingFlow> PairingFlow::make(const Startup::StartUp& startUp,
                                               const std::string& providerID, QObject* parent) {
    return make(*startUp.coordinator, startUp.makeAPIKeySource, providerID, parent);
}

bool PairingFlow::start(const std::string& providerID, const std::string& key,
                        const std::string& accountName) {
    // Checked before anything is changed, so a refused start leaves the present attempt's summary
    // and relay listener alone.
    if (controller_->isRunning() || controller_->hasRunTask()) {
        return false;
    }
    std::shared_ptr<CredentialSource> source = resolve_(providerID, key);
    if (!source) {
        return false;
    }
    usageSummary_.clear();
    // Listening begins before the task does, so that an address or question offered early is not
    // missed.
    listenTo(source->signInRelay());
    // The task holds its own reference to the source and its own copy of the name, and nothing of
    // the flow, so it does not depend on the flow's lifetime.
    controller_->start(
        [source, accountName](const ProgressCallback& progress, std::stop_token stop) {
            Collection collected = source->collect(progress, stop);
            // A failure goes back unchanged with its error; naming applies to a collected payload
            // alone.
            if (!collected)
                return collected;
            return withUsageSummary(namedPairingPayload(collected->payload, accountName),
                                    collected->usageSummary);
        });
    return true;
}

void PairingFlow::cancel(std::function<void()> finished) {
    QPointer<PairingFlow> self(this);
    controller_->cancel([self, finished = std::move(finished)] {
        if (self) {
            emit self->cancelled();
        }
        // Called even if the flow is gone by now, including when a receiver of cancelled destroyed
        // it.
        if (finished) {
            finished();
        }
    });
}

void PairingFlow::abandon() {
    controller_->requestCancellation();
}

bool PairingFlow::sendCode(std::string code) {
    if (!relay_ || !codeRequested_) {
        return false;
    }
    // Sent once; a second request from the tool asks again.
    if (!relay_->sendCode(std::move(code))) {
        // The request stays open when the relay refuses the code, so another try is possible.
        return false;
    }
    codeRequested_ = false;
    emit stepChanged();
    return true;
}

void PairingFlow::answer() {
    if (!relay_ || question_.empty()) {
        return;
    }
    // Cleared before the relay is answered, so a repeated call finds no question and returns
    // early.
    question_.clear();
    relay_->answer();
    emit stepChanged();
}

std::string PairingFlow::stepCounterText() const {
    // The controller counts steps from zero: index 1 of 7 steps reads "Step 2 of 7".
    return "Step " + std::to_string(controller_->currentStep() + 1) + " of " +
           std::to_string(controller_->steps().size());
}

void PairingFlow::listenTo(std::shared_ptr<SignInRelay> relay) {
    // A source may hand out the same relay again, and the listener already set on it still serves.
    if (relay == relay_) {
        return;
    }
    if (relay_) {
        relay_->setListener({});
    }
    relay_ = std::move(relay);
    if (!relay_) {
        return;
    }
    // The relay calls from the sign-in's thread; the flow lives on the UI thread.
    QPointer<PairingFlow> self(this);
    const auto onUIThread = [self](std::function<void(PairingFlow&)> change) {
        UIThread::post([self, change = std::move(change)] {
            if (self) {
                change(*self);
            }
        });
    };
    relay_->setListener({
        .addressOffered =
            [onUIThread](const std::string& address) {
                // The text is captured by value because the posted change runs later, when the
                // caller's reference may no longer be valid.
                onUIThread([address](PairingFlow& flow) {
                    flow.signInAddress_ = address;
                    emit flow.signInOffered(address);
                });
            },
        .codeRequested =
            [onUIThread] {
                onUIThread([](PairingFlow& flow) {
                    flow.codeRequested_ = true;
                    emit flow.codeRequested();
                });
            },
        .ended =
            [onUIThread] {
                onUIThread([](PairingFlow& flow) {
                    flow.signInAddress_.clear();
                    flow.codeRequested_ = false;
                    emit flow.signInEnded();
                });
            },
        .questionAsked =
            [onUIThread](const std::string& text) {
                onUIThread([text](PairingFlow& flow) {
                    // A posted question can arrive after its attempt has ended, and must not
                    // appear on an idle flow.
                    if (!flow.controller_->isRunning()) {
                        return;
                    }
                    flow.question_ = text;
                    emit flow.questionAsked();
                });
            },
    });
}

void PairingFlow::controllerChanged() {
    // True just on the change from running to not running. wasRunning_ is updated before any
    // signal, so further changes while idle do not report the same failure again.
    const bool ended = wasRunning_ && !controller_->isRunning();
    wasRunning_ = controller_->isRunning();
    if (!controller_->isRunning() || controller_->isCancelling()) {
        question_.clear();
    }
    // A receiver of stepChanged may delete the flow, so no member is read afterwards until this
    // pointer has been checked.
    QPointer<PairingFlow> self(this);
    emit stepChanged();
    if (self && ended && controller_->errorMessage()) {
        emit failed(*controller_->errorMessage());
    }
}

} // namespace tandrel
