/*
 * Exercises GuidedFlowController, which runs one pairing attempt at a time and turns what it
 * reports into a step marker, a status text, an error text, a result and coded log lines. An
 * attempt is a function given a progress callback and a stop token; test::scripted builds one from
 * a Script. A Gate holds an attempt open so that the state in between can be checked, and a stop
 * request ends the wait. State changes arrive through the event loop, so the tests wait for a
 * condition after start() or cancel() instead of reading at once. The fixture's recorder collects
 * the log lines that the tests count by code.
 */
#include "app/flow/GuidedFlowController.h"

#include "tests/support/FakeSource.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/qt/QtTestSupport.h"

#include <gtest/gtest.h>
#include <stdexcept>

namespace tandrel {
namespace {

using test::Gate;
using test::Script;

// Returns a copy of the Codex list, whose length of four is pinned by a test below. Tests may cut
// the copy down without touching the shared list.
std::vector<GuidedStep> fourSteps() {
    return CodexSource::collectSteps();
}

// Builds a fresh payload on each call, equal to the one before. The test on change notices depends
// on that equality.
Collection succeed() {
    return Collected{test::samplePayload()};
}

class GuidedFlowControllerTest : public ::testing::Test {
protected:
    void SetUp() override { test::ensureQtApp(); }

    // Checks both flags, because an attempt that was just started may not be running yet. Waiting
    // for isRunning() to be false alone could return before the attempt had begun; the run task
    // covers that gap.
    static bool waitForEnd(GuidedFlowController& controller) {
        return test::waitUntil([&] { return !controller.isRunning() && !controller.hasRunTask(); });
    }

