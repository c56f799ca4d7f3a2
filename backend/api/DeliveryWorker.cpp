/*
 * Empties the delivery queue: each loop thread claims a batch under a lease, encrypts and signs
 * its messages, sends them, and writes outcomes back while answers still come in. loop repeats
 * runOnce until nothing is taken, then sleeps until a wake, the next due time or the poll
 * interval. mutex_ guards the stop flag and the wake counter, authMutex_ the signed headers the
 * loops share. The store and the key are held by reference, so both must outlive the worker.
 */
#include "DeliveryWorker.h"

#include <algorithm>
#include <iostream>
#include <unordered_map>

namespace backend {

namespace {

// A JWT is signed for half a day and used until an hour before it ends, so a
// fan-out signs once per push service, not once per message.
constexpr int64_t kJwtLifetimeMs = 12 * 3600 * 1000;
constexpr int64_t kJwtRenewMs = 3600 * 1000;

} // namespace

DeliveryWorker::DeliveryWorker(Store& store, const webpush::VapidKey& key, std::string subject,
                               PushEndpointPolicy policy, Options options, std::function<int64_t()> clock)
    : store_(store),
      key_(key),
      subject_(std::move(subject)),
      policy_(std::move(policy)),
      options_(options),
      clock_(std::move(clock)) {}

// A std::thread destroyed before it is joined ends the process. An earlier stop() does no harm, as
// it leaves threads_ empty.
DeliveryWorker::~DeliveryWorker() { stop(); }

void DeliveryWorker::start() {
    std::lock_guard lock(mutex_);
    for (size_t i = 0; i < std::max<size_t>(1, options_.loops); ++i) threads_.emplace_back([this] { loop(); });
}

void DeliveryWorker::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    // Joined without holding mutex_, which the loops need in order to see the flag.
    for (auto& thread : threads_) thread.join();
    threads_.clear();
}

void DeliveryWorker::wake() {
    {
        std::lock_guard lock(mutex_);
        // A counter, not a flag: each loop compares it with the value it saw, so one loop noticing
        // a wake does not hide it from the others.
        ++wakes_;
    }
    wake_.notify_all();
}

void DeliveryWorker::loop() {
    PushSender sender(policy_, options_.parallel);
    uint64_t seen = 0;
    while (true) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
            // Read before the queue is looked at: a wake during runOnce then ends the wait below
            // at once instead of being lost.
            seen = wakes_;
        }
        size_t taken = 0;
        try {
            taken = runOnce(sender);
        } catch (const std::exception& e) {
            // The database away for a moment: the rows stay queued for the next look.
            std::cerr << "lardera-backend: deliveries: " << e.what() << "\n";
        }
        // After an error taken is still 0, so the loop waits rather than spins.
        if (taken > 0) continue;
        std::unique_lock lock(mutex_);
        auto wait = options_.poll;
        try {
            if (const auto due = store_.nextDue()) {
                const int64_t in = *due - clock_();
                // With a poll of 1,000 ms, a row due in 300 ms gives 300, one due in 20 s gives
                // 1,000, an overdue one 0.
                wait = std::clamp(std::chrono::milliseconds(std::max<int64_t>(in, 0)), std::chrono::milliseconds(0),
                                  options_.poll);
            }
        } catch (const std::exception&) {
        }
        wake_.wait_for(lock, wait, [&] { return stopping_ || wakes_ != seen; });
    }
}

std::string DeliveryWorker::authorizationFor(const std::string& audience, int64_t now) {
    // Held while signing, so threads that need the same audience wait for one signature instead of
    // each making their own.
    std::lock_guard lock(authMutex_);
    auto& [header, expiresAt] = authorizations_[audience];
    // A header that expires at 12:00 is reused until 11:00 and replaced after that. A new map
    // entry has an empty header and is signed at once.
    if (header.empty() || expiresAt - now < kJwtRenewMs) {
        expiresAt = now + kJwtLifetimeMs;
        header = key_.authorization(audience, expiresAt / 1000, subject_);
    }
    return header;
}

