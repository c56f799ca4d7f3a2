#pragma once
// What the backend client hands its requests to: a bounded queue, sent one at
// a time with a bounded number of attempts. Callers only enqueue; nothing here
// ever makes them wait for the network. Two kinds exist: a worker thread over a
// blocking transport (RequestSender), and one driven by the main run loop over
// an asynchronous transport, for a build with no threads (RunLoopRequestSender).

#include "backend/HttpTransport.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

struct DeliveryPolicy {
    HttpTimeouts timeouts;
    int attempts = 3;
    // Pause before the second, third, ... attempt; the last one repeats.
    std::vector<std::chrono::milliseconds> backoff{std::chrono::milliseconds(200), std::chrono::milliseconds(800)};
    size_t queueCapacity = 64;

    // At least one attempt and one queued request; no zero timeout (which a
    // transport could take for "wait for ever").
    DeliveryPolicy normalised() const;
    // The pause before attempt number `attempt` + 1.
    std::chrono::milliseconds pauseAfter(int attempt) const;
};

struct DeliveryCounts {
    size_t delivered = 0;  // answered 2xx
    size_t refused = 0;    // answered with a status that a retry cannot change
    size_t failed = 0;     // out of attempts, or a transport failure that cannot be mended
    size_t dropped = 0;    // pushed out of a full queue, or left over at shutdown
    size_t attempts = 0;   // exchanges begun, across all requests
};

struct OutboundRequest {
    std::string path;    // for warnings: the address is not repeated there
    HttpRequest http;
    std::string secret;  // blanked out of anything written to standard error
};

// What one attempt's result means for its request; both queues decide alike.
struct AttemptVerdict {
    enum class Kind { Delivered, Refused, Retry, Failed, Abandoned } kind;
    std::string problem;  // for the warning: "HTTP 503", "timed out", ...
};
AttemptVerdict judgeAttempt(const HttpResult& result);

class RequestQueue {
public:
    virtual ~RequestQueue() = default;

    // Takes effect from the next request picked up.
    virtual void setPolicy(DeliveryPolicy policy) = 0;
    virtual DeliveryPolicy policy() const = 0;

    // Returns at once.
    virtual void enqueue(OutboundRequest request) = 0;

    virtual size_t pending() const = 0;
    virtual DeliveryCounts counts() const = 0;
    // Until nothing is queued or in flight, or `limit` passes. A queue on the
    // main run loop cannot wait for itself: it answers at once.
    virtual bool waitUntilIdle(std::chrono::milliseconds limit) const = 0;

    // Goes on until the queue is empty or `grace` is over, then abandons the
    // exchange in flight and drops the rest. Later requests are dropped.
    virtual void shutdown(std::chrono::milliseconds grace) = 0;
    // Shuts down at once and starts afresh: empty queue, zero counts, the
    // default policy and transport.
    virtual void reset() = 0;
};

// The queue of this build: a worker thread over libcurl where there are
// threads, the run loop over the browser's fetch in the WebAssembly build.
std::unique_ptr<RequestQueue> makeRequestQueue();

// One line on standard error, with `secret` blanked out wherever it appears.
void writeBackendWarning(const std::string& line, const std::string& secret);
