#include "app/shell/SingleInstance.h"

#include "tests/app/shell/ShellTestSupport.h"
#include "tests/support/TestSupport.h"

#include <atomic>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

namespace tandrel {
namespace {

using namespace std::chrono_literals;

TEST(SingleInstance, TheLockHasOneHolderAtATimeAndIsFreedWithIt) {
    test::TemporaryDirectory folder;
    auto first = SingleInstance::acquire(folder.path());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(SingleInstance::acquire(folder.path()), nullptr);
    struct stat info{};
    ASSERT_EQ(::stat((folder.path() / "tandrel.lock").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    first.reset();
    EXPECT_NE(SingleInstance::acquire(folder.path()), nullptr);
}

TEST(SingleInstance, ASecondStartReachesTheListeningWindowAndNothingElse) {
    test::ensureQtApp();
    test::TemporaryDirectory folder;
    // Nobody listens: the holder is a terminal pairing.
    EXPECT_FALSE(SingleInstance::askToRaise(folder.path(), 200));

    SingleInstance::RaiseListener listener(folder.path());
    ASSERT_TRUE(listener.isListening());
    int raised = 0;
    QObject::connect(&listener, &SingleInstance::RaiseListener::raiseRequested, [&] { ++raised; });
    for (int round = 1; round <= 2; ++round) {
        std::atomic<int> answer{-1};
        std::thread second(
            [&] { answer = SingleInstance::askToRaise(folder.path(), 2000) ? 1 : 0; });
        EXPECT_TRUE(test::waitUntil([&] { return answer >= 0; }));
        second.join();
        EXPECT_EQ(answer, 1);
        EXPECT_EQ(raised, round);
    }
}

} // namespace
} // namespace tandrel
