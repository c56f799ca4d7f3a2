#pragma once
// The backend client's queue for a build with no threads: the main run loop
// starts each exchange on an asynchronous transport and takes its answer on a
// later turn; pauses between attempts are the run loop's timers.

#include "backend/RequestQueue.h"

#include <deque>
#include <memory>

class RunLoopRequestSender : public RequestQueue {
public:
    using TransportFactory = std::function<std::unique_ptr<AsyncHttpTransport>()>;
    explicit RunLoopRequestSender(TransportFactory factory);
    ~RunLoopRequestSender() override;

    void setPolicy(DeliveryPolicy policy) override { policy_ = policy.normalised(); }
    DeliveryPolicy policy() const override { return policy_; }
    void enqueue(OutboundRequest request) override;
    size_t pending() const override { return queue_.size() + (inFlight_ ? 1 : 0); }
    DeliveryCounts counts() const override { return counts_; }
    bool waitUntilIdle(std::chrono::milliseconds limit) const override;
    void shutdown(std::chrono::milliseconds grace) override;
    void reset() override;

private:
    // Takes the next request and begins its first attempt, unless one is in flight.
    void startNext();
    void attempt();
    void answered(HttpResult result);
    void finish();
    // The grace of a shutdown is over: the exchange in flight is abandoned and the rest dropped.
    void expire();
    // Runs `task` on a later turn unless a reset or the destructor came first.
    template <class F>
    void later(std::chrono::milliseconds delay, F task);

    TransportFactory factory_;
    std::unique_ptr<AsyncHttpTransport> transport_;
    DeliveryPolicy policy_;
    DeliveryCounts counts_;
    std::deque<OutboundRequest> queue_;

    // The request in flight, its policy and how many attempts it has had.
    bool inFlight_ = false;
    OutboundRequest current_;
    DeliveryPolicy currentPolicy_;
    int attempt_ = 0;
    std::string lastProblem_;

    // Between attempts: the pause's timer carries this number, so a request
    // dropped meanwhile is not tried again.
    bool pausing_ = false;
    unsigned pause_ = 0;

    bool stopping_ = false;
    bool expired_ = false;
    bool overflowWarned_ = false;
    bool lateWarned_ = false;
    // Answers and timers from before a reset find a newer generation and do nothing.
    std::shared_ptr<unsigned> generation_ = std::make_shared<unsigned>(0);
};
