#include "app/flow/GuidedFlowController.h"

#include "app/flow/BackgroundWork.h"
#include "app/flow/UIThread.h"
#include "app/host/PairingDiagnostics.h"

#include <QPointer>

namespace tandrel {
namespace GuidedSteps {

const std::vector<GuidedStep>& claudeCodeSteps() {
    static const std::vector<GuidedStep> steps{
        {0, "Reading your current session",
         "Your Claude Code credential is read from where Claude Code keeps it on this computer "
         "(its credentials file, or the Secret Service item \u201cClaude Code-credentials\u201d) "
         "and held as a backup. Nothing is changed yet."},
        {1, "A second, independent sign-in",
         "Anthropic rotates refresh tokens, so this computer's session and the phone's cannot "
         "share "
         "one credential. Instead, a second authorization runs for the phone alone -- your "
         "session here is restored the moment it completes."},
        {2, "Signing in",
         "A browser window opens for the new sign-in. Complete it there, the same way you would "
         "for Claude Code itself."},
        {3, "Reading the new session", "The credential the sign-in just stored is read back."},
        {4, "Restoring your original session",
         "Your backed-up credential is written back to the place it was read from and read again "
         "to confirm it landed."},
        {5, "Checking both sessions",
         "Both credentials are used to read usage. If the new sign-in invalidated your original "
         "one, this is where it is caught -- before anything is paired."},
        {6, "Preparing the pairing code",
         "The new session's tokens are packed into a code the phone can scan. It never touches "
         "disk."},
    };
    return steps;
}

const std::vector<GuidedStep>& codexSteps() {
    static const std::vector<GuidedStep> steps{
        {0, "Reading your session",
         "The access token is read from $CODEX_HOME/auth.json (~/.codex/auth.json by default). "
         "Codex credentials kept in the Secret Service or only in memory cannot be paired."},
        {1, "Checking its expiry",
         "Codex tokens are typically valid for about ten days. The exact expiry is read from "
         "the token itself."},
        {2, "Verifying it still works",
         "A single read-only request confirms the token is accepted before anything is offered "
         "for pairing."},
        {3, "Preparing the pairing code",
         "Only the access token is packed into the code. The refresh token stays on this "
         "computer."},
    };
    return steps;
}

const std::vector<GuidedStep>& apiKeySteps() {
    static const std::vector<GuidedStep> steps{
        {0, "Paste the key",
         "Paste the key for this provider. It is held in memory only until it is verified."},
        {1, "Verifying",
         "A read-only request confirms the key is accepted before it is offered for pairing."},
    };
    return steps;
}

const std::vector<GuidedStep>& steps(ProviderKind kind) {
    switch (kind) {
    case ProviderKind::claudeCode:
        return claudeCodeSteps();
    case ProviderKind::codex:
        return codexSteps();
    case ProviderKind::apiKey:
        return apiKeySteps();
    }
    return apiKeySteps();
}

} // namespace GuidedSteps

// One attempt's task: its cancellation flag and whoever waits for it to end.
struct GuidedFlowController::Attempt {
    std::stop_source stop;
    std::vector<std::function<void()>> waiters;
};

GuidedFlowController::GuidedFlowController(std::vector<GuidedStep> steps, QObject* parent)
    : QObject(parent), steps_(std::move(steps)), statusText_(firstStepBody()),
      diagnosticID_(PairingDiagnostics::newAttemptID()) {}

GuidedFlowController::~GuidedFlowController() {
    if (runTask_) {
        runTask_->stop.request_stop();
    }
}

void GuidedFlowController::start(CollectOperation operation) {
    if (isRunning_ || runTask_) {
        return;
    }
    log("UI-01", "guided pairing attempt started");
    auto attempt = std::make_shared<Attempt>();
    runTask_ = attempt;
    QPointer<GuidedFlowController> self(this);
    UIThread::post([self, attempt, operation = std::move(operation)]() mutable {
        if (self) {
            self->runBody(attempt, std::move(operation));
        }
    });
}

void GuidedFlowController::runBody(const std::shared_ptr<Attempt>& attempt,
                                   CollectOperation operation) {
    if (attempt->stop.stop_requested()) {
        endTask(attempt);
        return;
    }
    if (isRunning_) {
        return;
    }
    isRunning_ = true;
    errorMessage_.reset();
    currentStep_ = 0;
    statusText_ = firstStepBody();
    emit changed();

    QPointer<GuidedFlowController> self(this);
    ProgressCallback progress = [self](const std::string& message) {
        UIThread::post([self, message] {
            if (self) {
                self->applyProgress(message);
            }
        });
    };
    BackgroundWork::start(attempt->stop, [self, attempt, operation = std::move(operation),
                                          progress](std::stop_token stop) {
        Outcome outcome;
        try {
            CollectResult result = operation(progress, stop);
            if (result.ok()) {
                outcome.ending = Ending::payload;
                outcome.payload = std::move(result).value();
            } else {
                outcome.ending = Ending::collectError;
                outcome.error = result.error();
            }
        } catch (...) {
            outcome.ending = Ending::unexpected;
        }
        UIThread::post([self, attempt, outcome = std::move(outcome)]() mutable {
            if (self) {
                self->finishAttempt(attempt, std::move(outcome));
            }
        });
    });
}

void GuidedFlowController::finishAttempt(const std::shared_ptr<Attempt>& attempt, Outcome outcome) {
    bool newResult = false;
    switch (outcome.ending) {
    case Ending::payload:
        if (attempt->stop.stop_requested()) {
            log("UI-06", "guided pairing task cancelled");
            break;
        }
        currentStep_ = static_cast<int>(steps_.size()) - 1;
        if (result_ != outcome.payload) {
            result_ = std::move(outcome.payload);
            newResult = true;
        }
        log("UI-03", "guided pairing produced a payload");
        break;
    case Ending::collectError:
        if (outcome.error->errorCase() == CollectError::Case::cancelled) {
            log("UI-04", "guided pairing cancelled cleanly");
        } else {
            errorMessage_ = outcome.error->message();
            log("UI-05",
                std::string("guided pairing stopped: ") + std::string(outcome.error->caseName()));
        }
        break;
    case Ending::taskCancelled:
        log("UI-06", "guided pairing task cancelled");
        break;
    case Ending::unexpected:
        errorMessage_ = unexpectedErrorText;
        log("UI-07", "guided pairing stopped with unexpected error");
        break;
    }
    isRunning_ = false;
    QPointer<GuidedFlowController> self(this);
    endTask(attempt);
    if (self && newResult) {
        emit resultChanged();
    }
}

void GuidedFlowController::endTask(const std::shared_ptr<Attempt>& attempt) {
    if (runTask_ == attempt) {
        runTask_.reset();
    }
    emit changed();
    auto waiters = std::move(attempt->waiters);
    for (auto& waiter : waiters) {
        waiter();
    }
}

void GuidedFlowController::cancel(std::function<void()> finished) {
    if (isCancelling_ || !runTask_) {
        if (finished) {
            finished();
        }
        return;
    }
    isCancelling_ = true;
    log("UI-02", "guided pairing cancellation requested");
    emit changed();
    QPointer<GuidedFlowController> self(this);
    runTask_->waiters.push_back([self, finished = std::move(finished)] {
        if (self) {
            self->isCancelling_ = false;
            emit self->changed();
        }
        if (finished) {
            finished();
        }
    });
    runTask_->stop.request_stop();
}

void GuidedFlowController::requestCancellation() {
    if (runTask_) {
        runTask_->stop.request_stop();
    }
}

void GuidedFlowController::applyProgress(const std::string& message) {
    statusText_ = message;
    if (currentStep_ < static_cast<int>(steps_.size()) - 1) {
        ++currentStep_;
    }
    emit changed();
}

std::string GuidedFlowController::firstStepBody() const {
    return steps_.empty() ? std::string() : steps_.front().body;
}

void GuidedFlowController::log(const char* code, const std::string& message) const {
    PairingDiagnostics::log(diagnosticID_, code, message);
}

} // namespace tandrel
