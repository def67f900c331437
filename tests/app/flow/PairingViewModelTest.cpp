/*
 * Checks the paging, countdown and closing rules of PairingViewModel against a clock that moves
 * only when a test moves it. Each test builds a session of blank code images, hands it to a model
 * together with the clock, and calls appear before it pages, closes or ticks. Paging changes both
 * the current index and the record of codes already shown, and that record decides the hints, what
 * Return does and whether closing asks first. Time reaches the model through the clock function,
 * with tick called after a change, while closing and redoing leave it as signals that the tests
 * count.
 */
#include "app/flow/PairingViewModel.h"

#include "tests/support/qt/QtTestSupport.h"

#include <gtest/gtest.h>

namespace tandrel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

// The returned function points back to this object, so later changes to now are seen by the model.
// It must therefore stay in place and outlive the model; here it is a fixture member and the
// models are locals.
struct ManualClock {
    Clock::time_point now = Clock::time_point(1'800'000'000s);
    quotrix::Clock function() {
        return [this] { return now; };
    }
};

// Numbers the codes from 1, while the model's current index counts from 0. With zero codes the
// loop doesn't run and the session holds only its expiry.
PagerSession session(int codes, Clock::time_point expiresAt) {
    PagerSession result;
    for (int i = 1; i <= codes; ++i) {
        QImage image(8, 8, QImage::Format_RGB32);
        // A QImage made from a size starts with undefined pixels, so it is filled to be the same
        // on each run.
        image.fill(Qt::white);
        result.codes.push_back({i, codes, image});
    }
    result.expiresAt = expiresAt;
    return result;
}

class PairingViewModelTest : public ::testing::Test {
protected:
    void SetUp() override { test::ensureQtApp(); }
    ManualClock clock;
};

TEST_F(PairingViewModelTest, AOneCodeSessionHasTheOneCodeInstructionNoPagerRowAndTheLastCodeHint) {
    PairingViewModel model(session(1, clock.now + 600s), clock.function());
    // Appearing is enough to count the first code as shown, which is why a set of one is complete
    // without any paging.
    model.appear();
    EXPECT_EQ(model.heading(), "Scan on your phone");
    EXPECT_EQ(model.instruction(), "Scan this code with your phone.");
    EXPECT_FALSE(model.showsPagerRow());
    EXPECT_EQ(model.codeLabel(), "Pairing code 1 of 1");
    EXPECT_EQ(model.codeHint(), "Use Previous to review a code.");
    EXPECT_EQ(model.viewedText(), "all shown once");
}

TEST_F(PairingViewModelTest, PagingThroughThreeCodesCountsEveryCodeSeenOnce) {
    PairingViewModel model(session(3, clock.now + 600s), clock.function());
    model.appear();
    EXPECT_EQ(model.instruction(), "Scan every code — your phone accepts them in any order.");
    EXPECT_TRUE(model.showsPagerRow());

    // Holds one action and the full state expected after it. The steps share one model, so each
    // starts where the last one ended and their order matters.
    struct Step {
        std::function<void()> action;
        QString position;
        QString viewed;
        QString hint;
        bool previousEnabled;
        bool nextEnabled;
    };
    // The first action does nothing, to check the state left by appear: one of three codes seen,
    // so two remain. Next brings that to one, and going back leaves it at one because code 1 was
    // already counted. At code 3, both Next and the right arrow leave everything as it is, though
    // the key still counts as handled.
    const std::vector<Step> steps{
        {[] {}, "Code 1 of 3", "2 not shown yet", "Activate to show the next code.", false, true},
        {[&] { model.showNext(); }, "Code 2 of 3", "1 not shown yet",
         "Activate to show the next code.", true, true},
        {[&] { model.showPrevious(); }, "Code 1 of 3", "1 not shown yet",
         "Activate to show the next code.", false, true},
        {[&] { model.showNext(); }, "Code 2 of 3", "1 not shown yet",
         "Activate to show the next code.", true, true},
        {[&] { model.showNext(); }, "Code 3 of 3", "all shown once",
         "Use Previous to review a code.", true, false},
        {[&] { model.showNext(); }, "Code 3 of 3", "all shown once",
         "Use Previous to review a code.", true, false},
        {[&] { EXPECT_TRUE(model.handleKey(Qt::Key_Right)); }, "Code 3 of 3", "all shown once",
         "Use Previous to review a code.", true, false},
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        steps[i].action();
        EXPECT_EQ(model.positionText(), steps[i].position);
        EXPECT_EQ(model.viewedText(), steps[i].viewed);
        EXPECT_EQ(model.codeHint(), steps[i].hint);
        EXPECT_EQ(model.previousEnabled(), steps[i].previousEnabled);
        EXPECT_EQ(model.nextEnabled(), steps[i].nextEnabled);
    }
    EXPECT_EQ(model.codeLabel(), "Pairing code 3 of 3");
}

// Return walks to the codes never shown, then is "Done"; "Done" or Escape before that asks
// first, and only a second "Done" (or "Close anyway") closes. An expired set closes at once.
TEST_F(PairingViewModelTest, ReturnWalksTheUnseenCodesAndClosingThemAwayAsksFirst) {
    PairingViewModel model(session(3, clock.now + 600s), clock.function());
    // Counts the requests to close, so a step that should only ask can be shown to have sent none.
    int closed = 0;
    QObject::connect(&model, &PairingViewModel::doneRequested, [&] { ++closed; });
    model.appear();
    struct Step {
        const char* name;
        std::function<void()> action;
        const char* position;
        bool asks;
        int closed;
    };
    // Follows one set of three. Done on code 2 asks, because code 3 is unseen; Return then shows
    // code 3 and drops the question. After a step back to code 2 nothing is unseen, so Return
    // closes from there, without having to be on the last code.
    const std::vector<Step> steps{
        {"Return", [&] { model.pressDefault(); }, "Code 2 of 3", false, 0},
        {"Done", [&] { model.done(); }, "Code 2 of 3", true, 0},
        {"Return keeps showing", [&] { model.pressDefault(); }, "Code 3 of 3", false, 0},
        {"Previous", [&] { model.showPrevious(); }, "Code 2 of 3", false, 0},
        {"Return once all were shown", [&] { model.pressDefault(); }, "Code 2 of 3", false, 1},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.action();
        EXPECT_EQ(model.positionText(), step.position);
        EXPECT_EQ(model.asksToClose(), step.asks);
        EXPECT_EQ(closed, step.closed);
    }

    // A new set: Escape asks, Escape again only drops the question, "Done" twice closes.
    model.resetPager();
    // The reset forgets which codes were seen apart from the first, so Return is again meant to
    // lead onwards and two codes count as unseen.
    EXPECT_TRUE(model.nextIsSuggested());
    // False tells the caller to stay open; here it also raises the question.
    EXPECT_FALSE(model.dismiss());
    EXPECT_EQ(model.closeQuestion(),
              "2 codes not shown yet. The phone needs every code of the set. Close anyway?");
    EXPECT_FALSE(model.dismiss());
    EXPECT_FALSE(model.asksToClose());
    // The question was dropped just before, so this first call only asks again and the second one
    // closes, taking the count from 1 to 2.
    model.done();
    model.done();
    EXPECT_EQ(closed, 2);

    // Nothing is lost once the codes have expired.
    model.resetPager();
    // One second past the 600 second expiry, with two codes still unseen.
    clock.now += 601s;
    model.tick();
    EXPECT_FALSE(model.nextIsSuggested());
    // True lets the caller close without a question. This call and the done after it add only one
    // to the count, so dismiss answers through its result and leaves the signal to done.
    EXPECT_TRUE(model.dismiss());
    model.done();
    EXPECT_EQ(closed, 3);
}

TEST_F(PairingViewModelTest, ArrowKeysMoveOnlyWhileThePagerHasFocus) {
    PairingViewModel model(session(3, clock.now + 600s), clock.function());
    model.appear();
    EXPECT_TRUE(model.pagerIsFocused());
    // The result says whether the key was taken, not whether the page changed. The up and down
    // arrows are refused even with focus, so the view can use them for something else.
    EXPECT_TRUE(model.handleKey(Qt::Key_Left)); // on the first code: nothing moves
    EXPECT_EQ(model.currentIndex(), 0);
    EXPECT_TRUE(model.handleKey(Qt::Key_Right));
    EXPECT_EQ(model.currentIndex(), 1);
    EXPECT_FALSE(model.handleKey(Qt::Key_Up));
    EXPECT_FALSE(model.handleKey(Qt::Key_Down));
    EXPECT_EQ(model.currentIndex(), 1);

    model.setPagerIsFocused(false);
    // Without focus the same key is refused and the index stays put, which leaves the arrows to
    // whichever control has the focus.
    EXPECT_FALSE(model.handleKey(Qt::Key_Right));
    EXPECT_EQ(model.currentIndex(), 1);
    model.showNext(); // activating the code gives the pager focus back
    EXPECT_TRUE(model.pagerIsFocused());
}

TEST_F(PairingViewModelTest, TheCountdownStepsDownWithTheTicksAndTheNoticeReplacesTheCode) {
    // What a screen reader gets changes once a minute and at expiry, not every second.
    struct Case {
        // Time left until expiry; negative once the expiry has passed.
        std::chrono::milliseconds left;
        QString countdown;
        QString spoken;
        bool expired;
    };
    // The shown time drops fractions of a second, while the spoken one rounds up to whole minutes.
    // With 599,999 ms left that gives 9:59 on screen but still 10 minutes in speech, and 61,000 ms
    // gives 1:01 and 2 minutes. At 500 ms the display already reads 0:00 though the codes are
    // still valid; they expire at exactly 0, and below that the display stays at 0:00.
    const std::vector<Case> cases{
        {.left = 600'000ms,
         .countdown = "Expires in 10:00",
         .spoken = "Expires in 10 minutes",
         .expired = false},
        {.left = 599'999ms,
         .countdown = "Expires in 9:59",
         .spoken = "Expires in 10 minutes",
         .expired = false},
        {.left = 541'000ms,
         .countdown = "Expires in 9:01",
         .spoken = "Expires in 10 minutes",
         .expired = false},
        {.left = 540'000ms,
         .countdown = "Expires in 9:00",
         .spoken = "Expires in 9 minutes",
         .expired = false},
        {.left = 61'000ms,
         .countdown = "Expires in 1:01",
         .spoken = "Expires in 2 minutes",
         .expired = false},
        {.left = 59'900ms,
         .countdown = "Expires in 0:59",
         .spoken = "Expires in 1 minute",
         .expired = false},
        {.left = 500ms,
         .countdown = "Expires in 0:00",
         .spoken = "Expires in 1 minute",
         .expired = false},
        {.left = 0ms,
         .countdown = "Expires in 0:00",
         .spoken = "These codes have expired.",
         .expired = true},
        {.left = -5000ms,
         .countdown = "Expires in 0:00",
         .spoken = "These codes have expired.",
         .expired = true},
    };
    // Fixed before the loop, because the loop moves the clock and each case is measured back from
    // this same moment.
    const Clock::time_point expiry = clock.now + 600s;
    PairingViewModel model(session(2, expiry), clock.function());
    model.appear();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.countdown.toStdString());
        clock.now = expiry - c.left;
        model.tick();
        EXPECT_EQ(model.countdownText(), c.countdown);
        EXPECT_EQ(model.countdownAnnouncement(), c.spoken);
        EXPECT_EQ(model.expired(), c.expired);
        EXPECT_TRUE(model.hasCode()); // expiry changes no state; the view stops drawing the code
    }
    // The last case left the model expired, so the heading and the notice are checked in that
    // state.
    EXPECT_EQ(model.heading(), "These codes have expired");
    EXPECT_EQ(model.expiredNotice(),
              "Codes expire ten minutes after they are made, so these can no longer be scanned.");
}

