#include "app/host/Tasks.h"

#include "tests/support/Gate.h"
#include "tests/support/TestSupport.h"

#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <latch>
#include <string>
#include <thread>

namespace tandrel {
namespace {

using tandrel::test::PrintTo;

using namespace std::chrono_literals;

using test::Gate;

TEST(Task, ReturnsTheBodysResult) {
    Task<std::string> task =
        startIndependentTask([](std::stop_token) { return std::string("done"); });
    EXPECT_EQ(task.wait(), "done");
}

TEST(Task, AwaitingACancelledTaskWaitsUntilItsBodyHasReturned) {
    Gate started;
    std::atomic<bool> bodyReturned = false;
    Task<bool> task = startIndependentTask([&](std::stop_token token) {
        started.open();
        const bool slept = sleepFor(60s, token);
        // Work after the cancellation point that the awaiter must still see finished.
        std::this_thread::sleep_for(50ms);
        bodyReturned = true;
        return slept;
    });
    started.wait();
    task.cancel();
    EXPECT_TRUE(task.isCancelled());
    EXPECT_FALSE(task.wait());
    EXPECT_TRUE(bodyReturned);
}

TEST(Task, DestroyingAnUnawaitedHandleCancelsAndWaitsForTheBody) {
    std::atomic<bool> sawCancel = false;
    std::atomic<bool> bodyReturned = false;
    {
        Task<void> task = startIndependentTask([&](std::stop_token token) {
            sawCancel = !sleepFor(60s, token);
            bodyReturned = true;
        });
    }
    EXPECT_TRUE(sawCancel);
    EXPECT_TRUE(bodyReturned);
}

TEST(Task, ExceptionOfTheBodyIsRethrownByWait) {
    Task<int> task =
        startIndependentTask([](std::stop_token) -> int { throw std::runtime_error("x"); });
    EXPECT_THROW(task.wait(), std::runtime_error);
}

struct LinkCase {
    const char* name;
    bool independent;
    bool expectCancelled;
};

class TaskLink : public ::testing::TestWithParam<LinkCase> {};

TEST_P(TaskLink, CreatorCancellationReachesOnlyLinkedTasks) {
    const LinkCase& row = GetParam();
    std::stop_source creator;
    Gate started;
    auto body = [&](std::stop_token token) {
        started.open();
        return !sleepFor(300ms, token);
    };
    Task<bool> task =
        row.independent ? startIndependentTask(body) : startTask(creator.get_token(), body);
    started.wait();
    creator.request_stop();
    EXPECT_EQ(task.wait(), row.expectCancelled);
}

INSTANTIATE_TEST_SUITE_P(Rows, TaskLink,
                         ::testing::Values(LinkCase{"Child", false, true},
                                           LinkCase{"Independent", true, false}),
                         tandrel::test::RowName());

TEST(Task, ChildOfAnAlreadyCancelledCreatorStartsCancelled) {
    std::stop_source creator;
    creator.request_stop();
    Task<bool> task = startTask(creator.get_token(),
                                [](std::stop_token token) { return token.stop_requested(); });
    EXPECT_TRUE(task.wait());
}

TEST(CancellationCallback, RunsAtOnceOnTheRegisteringThreadWhenAlreadyStopped) {
    std::stop_source source;
    source.request_stop();
    std::thread::id ranOn;
    CancellationCallback callback(source.get_token(), [&] { ranOn = std::this_thread::get_id(); });
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(CancellationCallback, RunsOnTheCancellingThreadAndNotAfterUnregistering) {
    std::stop_source source;
    std::thread::id ranOn;
    int runs = 0;
    {
        CancellationCallback callback(source.get_token(), [&] {
            ranOn = std::this_thread::get_id();
            ++runs;
        });
        EXPECT_EQ(runs, 0);
        std::thread canceller([&] { source.request_stop(); });
        const std::thread::id cancellerID = canceller.get_id();
        canceller.join();
        EXPECT_EQ(ranOn, cancellerID);
    }
    std::stop_source later;
    {
        CancellationCallback callback(later.get_token(), [&] { ++runs; });
    }
    later.request_stop();
    EXPECT_EQ(runs, 1);
}

TEST(Sleep, FullSleepReportsElapsed) {
    std::stop_source source;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(sleepFor(20ms, source.get_token()));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
}

TEST(Sleep, AlreadyCancelledTokenEndsTheSleepBeforeItBegins) {
    std::stop_source source;
    source.request_stop();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(sleepFor(60s, source.get_token()));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

TEST(Sleep, CancellationEndsTheSleepEarly) {
    std::stop_source source;
    std::thread canceller([&] {
        std::this_thread::sleep_for(20ms);
        source.request_stop();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(sleepFor(60s, source.get_token()));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    canceller.join();
}

TEST(TaskGroup, ResultsArriveInCompletionOrder) {
    Gate gates[3];
    TaskGroup<int> group;
    for (int i = 0; i < 3; ++i)
        group.add([&gates, i](std::stop_token) {
            gates[i].wait();
            return i;
        });
    for (int i : {2, 0, 1}) {
        gates[i].open();
        EXPECT_EQ(group.next(), i);
    }
    EXPECT_EQ(group.next(), std::nullopt);
}

TEST(TaskGroup, WaitAllCollectsEveryResult) {
    TaskGroup<int> group;
    for (int i = 0; i < 5; ++i)
        group.add([i](std::stop_token) { return i * i; });
    std::vector<int> results = group.waitAll();
    std::sort(results.begin(), results.end());
    EXPECT_EQ(results, (std::vector<int>{0, 1, 4, 9, 16}));
    EXPECT_EQ(group.next(), std::nullopt);
}

TEST(TaskGroup, EmptyGroupHasNoResult) {
    TaskGroup<int> group;
    EXPECT_EQ(group.next(), std::nullopt);
}

TEST(TaskGroup, CreatorCancellationReachesEveryChild) {
    std::stop_source creator;
    TaskGroup<bool> group(creator.get_token());
    std::latch started(3);
    for (int i = 0; i < 3; ++i)
        group.add([&](std::stop_token token) {
            started.count_down();
            return !sleepFor(60s, token);
        });
    started.wait();
    creator.request_stop();
    EXPECT_EQ(group.waitAll(), (std::vector<bool>{true, true, true}));
}

TEST(TaskGroup, DestructionCancelsRunningChildrenAndWaitsForThem) {
    std::atomic<int> returned = 0;
    {
        TaskGroup<int> group;
        for (int i = 0; i < 2; ++i)
            group.add([&](std::stop_token token) {
                (void)sleepFor(60s, token);
                return ++returned;
            });
    }
    EXPECT_EQ(returned, 2);
}

TEST(Continuation, OnlyTheFirstResumeDeliversItsValue) {
    Continuation<int> continuation;
    std::atomic<int> accepted = 0;
    std::vector<std::thread> resumers;
    for (int i = 1; i <= 4; ++i)
        resumers.emplace_back([&, i] { accepted += continuation.resume(i) ? 1 : 0; });
    const int value = continuation.wait();
    for (std::thread& t : resumers)
        t.join();
    EXPECT_EQ(accepted, 1);
    EXPECT_GE(value, 1);
    EXPECT_LE(value, 4);
    EXPECT_FALSE(continuation.resume(9));
    EXPECT_EQ(continuation.wait(), value);
}

TEST(ManualUIQueue, RunsPostedWorkOnTheDrainingThreadInPostingOrder) {
    ManualUIQueue ui;
    std::vector<int> order;
    std::vector<std::thread::id> ranOn;
    Task<void> worker = startIndependentTask([&](std::stop_token) {
        for (int i = 0; i < 3; ++i)
            ui.post([&, i] {
                order.push_back(i);
                ranOn.push_back(std::this_thread::get_id());
            });
    });
    worker.wait();
    EXPECT_TRUE(order.empty());
    EXPECT_EQ(ui.pendingCount(), 3u);
    EXPECT_EQ(ui.runPending(), 3u);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    for (std::thread::id id : ranOn)
        EXPECT_EQ(id, std::this_thread::get_id());
}

TEST(ManualUIQueue, WorkPostedWhileDrainingRunsInTheSameDrain) {
    ManualUIQueue ui;
    int runs = 0;
    ui.post([&] {
        ++runs;
        ui.post([&] { ++runs; });
    });
    EXPECT_EQ(ui.runPending(), 2u);
    EXPECT_EQ(runs, 2);
}

TEST(ManualUIQueue, WaitAndRunPendingPicksUpWorkFromAnotherThread) {
    ManualUIQueue ui;
    std::atomic<bool> ran = false;
    Task<void> worker =
        startIndependentTask([&](std::stop_token) { ui.post([&] { ran = true; }); });
    std::size_t count = 0;
    while (count == 0)
        count = ui.waitAndRunPending(1s);
    worker.wait();
    EXPECT_EQ(count, 1u);
    EXPECT_TRUE(ran);
    EXPECT_EQ(ui.waitAndRunPending(1ms), 0u);
}

// Cancel and completion race many times; under ThreadSanitizer this must stay silent, and the
// guarded clean-up must run exactly once on every path.
TEST(TaskRaces, CancelAndCompleteRaceWithoutLosingOrDoublingTheCleanUp) {
    for (int round = 0; round < 300; ++round) {
        std::atomic<int> cleanUps = 0;
        std::atomic<bool> done = false;
        auto cleanUpOnce = [&] {
            bool expected = false;
            if (done.compare_exchange_strong(expected, true))
                ++cleanUps;
        };
        std::stop_source creator;
        Task<bool> task = startTask(creator.get_token(), [&](std::stop_token token) {
            CancellationCallback onCancel(token, cleanUpOnce);
            const bool finished = sleepFor(std::chrono::microseconds(round % 7), token);
            cleanUpOnce();
            return finished;
        });
        std::thread canceller([&] {
            if (round % 2 == 0)
                creator.request_stop();
            else
                task.cancel();
        });
        canceller.join();
        (void)task.wait();
        EXPECT_EQ(cleanUps, 1) << "round " << round;
    }
}

TEST(TaskRaces, GroupsUnderConcurrentCancellationDeliverEveryChild) {
    for (int round = 0; round < 100; ++round) {
        std::stop_source creator;
        TaskGroup<int> group(creator.get_token());
        for (int i = 0; i < 4; ++i)
            group.add([i](std::stop_token token) {
                (void)sleepFor(std::chrono::microseconds(i * 50), token);
                return i;
            });
        std::thread canceller([&] { creator.request_stop(); });
        std::vector<int> results = group.waitAll();
        canceller.join();
        EXPECT_EQ(results.size(), 4u) << "round " << round;
    }
}

} // namespace
} // namespace tandrel
