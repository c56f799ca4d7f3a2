#pragma once
// The backend client's queue where there are threads: one background worker
// sends the requests over a blocking transport.

#include "backend/HttpTransport.h"
#include "backend/RequestQueue.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class RequestSender : public RequestQueue {
public:
    explicit RequestSender(HttpTransportFactory factory);
    ~RequestSender() override;
    RequestSender(const RequestSender&) = delete;
    RequestSender& operator=(const RequestSender&) = delete;

    // Takes effect from the next request the worker picks up.
    void setPolicy(DeliveryPolicy policy) override;
    DeliveryPolicy policy() const override;

    // Any thread; returns at once. The worker starts with the first request.
    void enqueue(OutboundRequest request) override;

    size_t pending() const override;
    DeliveryCounts counts() const override;
    // Blocks until nothing is queued or in flight, or `limit` passes.
    bool waitUntilIdle(std::chrono::milliseconds limit) const override;

    // Lets the worker go on until the queue is empty or `grace` is over, then
    // drops the rest. Later requests are dropped. Safe to call again.
    void shutdown(std::chrono::milliseconds grace) override;
    // Shuts down at once and starts afresh: empty queue, zero counts.
    void reset() override;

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
