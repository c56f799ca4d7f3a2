#pragma once
// What the HTTP server's threads see of the application. They queue events
// and wait, or leave a callback; the main thread applies the queue one event
// at a time between turns of the run loop, so two clients' events never run
// inside each other.

#include "DisplaySession.h"
#include "server/DisplayService.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace display {

class MainThreadService : public DisplayService {
public:
    explicit MainThreadService(DisplaySession& session);

    // Server threads.
    EventAnswer postEvent(std::string body) override;
    void postEvent(std::string body, std::function<void(EventAnswer)> done) override;
    void postEventFrom(std::string body, uint64_t base, std::function<void(EventAnswer)> done) override;
    void changesSince(uint64_t base, std::function<void(SnapshotText)> done) override;
    SnapshotText snapshot() override;
    std::string console(uint64_t since) override;
    SnapshotText waitForSnapshot(uint64_t afterVersion, std::chrono::milliseconds timeout) override;
    void wakeWaiters() override;

    // Main thread: one turn of the application's loop. Waits up to `wait`
    // for work, runs the run loop until idle, applies the queued events and
    // publishes the snapshot when anything changed.
    void turn(std::chrono::milliseconds wait);
    // Answers every waiting event and stream: the application is stopping.
    void close();

private:
    // Applies the queued events in order, each until idle, and publishes the
    // snapshot after each; answers whether one was accepted (and so took a
    // fresh snapshot).
    bool applyEvents();
    void postEvent(std::string body, std::optional<uint64_t> base, std::function<void(EventAnswer)> done);
    // Takes a snapshot and publishes it when it changed.
    void publish();
    // Publishes the snapshot last taken.
    void share();

    // Answers the change sets asked for: made between turns, where the
    // session's last snapshot is what the application shows.
    void answerChangeRequests();

    struct Posted {
        std::string body;
        std::function<void(EventAnswer)> done;
        std::optional<uint64_t> base;  // answered with a change set from it
    };
    struct ChangeRequest {
        uint64_t base;
        std::function<void(SnapshotText)> done;
    };

    DisplaySession& session_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Posted> events_;
    std::deque<ChangeRequest> changeRequests_;
    uint64_t version_ = 0;
    std::string json_;
    bool closing_ = false;
    uint64_t wakeups_ = 0;
};

} // namespace display
