/*
 * Sends queued POST requests one at a time from a background thread, which the first enqueue
 * starts. run takes the oldest request and a copy of the policy under mutex_, then lets go of the
 * lock while deliver makes the attempts and books the outcome in counts_. changed_ serves both
 * directions: it wakes the worker for new work or a shutdown, and waitUntilIdle when the queue
 * drains. shutdown sets a deadline and joins the worker; from then on enqueue only counts drops,
 * until reset clears the state.
 */
#include "backend/RequestSender.h"

#include <algorithm>
#include <iostream>
#include <utility>

RequestSender::RequestSender(HttpTransportFactory factory) : factory_(std::move(factory)) {}

RequestSender::~RequestSender() { shutdown(std::chrono::milliseconds(0)); }

void RequestSender::setPolicy(DeliveryPolicy policy)
{
    std::lock_guard lock(mutex_);
    policy_ = policy.normalised();
}

DeliveryPolicy RequestSender::policy() const
{
    std::lock_guard lock(mutex_);
    return policy_;
}

void RequestSender::enqueue(OutboundRequest request)
{
    std::unique_lock lock(mutex_);
    // Tested before worker_: after the join the thread is no longer joinable, and the check below
    // would start a second one.
    if (stopping_) {
        ++counts_.dropped;
        if (!lateWarned_) {
            lateWarned_ = true;
            writeBackendWarning("the client is shut down; POST " + request.path + " and later requests are dropped",
                                request.secret);
        }
        return;
    }
    if (!worker_.joinable()) {
        // Made before the thread so that shutdown can always reach it.
        transport_ = factory_ ? factory_() : makeCurlTransport();
        worker_ = std::thread([this] { run(); });
    }
    // The request in flight has already left queue_, so with the default capacity of 64 the 65th
    // waiting request pushes out the first.
    if (queue_.size() >= policy_.queueCapacity) {
        OutboundRequest oldest = std::move(queue_.front());
        queue_.pop_front();
        ++counts_.dropped;
        if (!overflowWarned_) {
            overflowWarned_ = true;
            writeBackendWarning("request queue full (" + std::to_string(policy_.queueCapacity) +
                                    "); dropping the oldest requests, starting with POST " + oldest.path,
                                request.secret);
        }
    }
    queue_.push_back(std::move(request));
    changed_.notify_all();
}

size_t RequestSender::pending() const
{
    std::lock_guard lock(mutex_);
    return queue_.size() + (inFlight_ ? 1 : 0);
}

DeliveryCounts RequestSender::counts() const
{
    std::lock_guard lock(mutex_);
    return counts_;
}

bool RequestSender::waitUntilIdle(std::chrono::milliseconds limit) const
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return queue_.empty() && !inFlight_; });
}

// The caller holds mutex_. `when` may lie in the future: deliver asks about the start of its next
// attempt.
bool RequestSender::pastDeadlineLocked(Clock::time_point when) const { return stopping_ && when >= deadline_; }

void RequestSender::run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty() || pastDeadlineLocked(Clock::now()))
            break;
        OutboundRequest request = std::move(queue_.front());
        queue_.pop_front();
        if (queue_.empty())
            overflowWarned_ = false;
        // Set under the same lock as the pop, so waitUntilIdle cannot see an empty queue and miss
        // this request.
        inFlight_ = true;
        DeliveryPolicy policy = policy_;
        lock.unlock();
        deliver(request, policy);
        lock.lock();
        inFlight_ = false;
        changed_.notify_all();
    }
    size_t left = queue_.size();
    counts_.dropped += left;
    std::string secret = left ? queue_.front().secret : std::string();
    queue_.clear();
    changed_.notify_all();
    lock.unlock();
    if (left)
        writeBackendWarning(std::to_string(left) + " unsent request(s) dropped at shutdown", secret);
}