TEST_F(PairingViewModelTest, TheCodeSideFollowsTheWindowBetween340And640) {
    struct Case {
        double width, height, side;
    };
    // The expected sides fit the smaller of width less 64 and height less 220, held between 340
    // and 640. For 680 x 620 that is the smaller of 616 and 400, so 400; for 400 x 900 the width
    // gives 336, which is raised to 340.
    for (const Case& c : std::vector<Case>{{700, 900, 636},
                                           {400, 900, 340},
                                           {1200, 1200, 640},
                                           {680, 620, 400},
                                           {900, 700, 480}}) {
        EXPECT_EQ(PairingViewModel::codeSide(c.width, c.height), c.side)
            << c.width << " x " << c.height;
    }
}

TEST_F(PairingViewModelTest, ANewSessionResetsThePagerButShowsItsFirstCodeUntilThen) {
    PairingViewModel model(session(3, clock.now + 600s), clock.function());
    model.appear();
    model.showNext();
    model.showNext();
    ASSERT_EQ(model.currentIndex(), 2);

    // Same expiry, fewer codes: no reset, and the out-of-range index shows the first code.
    model.setSession(session(2, clock.now + 600s));
    // Index 2 lies outside a set of two, whose indexes are 0 and 1, and the model keeps it anyway.
    // Code that needs the visible code must go through the model's fallback and not use the index
    // directly.
    EXPECT_EQ(model.currentIndex(), 2);
    EXPECT_EQ(model.codeID(), 1);

    // A new expiry (a rebuilt session) resets the pager and focuses it.
    model.setPagerIsFocused(false);
    // Only the expiry differs from the session before, 700 seconds instead of 600, and that alone
    // marks the set as new.
    model.setSession(session(2, clock.now + 700s));
    EXPECT_EQ(model.currentIndex(), 0);
    // The first code of the new set counts as shown at once, without another appear, leaving one
    // of two.
    EXPECT_EQ(model.viewedText(), "1 not shown yet");
    EXPECT_TRUE(model.pagerIsFocused());
}

