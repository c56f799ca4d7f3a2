#pragma once
// Takes pushes' deliveries from the database's queue and sends them by Web
// Push. The queue is the database's, so a restart (even a kill in the middle
// of a fan-out) loses none: a delivery is leased while it is sent, and one
// whose taker died is due again when its lease runs out; only those that were
// on the wire at the moment of the kill can reach a phone twice. Several
// instances on one PostgreSQL share the queue, each taking rows nobody holds.

#include "push/PushSender.h"
#include "push/WebPush.h"
#include "storage/Store.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace backend {

class DeliveryWorker {
public:
    struct Options {
        size_t loops = 2;        // batches in flight at once, each with its own connections
        size_t batch = 512;      // deliveries taken from the queue at a time
        size_t recordEvery = 128;  // outcomes stored together
        size_t parallel = 256;   // requests on the wire per loop
        size_t encryptThreads = 4;
        std::chrono::milliseconds lease{60000};
        std::chrono::milliseconds poll{1000};  // how often the queue is looked at when nobody wakes the worker
        int maxAttempts = 5;
        int ttlSeconds = 12 * 3600;
    };

    // `clock` answers milliseconds since the epoch.
    DeliveryWorker(Store& store, const webpush::VapidKey& key, std::string subject, PushEndpointPolicy policy,
                   Options options, std::function<int64_t()> clock);
    ~DeliveryWorker();
    DeliveryWorker(const DeliveryWorker&) = delete;
    DeliveryWorker& operator=(const DeliveryWorker&) = delete;

    void start();
    // Lets the batches on the wire finish, then joins.
    void stop();
    // A push was queued: look at the queue now.
    void wake();
    // Takes and sends one batch on the caller's thread; how many were taken.
    size_t runOnce(PushSender& sender);

    // When a delivery that failed `attempts` times (this one included) is
    // tried again: 1 s, 4 s, 16 s, … up to 15 minutes, or later when the push
    // service asked so, up to an hour.
    static std::chrono::milliseconds retryDelay(int attempts, std::optional<std::chrono::seconds> retryAfter);

private:
    void loop();
    std::string authorizationFor(const std::string& audience, int64_t now);
    std::vector<PushRequest> prepare(const std::vector<Delivery>& batch, int64_t now,
                                     std::vector<DeliveryOutcome>& refused);
    DeliveryOutcome judge(const Delivery& delivery, const PushResult& result, int64_t now) const;

    Store& store_;
    const webpush::VapidKey& key_;
    std::string subject_;
    PushEndpointPolicy policy_;
    Options options_;
    std::function<int64_t()> clock_;

    std::mutex authMutex_;
    std::map<std::string, std::pair<std::string, int64_t>> authorizations_;  // audience → header, expiry

    std::mutex mutex_;
    std::condition_variable wake_;
    uint64_t wakes_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

} // namespace backend
