/*
 * Exercises the run loop's sources of work: posted tasks, timers, work handed in from other
 * threads, and objects whose release is put off. Most checks step the loop by hand with runOnce or
 * runUntilIdle and read what the callbacks left in local variables. One turn runs one task or
 * timer, so the number runUntilIdle returns doubles as a count of callbacks run. Timer order is
 * tested on a clock moved by hand, while the tests with threads wait in real time under a limit.
 */
#include "uikit/UIKit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Tells when it is destroyed, optionally handing another object to the pool as it goes.
class Tracked : public NSObject {
public:
    // The flag is held by reference, so it must outlive the object. Without a loop, `next` is
    // destroyed along with this object.
    Tracked(bool& destroyed, RunLoop* loop = nullptr, std::unique_ptr<NSObject> next = nullptr)
        : destroyed_(destroyed), loop_(loop), next_(std::move(next)) {}
    ~Tracked() override
    {
        // Set before `next_` is handed over, so the flag already reads true when the pool receives
        // the second object.
        destroyed_ = true;
        if (loop_)
            loop_->releaseLater(std::move(next_));
    }

private:
    bool& destroyed_;
    RunLoop* loop_;
    std::unique_ptr<NSObject> next_;
};

// A clock that moves only when a test adds to `now`. The function from fn() reads `now` through
// `this`, so the clock must stay in place while the loop uses it.
struct ManualClock {
    RunLoop::Clock::time_point now = RunLoop::Clock::time_point{} + 1000h;
    std::function<RunLoop::Clock::time_point()> fn() { return [this] { return now; }; }
};

TEST(RunLoop, TasksRunInTheOrderPostedAndWorkPostedByATaskRunsOnALaterTurn)
{
    RunLoop loop;
    std::vector<std::string> log;
    loop.post([&] {
        log.push_back("a");
        loop.post([&] { log.push_back("a-later"); });
        log.push_back("a-end");
    });
    loop.post([&] { log.push_back("b"); });
    loop.post([&] { log.push_back("c"); });
    EXPECT_TRUE(log.empty());

    EXPECT_TRUE(loop.runOnce());
    // One turn ran one task to its end; "a-later" was only queued, behind b and c.
    EXPECT_EQ(log, (std::vector<std::string>{"a", "a-end"}));
    EXPECT_EQ(loop.runUntilIdle(), 3u);
    EXPECT_EQ(log, (std::vector<std::string>{"a", "a-end", "b", "c", "a-later"}));
    EXPECT_FALSE(loop.runOnce());
    EXPECT_FALSE(loop.hasDueWork());
}

TEST(RunLoop, TimersRunWhenTheirTimeHasComeInDueThenSchedulingOrder)
{
    RunLoop loop;
    ManualClock clock;
    loop.setClock(clock.fn());
    std::vector<int> fired;
    loop.scheduleTimer(100ms, [&] { fired.push_back(100); });
    loop.scheduleTimer(50ms, [&] { fired.push_back(50); });
    // 51 labels the second of two 50ms timers, so that their order shows in the log.
    loop.scheduleTimer(50ms, [&] { fired.push_back(51); });
    loop.scheduleTimer(0ms, [&] { fired.push_back(0); });

    EXPECT_EQ(loop.runUntilIdle(), 1u);
    EXPECT_EQ(fired, (std::vector<int>{0}));
    clock.now += 49ms;
    // At 49ms the 50ms timers are still 1ms short of due; the next step lands exactly on 50ms,
    // which counts as due.
    EXPECT_FALSE(loop.hasDueWork());
    EXPECT_EQ(loop.runUntilIdle(), 0u);
    clock.now += 1ms;
    EXPECT_TRUE(loop.hasDueWork());
    loop.runUntilIdle();
    EXPECT_EQ(fired, (std::vector<int>{0, 50, 51}));
    clock.now += 1h;
    loop.runUntilIdle();
    EXPECT_EQ(fired, (std::vector<int>{0, 50, 51, 100}));

    // A timer is measured from when it was scheduled, on the loop's clock.
    loop.post([&] { loop.scheduleTimer(10ms, [&] { fired.push_back(10); }); });
    loop.runUntilIdle();
    EXPECT_EQ(fired.size(), 4u);
    clock.now += 10ms;
    loop.runUntilIdle();
    EXPECT_EQ(fired.back(), 10);
}

