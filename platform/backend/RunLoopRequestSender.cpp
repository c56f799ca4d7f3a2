/*
 * Sends queued requests one at a time without a thread, moved on by answers and timers on the main
 * run loop. A request goes from enqueue() through startNext() to attempt(); answered() then either
 * settles it through finish(), which starts the next, or sets a timer for another attempt.
 * inFlight_ stays true from startNext() to finish(), and pausing_ marks the pauses in between.
 * stopping_ turns new requests away while the queued ones go on, and expired_ ends those too. No
 * lock guards this state, so calls belong on the run loop's thread.
 */
#include "backend/RunLoopRequestSender.h"

#include "uikit/RunLoop.h"

RunLoopRequestSender::RunLoopRequestSender(TransportFactory factory) : factory_(std::move(factory)) {}

RunLoopRequestSender::~RunLoopRequestSender()
{
    // The answer of an exchange still in flight finds no sender and is ignored.
    if (inFlight_ && !pausing_ && transport_)
        transport_->cancel();
}

template <class F>
void RunLoopRequestSender::later(std::chrono::milliseconds delay, F task)
{
    // The weak pointer no longer locks once the counter is gone with its sender, and the copied
    // number stops matching when reset() raises the counter: a task set at generation 3 does
    // nothing at 4. Both are checked before the task runs, because it uses the sender.
    std::weak_ptr<unsigned> alive = generation_;
    RunLoop::main().scheduleTimer(delay, [alive, generation = *generation_, task = std::move(task)]() mutable {
        auto current = alive.lock();
        if (current && *current == generation)
            task();
    });
}

void RunLoopRequestSender::enqueue(OutboundRequest request)
{
    if (stopping_) {
        ++counts_.dropped;
        if (!lateWarned_) {
            lateWarned_ = true;
            writeBackendWarning("the client is shut down; POST " + request.path + " and later requests are dropped",
                                request.secret);
        }
        return;
    }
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
    // Does nothing while another request is in flight; finish() comes back for this one.
    startNext();
}

void RunLoopRequestSender::startNext()
{
    if (inFlight_ || queue_.empty())
        return;
    // Reached from finish() once the grace is over: the request in flight has been settled, and
    // the rest is dropped together.
    if (expired_) {
        size_t left = queue_.size();
        counts_.dropped += left;
        std::string secret = queue_.front().secret;
        queue_.clear();
        writeBackendWarning(std::to_string(left) + " unsent request(s) dropped at shutdown", secret);
        return;
    }
    if (!transport_) {
        if (!factory_) {
            writeBackendWarning("no transport in this build; POST " + queue_.front().path + " is dropped",
                                queue_.front().secret);
            counts_.dropped += queue_.size();
            queue_.clear();
            return;
        }
        transport_ = factory_();
    }
    current_ = std::move(queue_.front());
    queue_.pop_front();
    if (queue_.empty())
        overflowWarned_ = false;
    inFlight_ = true;
    // A copy, so that a policy set during this request applies from the next one.
    currentPolicy_ = policy_;
    attempt_ = 0;
    lastProblem_.clear();
    attempt();
}

void RunLoopRequestSender::attempt()
{
    ++attempt_;
    ++counts_.attempts;
    std::weak_ptr<unsigned> alive = generation_;
    // The same guard as in later(): an answer to a request from before a reset must not settle the
    // one in flight now.
    transport_->post(current_.http, currentPolicy_.timeouts, [this, alive, generation = *generation_](HttpResult result) {
        auto current = alive.lock();
        if (current && *current == generation)
            answered(std::move(result));
    });
}

void RunLoopRequestSender::answered(HttpResult result)
{
    AttemptVerdict verdict = judgeAttempt(result);
    switch (verdict.kind) {
    case AttemptVerdict::Kind::Delivered:
        // Counts and warnings come before finish(), which clears current_ and may already have
        // started the next request when it returns.
        ++counts_.delivered;
        return finish();
    case AttemptVerdict::Kind::Refused:
        writeBackendWarning("POST " + current_.path + " refused with " + verdict.problem + "; not retried", current_.secret);
        ++counts_.refused;
        return finish();
    case AttemptVerdict::Kind::Abandoned:
        ++counts_.dropped;
        return finish();
    case AttemptVerdict::Kind::Failed:
        writeBackendWarning("POST " + current_.path + " failed: " + verdict.problem + "; not retried", current_.secret);
        ++counts_.failed;
        return finish();
    case AttemptVerdict::Kind::Retry:
        lastProblem_ = verdict.problem;
        break;
    }
    // With 3 attempts, a third result worth retrying ends here. This is checked before expired_,
    // so a request that is out of attempts counts as failed, not as dropped.
    if (attempt_ >= currentPolicy_.attempts) {
        writeBackendWarning("POST " + current_.path + " gave up after " + std::to_string(currentPolicy_.attempts) +
                                " attempt(s) (" + lastProblem_ + ")",
                            current_.secret);
        ++counts_.failed;
        return finish();
    }
    if (expired_) {
        ++counts_.dropped;
        return finish();
    }
    pausing_ = true;
    // The timer is not cancelled when expire() ends the pause early. It then finds pausing_ false,
    // or a newer pause number, and does nothing.
    later(currentPolicy_.pauseAfter(attempt_), [this, pause = ++pause_] {
        if (!pausing_ || pause != pause_)
            return;
        pausing_ = false;
        attempt();
    });
}

void RunLoopRequestSender::finish()
{
    // Cleared before startNext(), which would otherwise return at once and leave the queue
    // standing.
    inFlight_ = false;
    pausing_ = false;
    current_ = OutboundRequest();
    startNext();
}

bool RunLoopRequestSender::waitUntilIdle(std::chrono::milliseconds) const { return pending() == 0; }

void RunLoopRequestSender::shutdown(std::chrono::milliseconds grace)
{
    if (expired_)
        return;
    stopping_ = true;
    if (grace <= std::chrono::milliseconds(0) || pending() == 0)
        return expire();
    // The timer fires even if the queue empties sooner. After calls with 5 s and then 1 s, the
    // shorter one expires the queue and the later timer finds nothing to do.
    later(grace, [this] { expire(); });
}

void RunLoopRequestSender::expire()
{
    if (expired_)
        return;
    expired_ = true;
    if (!inFlight_)
        return startNext();
    if (pausing_) {
        // Between attempts: dropped now, not at its next attempt.
        ++counts_.dropped;
        // With expired_ set, finish() leads startNext() to drop the queued requests as well.
        return finish();
    }
    // The transport answers Abandoned on a later turn; the rest goes then.
    transport_->cancel();
}

void RunLoopRequestSender::reset()
{
    if (inFlight_ && !pausing_ && transport_)
        transport_->cancel();
    // Makes the cancelled exchange's answer and the timers already set void, so that nothing from
    // before reaches the fresh counts.
    ++*generation_;
    // factory_ is kept, so the next request makes a new transport from it.
    transport_.reset();
    policy_ = DeliveryPolicy();
    counts_ = DeliveryCounts();
    queue_.clear();
    inFlight_ = false;
    current_ = OutboundRequest();
    attempt_ = 0;
    lastProblem_.clear();
    pausing_ = false;
    stopping_ = false;
    expired_ = false;
    overflowWarned_ = false;
    lateWarned_ = false;
}
