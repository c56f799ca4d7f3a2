#pragma once
// The backend client's one background worker: a bounded queue of requests,
// sent one at a time with a bounded number of attempts. Callers only enqueue;
// nothing here ever makes them wait for the network.

#include "backend/HttpTransport.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct DeliveryPolicy {
    HttpTimeouts timeouts;
    int attempts = 3;
    // Pause before the second, third, ... attempt; the last one repeats.
    std::vector<std::chrono::milliseconds> backoff{std::chrono::milliseconds(200), std::chrono::milliseconds(800)};
    size_t queueCapacity = 64;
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

class RequestSender {
public:
    explicit RequestSender(HttpTransportFactory factory);
    ~RequestSender();
    RequestSender(const RequestSender&) = delete;
    RequestSender& operator=(const RequestSender&) = delete;

    // Takes effect from the next request the worker picks up.
    void setPolicy(DeliveryPolicy policy);
    DeliveryPolicy policy() const;
    // Used when the worker starts; a running worker keeps its transport.
    void setTransportFactory(HttpTransportFactory factory);

    // Any thread; returns at once. The worker starts with the first request.
    void enqueue(OutboundRequest request);

    size_t pending() const;
    DeliveryCounts counts() const;
    // Blocks until nothing is queued or in flight, or `limit` passes.
    bool waitUntilIdle(std::chrono::milliseconds limit) const;
    bool isRunning() const;

    // Lets the worker go on until the queue is empty or `grace` is over, then
    // drops the rest. Later requests are dropped. Safe to call again.
    void shutdown(std::chrono::milliseconds grace);
    // Shuts down at once and starts afresh: empty queue, zero counts.
    void reset();

private:
    using Clock = std::chrono::steady_clock;

    void run();
    void deliver(OutboundRequest& request, const DeliveryPolicy& policy);
    bool pastDeadlineLocked(Clock::time_point when) const;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::deque<OutboundRequest> queue_;
    bool inFlight_ = false;
    bool stopping_ = false;
    bool overflowWarned_ = false;
    bool lateWarned_ = false;
    Clock::time_point deadline_ = Clock::time_point::max();
    DeliveryPolicy policy_;
    DeliveryCounts counts_;
    HttpTransportFactory factory_;
    std::unique_ptr<HttpTransport> transport_;

    std::mutex joinMutex_;  // one caller joins the worker; others wait for it
    std::thread worker_;
};

// One line on standard error, with `secret` blanked out wherever it appears.
void writeBackendWarning(const std::string& line, const std::string& secret);