std::vector<PushRequest> DeliveryWorker::prepare(const std::vector<Delivery>& batch, int64_t now,
                                                 std::vector<DeliveryOutcome>& refused) {
    std::vector<PushRequest> requests(batch.size());
    std::vector<std::string> problems(batch.size());
    // Every message has its own ephemeral key and salt: the costly part of a
    // fan-out, spread over a few threads.
    const size_t threads = std::clamp<size_t>(batch.size() / 64, 1, std::max<size_t>(1, options_.encryptThreads));
    // Thread t takes items t, t + threads and so on, so no two write the same slot and the vectors
    // need no lock. 200 deliveries give 200 / 64 = 3 threads, if encryptThreads allows it.
    auto work = [&](size_t first) {
        for (size_t i = first; i < batch.size(); i += threads) {
            const Delivery& d = batch[i];
            PushRequest& r = requests[i];
            r.id = d.id;
            r.endpoint = d.subscription.endpoint;
            r.ttlSeconds = options_.ttlSeconds;
            // Leftover food goes bad: the phone should hear of it now.
            r.urgency = "high";
            if (auto refusal = policy_.refusal(d.subscription.endpoint)) {
                problems[i] = "endpoint refused: " + *refusal;
                continue;
            }
            const auto audience = webpush::audienceOf(d.subscription.endpoint);
            const auto point = webpush::base64urlDecode(d.subscription.p256dh);
            const auto secret = webpush::base64urlDecode(d.subscription.auth);
            if (!audience || !point || !secret) {
                problems[i] = "the subscription's endpoint or keys cannot be used";
                continue;
            }
            // Caught here because an exception that leaves a std::thread's function ends the
            // process.
            try {
                r.body = webpush::encrypt(d.payload, *point, *secret);
                r.authorization = authorizationFor(*audience, now);
            } catch (const std::exception& e) {
                problems[i] = std::string("could not encrypt: ") + e.what();
            }
        }
    };
    std::vector<std::thread> pool;
    for (size_t t = 1; t < threads; ++t) pool.emplace_back(work, t);
    work(0);
    for (auto& thread : pool) thread.join();

    std::vector<PushRequest> ready;
    ready.reserve(batch.size());
    for (size_t i = 0; i < batch.size(); ++i) {
        if (problems[i].empty()) ready.push_back(std::move(requests[i]));
        else refused.push_back({batch[i].id, DeliveryOutcome::Kind::Failed, 0, problems[i]});
    }
    return ready;
}

std::chrono::milliseconds DeliveryWorker::retryDelay(int attempts, std::optional<std::chrono::seconds> retryAfter) {
    using namespace std::chrono;
    milliseconds backoff = seconds(1);
    // 1, 2 and 3 attempts give 1, 4 and 16 s; 6 would give 1,024 s and is cut to 900. Stopping
    // there also keeps a large count from overflowing.
    for (int i = 1; i < attempts && backoff < minutes(15); ++i) backoff *= 4;
    backoff = std::min<milliseconds>(backoff, minutes(15));
    // Retry-After can lengthen the wait but not shorten it: at 2 attempts, 120 s gives 120 s,
    // while 2 s still gives 4 s.
    if (retryAfter) backoff = std::max<milliseconds>(backoff, std::min<milliseconds>(*retryAfter, hours(1)));
    return backoff;
}

DeliveryOutcome DeliveryWorker::judge(const Delivery& delivery, const PushResult& result, int64_t now) const {
    using Kind = DeliveryOutcome::Kind;
    const int status = result.status;
    if (status >= 200 && status < 300) return {delivery.id, Kind::Sent, 0, {}};
    if (status == 404 || status == 410) return {delivery.id, Kind::Gone, 0, {}};
    const bool retryable = !result.refused && (status == 0 || status == 429 || status >= 500);
    const int attempts = delivery.attempts + 1;
    std::string why = status == 0 ? result.error : "the push service answered " + std::to_string(status);
    // With maxAttempts 5, a row with 3 earlier attempts is now at 4 and waits at least 64 s; one
    // with 4 is at its fifth and fails.
    if (retryable && attempts < options_.maxAttempts)
        return {delivery.id, Kind::Retry, now + retryDelay(attempts, result.retryAfter).count(), why};
    return {delivery.id, Kind::Failed, 0, why};
}

size_t DeliveryWorker::runOnce(PushSender& sender) {
    const int64_t now = clock_();
    std::vector<Delivery> batch = store_.claimDeliveries(options_.batch, now, options_.lease);
    if (batch.empty()) return 0;
    std::vector<DeliveryOutcome> outcomes;
    std::vector<PushRequest> requests = prepare(batch, now, outcomes);
    // Points into batch, which must not change until send has returned.
    std::unordered_map<int64_t, const Delivery*> byId;
    byId.reserve(batch.size());
    for (const Delivery& d : batch) byId.emplace(d.id, &d);
    // Outcomes are recorded a few at a time as the answers come, not once the
    // whole batch is back: a process killed in the middle then sends again
    // only what was on the wire or among the last answers.
    auto record = [&](size_t atLeast) {
        if (outcomes.size() < std::max<size_t>(atLeast, 1)) return;
        store_.finishDeliveries(outcomes, clock_());
        outcomes.clear();
    };
    record(options_.recordEvery);
    sender.send(std::move(requests), [&](const PushResult& result) {
        const auto it = byId.find(result.id);
        if (it == byId.end()) return;
        outcomes.push_back(judge(*it->second, result, clock_()));
        record(options_.recordEvery);
    });
    // Writes what is left: 300 answers at 128 a time go out as 128, 128 and 44.
    record(1);
    return batch.size();
}

} // namespace backend
