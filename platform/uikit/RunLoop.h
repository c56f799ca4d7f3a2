#pragma once
// The main thread's run loop: a queue of tasks and timers. "Idle" means no
// task is due. Other threads only hand work in through performOnMain.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class NSObject;

class RunLoop {
public:
    using Clock = std::chrono::steady_clock;
    using Task = std::function<void()>;

    static RunLoop& main();

    // Main thread: run on a later turn.
    void post(Task task);
    void scheduleTimer(std::chrono::milliseconds delay, Task task);
    // Any thread: run on the main thread on a later turn, and wake it.
    void performOnMain(Task task);

    // Runs due work until none is left. Answers how many turns ran.
    size_t runUntilIdle();
    // Runs one turn if something is due.
    bool runOnce();
    // Blocks until work from another thread arrives, a timer is due or the
    // timeout passes.
    void waitForWork(std::chrono::milliseconds timeout);
    // Something is due now.
    bool hasDueWork();
    // How long until the next work is due: zero when a task waits, nothing
    // when neither tasks nor timers are there.
    std::optional<std::chrono::milliseconds> timeUntilDue();

    // A host with no thread of its own to wait in (the browser's event loop)
    // is told whenever work is added, so that it can schedule a turn.
    void setWakeHandler(std::function<void()> wake);

    // Objects that must outlive the event being handled (a screen replaced
    // by its own handler, a dismissed alert) are released when the turn ends.
    void releaseLater(std::unique_ptr<NSObject> object);
    void drainReleasePool();

    // Tests replace the clock so timers are deterministic.
    void setClock(std::function<Clock::time_point()> now);
    void reset();

private:
    struct Timer {
        Clock::time_point due;
        uint64_t order;
        Task task;
    };
    Clock::time_point now() const;
    bool popDue(Task& out);

    std::deque<Task> tasks_;
    std::vector<Timer> timers_;
    uint64_t timerOrder_ = 0;
    std::vector<std::unique_ptr<NSObject>> releasePool_;
    std::function<Clock::time_point()> clock_;
    std::function<void()> wake_;

    std::mutex inboxMutex_;
    std::condition_variable inboxWake_;
    std::deque<Task> inbox_;
};
