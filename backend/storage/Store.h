#pragma once
// The service's storage: installations, app opens, pushes and their queue of
// deliveries, and the service's own keys, through one SQL layer over two
// engines (SQLite in a data folder, or PostgreSQL). Every statement binds its
// parameters. Times are milliseconds since the epoch, UTC, given by the caller
// (so tests can set the clock).

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace backend {

class StoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct WebPushSubscription {
    std::string endpoint;  // https://… of a push service
    std::string p256dh;    // base64url, as the browser gives it
    std::string auth;      // base64url, as the browser gives it
};

// A save of POST /installations: what it leaves out keeps its stored value.
struct InstallationUpdate {
    std::string installationId;
    std::optional<std::string> deviceToken;                         // "" is none
    std::optional<std::optional<WebPushSubscription>> webPush;      // nullopt inside: none
    std::optional<std::vector<std::string>> channels;               // distinct names
};

struct AppOpen {
    std::string installationId;  // may be empty (an older client)
    std::string detailJson;      // {"launchOptions": …}, {"payload": …} or {}
};

struct InstallationSummary {
    std::string installationId;
    std::vector<std::string> channels;  // sorted
    bool webPush = false;
    bool deviceToken = false;
    int64_t updatedAt = 0;
};

struct Stats {
    int64_t total = 0, webPush = 0, deviceToken = 0, unreachable = 0;
    std::vector<std::pair<std::string, int64_t>> channels;       // name, installations; by name
    std::vector<std::pair<std::string, int64_t>> appOpensByDay;  // "YYYY-MM-DD" (UTC), count; the last `days` days, oldest first, every day present
};

// How each recipient of a push stands; the six add up to recipients.
struct PushCounts {
    int64_t id = 0;
    std::string alert;
    std::optional<std::string> channel;
    int64_t createdAt = 0;
    int64_t recipients = 0, sent = 0, failed = 0, pending = 0, gone = 0, noProvider = 0, unreachable = 0;
};

// One delivery taken from the queue, leased to the caller until `leaseUntil`.
struct Delivery {
    int64_t id = 0;
    int64_t pushId = 0;
    std::string installationId;
    WebPushSubscription subscription;
    std::string payload;  // the notification's JSON text
    int attempts = 0;     // before this one
};

struct DeliveryOutcome {
    enum class Kind {
        Sent,    // the push service took it
        Failed,  // given up (a refusal, or the last attempt)
        Gone,    // 404/410: the subscription is deleted from its installation
        Retry,   // to be tried again at `retryAt`
    };
    int64_t id = 0;
    Kind kind = Kind::Sent;
    int64_t retryAt = 0;  // for Retry
    std::string error;    // for Failed, kept for the operator
};

class Store {
public:
    // `database` empty: SQLite, `dataDir`/lardera.sqlite3 (WAL); else a
    // postgresql://… address. Applies the numbered migrations not yet
    // recorded; refuses (StoreError, naming both versions) a database whose
    // schema is newer than this program's.
    static std::unique_ptr<Store> open(const std::string& database, const std::filesystem::path& dataDir,
                                       size_t connections = 8);
    virtual ~Store() = default;

    // The schema version this program writes, and the database's.
    static int currentSchemaVersion();
    virtual int schemaVersion() = 0;

    // The client's writes are grouped into transactions: `done` runs once the
    // transaction holding the write has committed (nullptr) or failed (the
    // error), on a thread of the store's. A write that was answered survives
    // the process being killed.
    using Done = std::function<void(std::exception_ptr)>;
    virtual void saveInstallation(InstallationUpdate update, int64_t now, Done done) = 0;
    virtual void recordAppOpen(AppOpen open, int64_t now, Done done) = 0;
    // Waits for every write queued so far (tests, shutdown).
    virtual void flush() = 0;

    virtual std::optional<InstallationSummary> installation(const std::string& installationId) = 0;
    virtual std::optional<WebPushSubscription> subscriptionOf(const std::string& installationId) = 0;
    virtual std::vector<InstallationSummary> installations(const std::optional<std::string>& channel) = 0;
    virtual Stats stats(int64_t now, int days = 30) = 0;
    // App opens stored (tests and the operator): detailJson in order of arrival.
    virtual std::vector<AppOpen> appOpens(const std::string& installationId) = 0;

    // One transaction: the push and one delivery row for every installation
    // (on the channel, or all): pending for a Web Push subscription,
    // noProvider for a device token alone, unreachable for neither.
    struct NewPush {
        int64_t id = 0;
        int64_t recipients = 0;
    };
    virtual NewPush createPush(const std::string& alert, const std::optional<std::string>& channel,
                               const std::string& payloadJson, int64_t now) = 0;
    virtual std::optional<PushCounts> push(int64_t id) = 0;
    virtual std::vector<PushCounts> recentPushes(size_t limit) = 0;

    // Takes up to `max` pending deliveries that are due and not leased by
    // anyone (PostgreSQL: FOR UPDATE SKIP LOCKED, so instances on one database
    // never take the same row), leasing them until now + lease. A delivery
    // whose lease ran out (its taker died) is due again.
    virtual std::vector<Delivery> claimDeliveries(size_t max, int64_t now, std::chrono::milliseconds lease) = 0;
    virtual void finishDeliveries(const std::vector<DeliveryOutcome>& outcomes, int64_t now) = 0;
    // When the next pending delivery is due (nothing pending: nullopt).
    virtual std::optional<int64_t> nextDue() = 0;

    // A value kept by the service (the VAPID key pair): the stored one, or
    // `make()`'s, stored if nobody stored one first (instances racing at their
    // first start agree on one).
    virtual std::string keptValue(const std::string& name, const std::function<std::string()>& make) = 0;
};

} // namespace backend