TEST(RunLoop, ObjectsReleasedLaterLiveUntilTheTurnEnds)
{
    RunLoop loop;
    bool first = false, second = false;
    bool aliveInsideTheTurn = false;
    loop.post([&] {
        auto chained = std::make_unique<Tracked>(second);
        loop.releaseLater(std::make_unique<Tracked>(first, &loop, std::move(chained)));
        aliveInsideTheTurn = !first;
    });
    // A second task stays queued, so the release seen below belongs to the end of the first turn,
    // not to the loop running out of work.
    loop.post([&] {});
    EXPECT_TRUE(loop.runOnce());
    EXPECT_TRUE(aliveInsideTheTurn);
    // Releasing one object may hand in another; both go before the next turn.
    EXPECT_TRUE(first);
    EXPECT_TRUE(second);

    bool outside = false;
    // Handed in outside a turn, the object waits for the next run, which releases it even though
    // no task is queued.
    loop.releaseLater(std::make_unique<Tracked>(outside));
    EXPECT_FALSE(outside);
    loop.runUntilIdle();
    EXPECT_TRUE(outside);

    loop.releaseLater(nullptr);  // nothing to release is fine
    loop.drainReleasePool();
}

TEST(RunLoop, WorkFromAnotherThreadRunsOnTheLoopsThread)
{
    RunLoop loop;
    std::atomic<bool> ran{false};
    std::thread::id ranOn;
    std::thread poster([&] {
        std::this_thread::sleep_for(20ms);
        loop.performOnMain([&] {
            ranOn = std::this_thread::get_id();
            ran = true;
        });
    });
    // Wakes as soon as the work arrives, well before the timeout.
    auto start = std::chrono::steady_clock::now();
    // The condition is checked again after each wait, so a wait that returns early does no harm.
    while (!loop.hasDueWork() && std::chrono::steady_clock::now() - start < 10s)
        loop.waitForWork(10s);
    poster.join();
    EXPECT_FALSE(ran);  // handed in, not run on the poster's thread
    EXPECT_EQ(loop.runUntilIdle(), 1u);
    EXPECT_TRUE(ran);
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(RunLoop, ManyThreadsHandingInWorkLoseNothing)
{
    RunLoop loop;
    // A plain int is enough: the threads only hand in the increments, which run here.
    int count = 0;  // touched on this thread only
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 250; ++i)
                loop.performOnMain([&] { ++count; });
        });
    size_t turns = 0;
    auto giveUp = std::chrono::steady_clock::now() + 60s;
    while (turns < 1000 && std::chrono::steady_clock::now() < giveUp) {
        loop.waitForWork(50ms);
        turns += loop.runUntilIdle();
    }
    for (auto& t : threads)
        t.join();
    // Picks up whatever arrived after the last pass; with the threads joined, 4 x 250 = 1000 turns
    // must have run.
    turns += loop.runUntilIdle();
    EXPECT_EQ(count, 1000);
    EXPECT_EQ(turns, 1000u);
}

TEST(RunLoop, ResetDropsPendingWorkAndReleasesThePool)
{
    RunLoop loop;
    bool ran = false, released = false;
    loop.post([&] { ran = true; });
    loop.scheduleTimer(0ms, [&] { ran = true; });
    // One callback goes in by each route, and all share one flag, so a survivor of any kind would
    // show.
    loop.performOnMain([&] { ran = true; });
    loop.releaseLater(std::make_unique<Tracked>(released));
    loop.reset();
    EXPECT_TRUE(released);
    EXPECT_EQ(loop.runUntilIdle(), 0u);
    EXPECT_FALSE(ran);
}

} // namespace