void RequestSender::deliver(OutboundRequest& request, const DeliveryPolicy& policy)
{
    // The transport polls this from inside post, so the worker must not hold mutex_ there: it is
    // not recursive.
    auto abandon = [this] {
        std::lock_guard lock(mutex_);
        return pastDeadlineLocked(Clock::now());
    };
    std::string lastProblem;
    for (int attempt = 1; attempt <= policy.attempts; ++attempt) {
        {
            std::lock_guard lock(mutex_);
            ++counts_.attempts;
        }
        AttemptVerdict verdict = judgeAttempt(transport_->post(request.http, policy.timeouts, abandon));
        switch (verdict.kind) {
        case AttemptVerdict::Kind::Delivered: {
            std::lock_guard lock(mutex_);
            ++counts_.delivered;
            return;
        }
        case AttemptVerdict::Kind::Refused: {
            writeBackendWarning("POST " + request.path + " refused with " + verdict.problem + "; not retried",
                                request.secret);
            std::lock_guard lock(mutex_);
            ++counts_.refused;
            return;
        }
        case AttemptVerdict::Kind::Abandoned: {
            std::lock_guard lock(mutex_);
            ++counts_.dropped;
            return;
        }
        case AttemptVerdict::Kind::Failed: {
            writeBackendWarning("POST " + request.path + " failed: " + verdict.problem + "; not retried",
                                request.secret);
            std::lock_guard lock(mutex_);
            ++counts_.failed;
            return;
        }
        // This break leaves only the switch; the loop goes on to the pause or, after the last
        // attempt, to the give-up warning.
        case AttemptVerdict::Kind::Retry:
            lastProblem = verdict.problem;
            break;
        }
        if (attempt == policy.attempts)
            break;
        // With the next attempt 800 ms away, a shutdown granting 300 ms ends the wait at once,
        // while one granting 2000 ms lets it run out. An enqueue also wakes it, but the predicate
        // stays false.
        Clock::time_point resume = Clock::now() + policy.pauseAfter(attempt);
        std::unique_lock lock(mutex_);
        // A shutdown whose grace ends before the next attempt could begin drops the request now.
        if (changed_.wait_until(lock, resume, [&] { return pastDeadlineLocked(resume); })) {
            ++counts_.dropped;
            return;
        }
    }
    writeBackendWarning("POST " + request.path + " gave up after " + std::to_string(policy.attempts) +
                            " attempt(s) (" + lastProblem + ")",
                        request.secret);
    std::lock_guard lock(mutex_);
    ++counts_.failed;
}

void RequestSender::shutdown(std::chrono::milliseconds grace)
{
    std::lock_guard join(joinMutex_);
    {
        std::lock_guard lock(mutex_);
        // The upper bound keeps a huge grace from overflowing the addition to now; a negative one
        // counts as zero.
        grace = std::clamp(grace, std::chrono::milliseconds(0), std::chrono::milliseconds(std::chrono::hours(24)));
        Clock::time_point deadline = Clock::now() + grace;
        if (!stopping_ || deadline < deadline_)
            deadline_ = deadline;
        stopping_ = true;
        changed_.notify_all();
        // The worker may be blocked in post, where changed_ cannot reach it. The transport is null
        // if nothing was ever enqueued.
        if (transport_)
            transport_->interrupt();
    }
    // mutex_ is free again here because the worker needs it to finish; holding it through the join
    // would deadlock.
    if (worker_.joinable())
        worker_.join();
}

void RequestSender::reset()
{
    shutdown(std::chrono::milliseconds(0));
    std::lock_guard join(joinMutex_);
    std::lock_guard lock(mutex_);
    worker_ = std::thread();
    transport_.reset();
    queue_.clear();
    inFlight_ = false;
    stopping_ = false;
    overflowWarned_ = false;
    lateWarned_ = false;
    deadline_ = Clock::time_point::max();
    policy_ = DeliveryPolicy();
    // The constructor's factory is forgotten, so the next enqueue makes a libcurl transport.
    factory_ = nullptr;
    counts_ = DeliveryCounts();
}

std::unique_ptr<RequestQueue> makeRequestQueue() { return std::make_unique<RequestSender>(nullptr); }
