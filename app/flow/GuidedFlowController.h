#pragma once

#include "app/sources/CredentialSource.h"

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

// The state behind one guided sheet: it runs one collection attempt at a time off the UI
// thread, moves the step marker on each progress report, turns every end of an attempt into
// the text the sheet shows, keeps what a success collected and writes the UI-xx lines.
// Every member is used on the UI thread only; the progress handler may be called anywhere.
namespace tandrel {

// The work of one attempt: a source's collect with the controller's progress handler. It runs
// on a worker thread and should honour the stop token at its checkpoints.
using CollectOperation =
    std::function<Collection(const ProgressCallback& progress, std::stop_token stop)>;

class GuidedFlowController : public QObject {
    Q_OBJECT

public:
    explicit GuidedFlowController(std::vector<GuidedStep> steps, QObject* parent = nullptr);
    ~GuidedFlowController() override;

    // Starts an attempt; ignored while one runs or its task is still recorded.
    void start(CollectOperation operation);
    // Asks the running attempt to stop and calls `finished` once it has ended (at once when
    // nothing runs or a cancel is already waiting).
    void cancel(std::function<void()> finished = {});
    // Asks the running attempt to stop without waiting for it (a sheet going away).
    void requestCancellation();

    const std::vector<GuidedStep>& steps() const { return steps_; }
    int currentStep() const { return currentStep_; }
    const std::string& statusText() const { return statusText_; }
    const std::optional<std::string>& errorMessage() const { return errorMessage_; }
    // What failed, in a few words, while `errorMessage` is set: "Key not accepted".
    const std::string& errorHeading() const { return errorHeading_; }
    // What "Try again" does after this failure, when the source said; empty otherwise.
    const std::string& errorRetryNote() const { return errorRetryNote_; }
    bool isRunning() const { return isRunning_; }
    bool isCancelling() const { return isCancelling_; }
    const std::optional<Collected>& result() const { return result_; }
    bool hasRunTask() const { return runTask_ != nullptr; }
    const std::string& diagnosticID() const { return diagnosticID_; }

    static constexpr const char* unexpectedErrorText =
        "Something went wrong that this app did not expect. Please try again.";
    static constexpr const char* unexpectedErrorHeading = "Something went wrong";

signals:
    void changed();
    // `result` took a new value; the sheet hands it on.
    void resultChanged();

private:
    struct Attempt;
    enum class Ending { payload, collectError, taskCancelled, unexpected };
    struct Outcome {
        Ending ending = Ending::unexpected;
        std::optional<Collected> collected;
        std::optional<CollectError> error;
    };

    void runBody(const std::shared_ptr<Attempt>& attempt, CollectOperation operation);
    void finishAttempt(const std::shared_ptr<Attempt>& attempt, Outcome outcome);
    void endTask(const std::shared_ptr<Attempt>& attempt);
    void applyProgress(const std::string& message);
    std::string firstStepBody() const;
    void log(const char* code, const std::string& message) const;

    std::vector<GuidedStep> steps_;
    int currentStep_ = 0;
    std::string statusText_;
    std::optional<std::string> errorMessage_;
    std::string errorHeading_;
    std::string errorRetryNote_;
    bool isRunning_ = false;
    bool isCancelling_ = false;
    std::optional<Collected> result_;
    std::shared_ptr<Attempt> runTask_;
    std::string diagnosticID_;
};

} // namespace tandrel