    // GoogleTest makes a new fixture for each test, so the counts start from nothing every time.
    test::LogRecorder log;
};

// Before a start the status line already shows the body of the first step. An empty step list must
// give an empty text instead of reading a first step that is not there.
TEST_F(GuidedFlowControllerTest, ANewControllerShowsTheFirstStep) {
    GuidedFlowController controller(fourSteps());
    EXPECT_EQ(controller.currentStep(), 0);
    EXPECT_EQ(controller.statusText(), fourSteps()[0].body);
    EXPECT_FALSE(controller.isRunning());
    EXPECT_FALSE(controller.errorMessage());
    // Eight characters, which with its two brackets makes the ten-character prefix that a later
    // test cuts from each log line.
    EXPECT_EQ(controller.diagnosticID().size(), 8u);

    GuidedFlowController empty({});
    EXPECT_EQ(empty.statusText(), "");
}

// A step's id has to equal its index in the list, so the marker's position and the step ids agree.
// The lengths are fixed here because the step counters and marker limits in other tests are worked
// out from them.
TEST_F(GuidedFlowControllerTest, TheStepListsOfTheThreeKinds) {
    EXPECT_EQ(ClaudeCodeSource::collectSteps().size(), 7u);
    EXPECT_EQ(CodexSource::collectSteps().size(), 4u);
    EXPECT_EQ(APIKeySource::collectSteps().size(), 2u);
    // Holds pointers to the lists themselves, so the loop copies none of them.
    for (const std::vector<GuidedStep>* list :
         {&ClaudeCodeSource::collectSteps(), &CodexSource::collectSteps(),
          &APIKeySource::collectSteps()}) {
        const auto& steps = *list;
        for (std::size_t i = 0; i < steps.size(); ++i) {
            EXPECT_EQ(steps[i].id, static_cast<std::int64_t>(i));
        }
    }
    EXPECT_EQ(APIKeySource::collectSteps()[1].title, "Verifying");
}

// The second start() comes before the first attempt is seen running and the third while it runs,
// so both moments are covered. The ignored calls must leave no start line in the log either.
TEST_F(GuidedFlowControllerTest, StartingTwiceRunsOneAttempt) {
    GuidedFlowController controller(fourSteps());
    std::atomic<int> started{0};
    auto gate = std::make_shared<Gate>();
    // The scripts share one gate and one counter, so a second attempt, had it begun, would raise
    // the same count.
    controller.start(test::scripted({.gate = gate, .result = succeed, .started = &started}));
    controller.start(test::scripted({.gate = gate, .result = succeed, .started = &started}));
    ASSERT_TRUE(test::waitUntil([&] { return controller.isRunning(); }));
    controller.start(test::scripted({.gate = gate, .result = succeed, .started = &started}));
    gate->open();
    ASSERT_TRUE(waitForEnd(controller));
    EXPECT_EQ(started.load(), 1);
    EXPECT_EQ(log.withCode("UI-01").size(), 1u);
    EXPECT_EQ(log.withCode("UI-03").size(), 1u);
}

// After a failure the marker stands at the smaller of the report count and the last index. Five
// reports over four steps give min(5, 3) = 3, and one report on a single step gives min(1, 0) = 0.
// Success moves it to the last index whatever was reported. The status text follows the latest
// report even when the marker can go no further.
TEST_F(GuidedFlowControllerTest, ProgressMovesTheMarkerOneStepPerReportAndNeverPastTheLast) {
    struct Case {
        std::size_t steps;
        std::vector<std::string> reports;
        bool succeeds;
        int stepAfter;
        std::string statusAfter;
    };
    const std::vector<Case> cases{
        {.steps = 4,
         .reports = {"a", "b", "c"},
         .succeeds = true,
         .stepAfter = 3,
         .statusAfter = "c"},
        {.steps = 4,
         .reports = {"a"},
         .succeeds = true,
         .stepAfter = 3,
         .statusAfter = "a"}, // success puts the marker on the last step
        {.steps = 4,
         .reports = {"a"},
         .succeeds = false,
         .stepAfter = 1,
         .statusAfter = "a"}, // failure leaves it where progress left it
        {.steps = 4,
         .reports = {"a", "b", "c", "d", "e"},
         .succeeds = false,
         .stepAfter = 3,
         .statusAfter = "e"},
        {.steps = 2,
         .reports = {"a", "b"},
         .succeeds = true,
         .stepAfter = 1,
         .statusAfter = "b"}, // the API-key list: the second report only
        {.steps = 1,
         .reports = {"a"},
         .succeeds = false,
         .stepAfter = 0,
         .statusAfter = "a"}, //   changes the status line
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.steps << " steps, " << c.reports.size() << " reports");
        const std::vector<GuidedStep> all = fourSteps();
        // Takes the first steps of the Codex list. The two-step case is then swapped for the real
        // API-key list, so that list is tested as it is used.
        std::vector<GuidedStep> steps(all.begin(), all.begin() + static_cast<long>(c.steps));
        if (c.steps == 2) {
            steps = APIKeySource::collectSteps();
        }
        GuidedFlowController controller(steps);
        // The conditional needs one type for both branches, hence the explicit std::function
        // around succeed; a function pointer and a capturing-style lambda would otherwise rely on
        // a conversion between them.
        controller.start(
            test::scripted({.progress = c.reports,
                            .result = c.succeeds ? std::function<Collection()>(succeed) : [] {
                                return Collection(CollectError::rejected("No."));
                            }}));
        ASSERT_TRUE(waitForEnd(controller));
        // Keeps the event loop turning a little longer, so a progress report still queued when the
        // attempt ended would show up in the checks below.
        test::pumpEvents(std::chrono::milliseconds(20));
        EXPECT_EQ(controller.currentStep(), c.stepAfter);
        EXPECT_EQ(controller.statusText(), c.statusAfter);
        EXPECT_EQ(controller.result().has_value(), c.succeeds);
    }
}

// Each ending is checked for what the user reads and for what is logged. The log names only the
// kind of error: "Refused." reaches errorMessage() while the line says "rejected". The exception's
// own text, "boom", appears in neither. Cancellation and success leave no error text.
TEST_F(GuidedFlowControllerTest, EveryEndingGivesItsTextAndLogLine) {
    struct Case {
        std::function<Collection()> ending;
        std::optional<std::string> errorMessage;
        std::string code;
        std::string message;
    };
    // The throwing lambda states its return type because it has no return statement; it would
    // otherwise be deduced as void and not fit the function type.
    const std::vector<Case> cases{
        {[] { return Collection(CollectError::noCredential("Sign in first.")); }, "Sign in first.",
         "UI-05", "guided pairing stopped: no-credential"},
        {[] { return Collection(CollectError::notInstalled("Install it.")); }, "Install it.",
         "UI-05", "guided pairing stopped: not-installed"},
        {[] { return Collection(CollectError::rejected("Refused.")); }, "Refused.", "UI-05",
         "guided pairing stopped: rejected"},
        {[] { return Collection(CollectError::restoreFailed("Put back by hand.")); },
         "Put back by hand.", "UI-05", "guided pairing stopped: restore-failed"},
        {[] { return Collection(CollectError::cancelled()); }, std::nullopt, "UI-04",
         "guided pairing cancelled cleanly"},
        {[]() -> Collection { throw std::runtime_error("boom"); },
         "Something went wrong that this app did not expect. Please try again.", "UI-07",
         "guided pairing stopped with unexpected error"},
        {succeed, std::nullopt, "UI-03", "guided pairing produced a payload"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // A recorder of its own for each case. Four cases log UI-05, so a shared recorder would
        // have counted up to four where one is expected.
        test::LogRecorder lines;
        GuidedFlowController controller(fourSteps());
        controller.start(test::scripted({.progress = {"one"}, .result = c.ending}));
        ASSERT_TRUE(waitForEnd(controller));
        EXPECT_EQ(controller.errorMessage(), c.errorMessage);
        const auto found = lines.withCode(c.code);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0], "[" + controller.diagnosticID() + "] [" + c.code + "] " + c.message);
        EXPECT_FALSE(controller.isRunning());
        EXPECT_FALSE(controller.hasRunTask());
    }
}

