#pragma once
// What the HTTP server needs from the application side. Every method is called
// from server threads and must be thread-safe; the implementation posts work
// to the main run loop and waits, so no platform object is touched here.
//
// Readers are told that a newer snapshot exists (waitForVersion) and ask for
// what they need of it (snapshot, newestSnapshot, changesSince), so a text is
// made only for someone who reads it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

namespace display {

class DisplayService {
public:
    struct EventAnswer {
        int status = 200;  // 200 with the new snapshot, 400 with {"error": "..."}
        std::string body;  // JSON text
        uint64_t version = 0;  // the snapshot's version when status is 200
    };
    struct SnapshotText {
        uint64_t version = 0;
        std::string json;  // empty when the application is stopping
    };

    virtual ~DisplayService() = default;

    // Runs one event (the request body, unparsed) until the run loop is idle.
    virtual EventAnswer postEvent(std::string body) = 0;
    // The same without waiting: `done` gets the answer on whatever thread ran
    // the event, so it must only hand it on (post it to a strand, say).
    virtual void postEvent(std::string body, std::function<void(EventAnswer)> done) = 0;
    // The newest whole snapshot; waits for the application to make it.
    virtual SnapshotText snapshot() = 0;
    // The same without waiting: `done` gets it on whatever thread made it,
    // so it must only hand it on.
    virtual void newestSnapshot(std::function<void(SnapshotText)> done) { done(snapshot()); }
    // The answer to GET /api/console?since=N: the console lines after the
    // first `since` that are still held (display/ConsoleAnswer.h).
    virtual std::string console(uint64_t since) = 0;
    // Blocks until a snapshot newer than `afterVersion` exists or `timeout`
    // passes, and answers the newest version: newer than `afterVersion` only
    // in the first case. No text: the reader asks for what it needs.
    virtual uint64_t waitForVersion(uint64_t afterVersion, std::chrono::milliseconds timeout) = 0;
    // Change sets (PROTOCOL.md, version 3). The same event, whose 200 body
    // is the change set from version `base` to the snapshot it led to, or
    // the whole snapshot when there is none from `base`.
    virtual void postEventFrom(std::string body, uint64_t base, std::function<void(EventAnswer)> done)
    {
        (void)base;
        postEvent(std::move(body), std::move(done));
    }
    // `done` gets the change set from `base` to the newest snapshot (the
    // whole snapshot when there is none from `base`), on whatever thread
    // made it, so it must only hand it on.
    virtual void changesSince(uint64_t base, std::function<void(SnapshotText)> done)
    {
        (void)base;
        newestSnapshot(std::move(done));
    }
    // Ends every waitForVersion call in progress now, each answering as if
    // its timeout had passed: a stream whose reader went away stops waiting.
    virtual void wakeWaiters() {}
};

} // namespace display
