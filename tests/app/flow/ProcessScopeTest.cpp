#include "app/flow/ProcessScope.h"

#include "app/flow/BackgroundWork.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TestSupport.h"
#include "tests/support/qt/QtTestSupport.h"

#include <atomic>
#include <csignal>
#include <gtest/gtest.h>
#include <thread>

namespace tandrel {
namespace {

using namespace std::chrono_literals;

// The lock is held for as long as the scope lives; a front end that needs none enters beside it.
TEST(ProcessScope, OnlyOneScopeThatNeedsTheLockLivesAtATime) {
    test::TemporaryDirectory runtime;
    const test::ScopedEnv env("XDG_RUNTIME_DIR", runtime.path().string());
    std::unique_ptr<ProcessScope> first = ProcessScope::enter({.singleInstance = true});
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(ProcessScope::enter({.singleInstance = true}), nullptr);
    EXPECT_NE(ProcessScope::enter({}), nullptr);
    first.reset();
    EXPECT_NE(ProcessScope::enter({.singleInstance = true}), nullptr);
}

// A cancelled attempt still finishes its clean-up, such as putting the original session back,
// before the process may end.
TEST(ProcessScope, EndingTheScopeStopsBackgroundWorkAndWaitsForItsCleanUp) {
    std::atomic<bool> cleanedUp = false;
    {
        const std::unique_ptr<ProcessScope> scope = ProcessScope::enter({});
        BackgroundWork::start({}, [&cleanedUp](std::stop_token stop) {
            while (!stop.stop_requested())
                std::this_thread::sleep_for(1ms);
            std::this_thread::sleep_for(50ms);
            cleanedUp = true;
        });
    }
    EXPECT_TRUE(cleanedUp);
}

TEST(ProcessScope, EndSignalsAreHeardOnTheEventLoopAndAResizeIsNot) {
    test::ensureQtApp();
    const std::unique_ptr<ProcessScope> scope = ProcessScope::enter({.catchSignals = true});
    ASSERT_NE(scope->signalPipe(), nullptr);
    scope->watchEndSignals();
    int ends = 0;
    QObject::connect(scope.get(), &ProcessScope::endRequested, [&ends] { ++ends; });
    std::raise(SIGWINCH);
    test::pumpEvents(100ms);
    EXPECT_EQ(ends, 0);
    for (const int number : {SIGTERM, SIGHUP, SIGINT}) {
        const int before = ends;
        std::raise(number);
        EXPECT_TRUE(test::waitUntil([&] { return ends == before + 1; })) << number;
    }
}

} // namespace
} // namespace tandrel
