/*
 * Runs queued tasks and timers one at a time on the main thread. Other threads hand work over
 * through inbox_, the one queue guarded by inboxMutex_; popDue moves it into tasks_, which go
 * ahead of timers. Each turn ends by draining the release pool, so objects given to releaseLater
 * outlive the task that gave them up. A host can drive the loop with runOnce or runUntilIdle and
 * use timeUntilDue or waitForWork to sleep in between.
 */
#include "RunLoop.h"

#include "Foundation.h"

#include <algorithm>

RunLoop& RunLoop::main()
{
    static RunLoop loop;
    return loop;
}

RunLoop::Clock::time_point RunLoop::now() const { return clock_ ? clock_() : Clock::now(); }

void RunLoop::post(Task task)
{
    tasks_.push_back(std::move(task));
    if (wake_)
        wake_();
}

void RunLoop::scheduleTimer(std::chrono::milliseconds delay, Task task)
{
    // The due time is fixed here as an absolute time. The order number separates timers due at the
    // same instant, so they run as scheduled.
    timers_.push_back({now() + delay, timerOrder_++, std::move(task)});
    if (wake_)
        wake_();
}

// The lock ends before the notify, so the woken thread need not wait for the mutex.
void RunLoop::performOnMain(Task task)
{
    {
        std::lock_guard lock(inboxMutex_);
        inbox_.push_back(std::move(task));
    }
    inboxWake_.notify_one();
    // Only a host without threads sets one, so this is the main thread.
    if (wake_)
        wake_();
}

bool RunLoop::popDue(Task& out)
{
    {
        std::lock_guard lock(inboxMutex_);
        // Inbox work joins behind tasks already posted, keeping the order within each queue.
        while (!inbox_.empty()) {
            tasks_.push_back(std::move(inbox_.front()));
            inbox_.pop_front();
        }
    }
    if (!tasks_.empty()) {
        out = std::move(tasks_.front());
        tasks_.pop_front();
        return true;
    }
    if (timers_.empty())
        return false;
    auto t = now();
    // The earliest timer goes first: with dues of 30, 10 and 10 ms, the first-scheduled of the two
    // at 10 is taken. A timer is considered only when no task is queued.
    auto due = std::min_element(timers_.begin(), timers_.end(), [](const Timer& a, const Timer& b) {
        return a.due != b.due ? a.due < b.due : a.order < b.order;
    });
    if (due->due > t)
        return false;
    out = std::move(due->task);
    timers_.erase(due);
    return true;
}

bool RunLoop::runOnce()
{
    Task task;
    if (!popDue(task))
        return false;
    // The task has left its queue and no lock is held, so it may post, schedule or call
    // performOnMain itself.
    task();
    drainReleasePool();
    return true;
}

size_t RunLoop::runUntilIdle()
{
    size_t turns = 0;
    while (runOnce())
        ++turns;
    // Covers objects released outside a task, when no turn ran to drain them.
    drainReleasePool();
    return turns;
}

bool RunLoop::hasDueWork()
{
    {
        std::lock_guard lock(inboxMutex_);
        if (!inbox_.empty())
            return true;
    }
    if (!tasks_.empty())
        return true;
    auto t = now();
    return std::any_of(timers_.begin(), timers_.end(), [t](const Timer& x) { return x.due <= t; });
}

std::optional<std::chrono::milliseconds> RunLoop::timeUntilDue()
{
    {
        std::lock_guard lock(inboxMutex_);
        if (!inbox_.empty())
            return std::chrono::milliseconds(0);
    }
    if (!tasks_.empty())
        return std::chrono::milliseconds(0);
    if (timers_.empty())
        return std::nullopt;
    auto next = std::min_element(timers_.begin(), timers_.end(), [](const Timer& a, const Timer& b) { return a.due < b.due; })->due;
    // Rounded up, so 0.4 ms left gives 1 ms; rounding down to 0 would wake the caller before the
    // timer is due. An overdue timer gives 0.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(next - now());
    return std::max(left, std::chrono::milliseconds(0));
}

void RunLoop::setWakeHandler(std::function<void()> wake) { wake_ = std::move(wake); }

void RunLoop::waitForWork(std::chrono::milliseconds timeout)
{
    if (!tasks_.empty())
        return;
    auto deadline = Clock::now() + timeout;
    if (!timers_.empty()) {
        auto next = std::min_element(timers_.begin(), timers_.end(), [](const Timer& a, const Timer& b) { return a.due < b.due; })->due;
        deadline = std::min(deadline, next);
    }
    std::unique_lock lock(inboxMutex_);
    // The condition is tested before sleeping, so work already in the inbox returns at once.
    // Nothing is run here.
    inboxWake_.wait_until(lock, deadline, [this] { return !inbox_.empty(); });
}

void RunLoop::releaseLater(std::unique_ptr<NSObject> object)
{
    if (object)
        releasePool_.push_back(std::move(object));
}

void RunLoop::drainReleasePool()
{
    // Releasing an object may release more (a screen and its alert).
    while (!releasePool_.empty()) {
        // The pool is moved out first, since a destructor may call releaseLater, which must not
        // add to the list being cleared; the loop then takes the new arrivals.
        auto pool = std::move(releasePool_);
        releasePool_.clear();
        pool.clear();
    }
}

// An empty function returns to the real clock. Timers keep their absolute due times, so moving the
// clock on 600 ms makes a 500 ms timer due.
void RunLoop::setClock(std::function<Clock::time_point()> now) { clock_ = std::move(now); }

// Pending work is dropped without running; the clock and wake handler stay set.
void RunLoop::reset()
{
    tasks_.clear();
    timers_.clear();
    drainReleasePool();
    std::lock_guard lock(inboxMutex_);
    inbox_.clear();
}