// The gate is never opened, so only the stop request sent by cancel() can end the attempt. The
// callback must wait for that end: a caller that closes on it would otherwise drop a controller
// still at work.
TEST_F(GuidedFlowControllerTest, CancelWaitsForTheAttemptToEnd) {
    GuidedFlowController controller(fourSteps());
    auto gate = std::make_shared<Gate>();
    controller.start(test::scripted({.progress = {"one"}, .gate = gate, .result = succeed}));
    ASSERT_TRUE(test::waitUntil([&] { return controller.isRunning(); }));

    bool finished = false;
    controller.cancel([&] { finished = true; });
    EXPECT_TRUE(controller.isCancelling());
    EXPECT_FALSE(finished);
    bool second = false;
    controller.cancel([&] { second = true; }); // a cancel already waiting: returns at once
    EXPECT_TRUE(second);

    ASSERT_TRUE(test::waitUntil([&] { return finished; }));
    EXPECT_FALSE(controller.isCancelling());
    EXPECT_FALSE(controller.isRunning());
    EXPECT_FALSE(controller.errorMessage());
    // Two calls to cancel() but one request line, as the second found a cancel under way.
    EXPECT_EQ(log.withCode("UI-02").size(), 1u);
    EXPECT_EQ(log.withCode("UI-04").size(), 1u);
}

TEST_F(GuidedFlowControllerTest, CancelWithNothingRunningReturnsAtOnceAndLogsNothing) {
    GuidedFlowController controller(fourSteps());
    bool finished = false;
    controller.cancel([&] { finished = true; });
    EXPECT_TRUE(finished);
    EXPECT_FALSE(controller.isCancelling());
    EXPECT_TRUE(log.lines().empty());
}

// The source returns a payload although it was asked to stop. The user has cancelled, so the
// payload must not become the result, and the log has UI-06 in place of the success line.
TEST_F(GuidedFlowControllerTest, APayloadReturnedAfterCancellationIsDropped) {
    GuidedFlowController controller(fourSteps());
    auto gate = std::make_shared<Gate>();
    const Script script{.gate = gate,
                        .result = succeed,
                        .stopEndsWithCancelled = false}; // the source finishes anyway
    controller.start(test::scripted(script));
    ASSERT_TRUE(test::waitUntil([&] { return controller.isRunning(); }));
    bool finished = false;
    controller.cancel([&] { finished = true; });
    ASSERT_TRUE(test::waitUntil([&] { return finished; }));
    EXPECT_FALSE(controller.result());
    EXPECT_FALSE(controller.errorMessage());
    EXPECT_EQ(log.withCode("UI-06").size(), 1u);
    EXPECT_TRUE(log.withCode("UI-03").empty());
}

