/*
 * Drives one collection attempt from the button press to its result. start() records the attempt
 * and posts runBody(), which resets the shown state and hands the operation to a worker; progress
 * and outcome are posted back to the UI thread, where applyProgress() and finishAttempt() change
 * the state. An attempt that gets this far with the controller alive ends in endTask(), which
 * frees the slot for the next one and calls whoever waited in cancel(). The worker and the posted
 * calls hold the controller weakly, so it may be destroyed while an attempt still runs.
 */
#include "app/flow/GuidedFlowController.h"

#include "app/flow/BackgroundWork.h"
#include "app/flow/UIThread.h"
#include "app/host/PairingDiagnostics.h"

#include <QPointer>

namespace tandrel {
// One attempt's task: its cancellation flag and whoever waits for it to end.
struct GuidedFlowController::Attempt {
    std::stop_source stop;
    std::vector<std::function<void()>> waiters;
};

// statusText_ is computed from steps_, so steps_ must stay declared ahead of it. The diagnostic id
// is drawn once here and shared by all attempts of this controller.
GuidedFlowController::GuidedFlowController(std::vector<GuidedStep> steps, QObject* parent)
    : QObject(parent), steps_(std::move(steps)), statusText_(firstStepBody()),
      diagnosticID_(PairingDiagnostics::newAttemptID()) {}

GuidedFlowController::~GuidedFlowController() {
    if (runTask_) {
        // Only asks the worker to stop and does not wait for it; its later posts find the QPointer
        // null and do nothing.
        runTask_->stop.request_stop();
    }
}

void GuidedFlowController::start(CollectOperation operation) {
    // isRunning_ is set only once runBody() runs, so runTask_ is what refuses a second start() in
    // the gap before that.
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
    // cancel() can arrive between start() and this call. The operation is then not run at all, but
    // endTask() is still needed to release runTask_ and call the waiters.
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
    // May be called on the worker, so it only copies the message and the weak pointer; the pointer
    // is tested on the UI thread, where the controller lives.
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
            Collection result = operation(progress, stop);
            if (result.ok()) {
                outcome.ending = Ending::payload;
                outcome.collected = std::move(result).value();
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
        // The operation may succeed just as a stop is requested. The request wins, and what was
        // collected is dropped.
        if (attempt->stop.stop_requested()) {
            log("UI-06", "guided pairing task cancelled");
            break;
        }
        currentStep_ = static_cast<int>(steps_.size()) - 1;
        // Collecting an equal value again leaves newResult false, so resultChanged() is not
        // emitted a second time for it.
        if (result_ != outcome.collected) {
            result_ = std::move(outcome.collected);
            newResult = true;
        }
        log("UI-03", "guided pairing produced a payload");
        break;
    case Ending::collectError:
        // A cancelled attempt sets no error text, so the sheet goes back to its idle state instead
        // of offering a retry.
        if (outcome.error->errorCase() == CollectError::Case::cancelled) {
            log("UI-04", "guided pairing cancelled cleanly");
        } else {
            errorMessage_ = outcome.error->message();
            errorHeading_ = outcome.error->heading();
            errorRetryNote_ = outcome.error->retryNote();
            log("UI-05",
                std::string("guided pairing stopped: ") + std::string(outcome.error->caseName()));
        }
        break;
    case Ending::taskCancelled:
        log("UI-06", "guided pairing task cancelled");
        break;
    case Ending::unexpected:
        errorMessage_ = unexpectedErrorText;
        errorHeading_ = unexpectedErrorHeading;
        errorRetryNote_.clear();
        log("UI-07", "guided pairing stopped with unexpected error");
        break;
    }
    isRunning_ = false;
    // A waiter called by endTask() may delete this controller, hence the weak pointer tested
    // before the last signal.
    QPointer<GuidedFlowController> self(this);
    endTask(attempt);
    if (self && newResult) {
        emit resultChanged();
    }
}

void GuidedFlowController::endTask(const std::shared_ptr<Attempt>& attempt) {
    // The slot is freed before the signal and the waiters, so either may start a new attempt.
    // After the signal only the attempt is touched, not the controller's members, and the waiters
    // are moved to a local list first.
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
    // The cancelling flag is cleared before `finished` runs, and `finished` is called even if the
    // controller is gone by then.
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
    // Each report moves one step on but stops at the last: with three steps the index goes 0, 1, 2
    // and then stays at 2 while the text still changes.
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