TEST_F(PairingViewModelTest, DoneAndShowANewOneAreHandedToTheCoordinator) {
    PairingViewModel model(session(1, clock.now + 600s), clock.function());
    int done = 0;
    int redo = 0;
    QObject::connect(&model, &PairingViewModel::doneRequested, [&] { ++done; });
    QObject::connect(&model, &PairingViewModel::redoRequested, [&] { ++redo; });
    model.appear(); // the one code is on screen
    // No code is unseen, so a single call sends the signal without asking first.
    model.done();
    model.redo();
    // Each redo sends its own signal; there is no question and no limit of one per session.
    model.redo();
    EXPECT_EQ(done, 1);
    EXPECT_EQ(redo, 2);
}

TEST_F(PairingViewModelTest, ASessionWithoutCodesShowsNothing) {
    PairingViewModel model(session(0, clock.now + 600s), clock.function());
    model.appear();
    EXPECT_FALSE(model.hasCode());
    // Appearing normally counts the first code as shown, but here there is none to count.
    EXPECT_TRUE(model.shownCodeIDs().empty());
    // With no codes, a last index worked out as count minus one would be -1, so paging either way
    // must leave the index at 0.
    model.showNext();
    model.showPrevious();
    EXPECT_EQ(model.currentIndex(), 0);
}

} // namespace
} // namespace tandrel
