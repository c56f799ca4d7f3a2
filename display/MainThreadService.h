#pragma once
// What the HTTP server's threads see of the application. They queue events
// and wait, or leave a callback; the main thread applies the queue one event
// at a time between turns of the run loop, so two clients' events never run
// inside each other. What a reader asks for (the whole snapshot, a change
// set) is made on the main thread between turns too: after a change only its
// version is published, and a text only someone asked for is ever made.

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
#include <thread>

namespace display {

class MainThreadService : public DisplayService {
public:
    // Made on the main thread, the one that calls turn() and close().
    explicit MainThreadService(DisplaySession& session);

    // Server threads.
    EventAnswer postEvent(std::string body) override;
    void postEvent(std::string body, std::function<void(EventAnswer)> done) override;
    void postEventFrom(std::string body, uint64_t base, std::function<void(EventAnswer)> done) override;
    void changesSince(uint64_t base, std::function<void(SnapshotText)> done) override;
    // Also on the main thread itself, which answers at once.
    SnapshotText snapshot() override;
    void newestSnapshot(std::function<void(SnapshotText)> done) override;
    std::string console(uint64_t since) override;
    uint64_t waitForVersion(uint64_t afterVersion, std::chrono::milliseconds timeout) override;
    void wakeWaiters() override;

    // Main thread: one turn of the application's loop. Waits up to `wait`
    // for work, runs the run loop until idle, applies the queued events and
    // publishes the snapshot when anything changed.
    void turn(std::chrono::milliseconds wait);
    // Answers every waiting event, reader and stream: the application is stopping.
    void close();

private:
    // Applies the queued events in order, each until idle, and publishes the
    // snapshot after each; answers whether one was accepted (and so took a
    // fresh snapshot).
    bool applyEvents();
    void postEvent(std::string body, std::optional<uint64_t> base, std::function<void(EventAnswer)> done);
    // Takes a snapshot and publishes it when it changed.
    void publish();
    // Publishes the version of the snapshot last taken and wakes its waiters.
    void share();

    // Queues a reader's request; a change set from `base`, else the whole snapshot.
    void ask(std::optional<uint64_t> base, std::function<void(SnapshotText)> done);
    // Answers the readers' requests: made between turns, where the
    // session's last snapshot is what the application shows.
    void answerRequests();

    struct Posted {
        std::string body;
        std::function<void(EventAnswer)> done;
        std::optional<uint64_t> base;  // answered with a change set from it
    };
    struct ReaderRequest {
        std::optional<uint64_t> base;  // none: the whole snapshot
        std::function<void(SnapshotText)> done;
    };

    DisplaySession& session_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Posted> events_;
    std::deque<ReaderRequest> requests_;
    uint64_t version_ = 0;  // the newest published
    const std::thread::id mainThread_ = std::this_thread::get_id();
    bool closing_ = false;
    uint64_t wakeups_ = 0;
};

} // namespace display