// No event loop turn lies between start() and cancel(), so the scripted operation never begins and
// its counter stays at 0. The log holds the start and the cancel request and nothing else: an
// attempt that never ran gets no line for its ending.
TEST_F(GuidedFlowControllerTest, CancellingBeforeTheAttemptBeginsEndsItQuietly) {
    GuidedFlowController controller(fourSteps());
    std::atomic<int> started{0};
    controller.start(test::scripted({.result = succeed, .started = &started}));
    bool finished = false;
    controller.cancel([&] { finished = true; }); // the body has not run yet
    ASSERT_TRUE(test::waitUntil([&] { return finished; }));
    EXPECT_EQ(started.load(), 0);
    EXPECT_FALSE(controller.isRunning());
    EXPECT_FALSE(controller.hasRunTask());
    EXPECT_EQ(log.withCode("UI-01").size(), 1u);
    EXPECT_EQ(log.withCode("UI-02").size(), 1u);
    EXPECT_EQ(log.lines().size(), 2u);
}

// The first attempt leaves marker 2 and an error behind. The second is held at the gate, because
// its success would move the marker to the last step before the reset could be seen.
TEST_F(GuidedFlowControllerTest, TryAgainStartsOverOnTheFirstStepWithTheSameIdentifier) {
    GuidedFlowController controller(fourSteps());
    const std::string id = controller.diagnosticID();
    controller.start(test::scripted({.progress = {"a", "b"}, .result = [] {
                                         return Collection(CollectError::rejected("No."));
                                     }}));
    ASSERT_TRUE(waitForEnd(controller));
    test::pumpEvents(std::chrono::milliseconds(20));
    ASSERT_EQ(controller.currentStep(), 2);
    ASSERT_EQ(controller.errorMessage(), "No.");

    auto gate = std::make_shared<Gate>();
    controller.start(test::scripted({.gate = gate, .result = succeed}));
    ASSERT_TRUE(test::waitUntil([&] { return controller.isRunning(); }));
    EXPECT_FALSE(controller.errorMessage());
    EXPECT_EQ(controller.currentStep(), 0);
    EXPECT_EQ(controller.statusText(), fourSteps()[0].body);
    gate->open();
    ASSERT_TRUE(waitForEnd(controller));
    EXPECT_EQ(controller.diagnosticID(), id);
    for (const std::string& line : log.lines()) {
        // An opening bracket, eight characters and a closing bracket make 10. Lines from both
        // attempts carry the same identifier, so a retry can be followed in the log.
        EXPECT_EQ(line.substr(0, 10), "[" + id + "]");
    }
}

// The first success changes the result from none to a payload: one notice. The second brings an
// equal payload: none. The third differs in its secret: the second notice. A start() that cleared
// the held result with a notice would push the count past 2.
TEST_F(GuidedFlowControllerTest, AResultEqualToTheHeldOneSendsNoChangeNotice) {
    GuidedFlowController controller(fourSteps());
    int notices = 0;
    QObject::connect(&controller, &GuidedFlowController::resultChanged, [&] { ++notices; });
    controller.start(test::scripted({.result = succeed}));
    ASSERT_TRUE(waitForEnd(controller));
    controller.start(test::scripted({.result = succeed}));
    ASSERT_TRUE(waitForEnd(controller));
    controller.start(test::scripted(
        {.result = [] { return Collection(Collected{test::samplePayload("secret-2")}); }}));
    ASSERT_TRUE(waitForEnd(controller));
    EXPECT_EQ(notices, 2);
}

// The inner block destroys the controller while its attempt waits at a gate nobody opens. The
// attempt can outlive the controller, so the gate is shared and the flag is declared outside the
// block.
TEST_F(GuidedFlowControllerTest, AControllerReleasedDuringAnAttemptAsksItToStop) {
    auto gate = std::make_shared<Gate>();
    std::atomic<bool> sawStop{false};
    {
        GuidedFlowController controller(fourSteps());
        controller.start([&sawStop, gate](const ProgressCallback& progress, std::stop_token stop) {
            const bool opened = gate->wait(stop);
            sawStop = !opened;
            progress("late"); // reaches no controller
            return Collection(Collected{test::samplePayload()});
        });
        ASSERT_TRUE(test::waitUntil([&] { return controller.isRunning(); }));
    }
    EXPECT_TRUE(test::waitUntil([&] { return sawStop.load(); }));
    // Lets anything queued by the late report or the returned payload run, now that the controller
    // is gone.
    test::pumpEvents(std::chrono::milliseconds(20));
}

} // namespace
} // namespace tandrel
