#pragma once
// The hosted-backend client: configuration, this device's installation record
// with its push token, push display and app-open tracking. Everything it owes
// the backend goes through its request queue (a background worker, or the
// run loop in a build without threads); the calling (main) thread only
// records and enqueues. Without a backend address it records what it
// would send and opens no socket and no thread.

#include "backend/HttpTransport.h"
#include "backend/RequestQueue.h"
#include "json/JSON.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class BackendClient;

// The current device's installation record.
class Installation {
public:
    explicit Installation(BackendClient& client);

    // A device's token is kept as lower-case hex; a browser's push
    // subscription (its JSON text as the token data) is kept as the
    // subscription itself and sent as `webPush`.
    void setDeviceTokenFromData(const std::vector<uint8_t>& tokenData);
    const std::string& deviceToken() const { return deviceToken_; }
    // The subscription object; null until a browser's arrives.
    const json::Value& webPush() const { return webPush_; }
    // A random UUID (version 4): the device's own when it keeps one (see
    // BackendClient::setDeviceInstallationId), else one made once per process.
    const std::string& installationId() const { return installationId_; }
    // What the device wants to hear about, read at every save: the names it
    // gives, each once, in their order, at most kMaxChannels of them.
    using ChannelSource = std::function<std::vector<std::string>()>;
    void setChannelSource(ChannelSource source) { channelSource_ = std::move(source); }
    static constexpr size_t kMaxChannels = 100;
    // Queues the record as it is now; returns at once.
    void saveInBackground();

    void clearForTesting();

private:
    friend class BackendClient;
    json::Value channels() const;

    BackendClient& client_;
    std::string installationId_;
    std::string deviceToken_;
    json::Value webPush_;
    ChannelSource channelSource_;
};

class BackendClient {
public:
    BackendClient();
    // Gives the queue a short grace to finish, then drops what is left.
    ~BackendClient();
    BackendClient(const BackendClient&) = delete;
    BackendClient& operator=(const BackendClient&) = delete;

    static BackendClient& shared();

    // Both keys are 40 letters and digits (the settings loader checks them).
    // When the settings name a `device.installationFile`, the installation
    // id comes from it (useInstallationFile). `backendUrl` empty: offline. Otherwise https://..., or http:// on
    // loopback only; anything else throws std::invalid_argument and leaves the
    // configuration as it was.
    void setApplicationId(std::string applicationId, std::string clientKey, std::string backendUrl = "");
    bool isConfigured() const { return configured_; }
    const std::string& applicationId() const { return applicationId_; }
    // The accepted address without its trailing slash; empty when offline.
    const std::string& backendUrl() const { return backendUrl_; }

    Installation& currentInstallation() { return *installation_; }
    // The installation id the device keeps between runs (the phone build's
    // page stores one); it comes before the settings' installation file. A
    // text that is no UUID is ignored: the record keeps the id it has.
    // Called before anything is sent.
    void setDeviceInstallationId(const std::string& id);
    // The id kept in a file: read from it, or made and written there when it
    // holds none. A file that cannot be written leaves the id as it is, with
    // one warning.
    void useInstallationFile(const std::filesystem::path& file);

    // Shows payload["aps"]["alert"] when it is a text, or its "body" when it
    // is an object; shows nothing when there is no text.
    void handlePush(const json::Value& payload);
    void trackAppOpenedWithLaunchOptions(const json::Value* launchOptions);  // nullptr: no options
    void trackAppOpenedWithRemoteNotificationPayload(const json::Value& payload);

    using PushPresenter = std::function<void(const std::string& alertText)>;
    // The platform's alert shows the text; without a presenter it goes nowhere.
    void setPushPresenter(PushPresenter presenter) { pushPresenter_ = std::move(presenter); }

    // Observation, main thread. Each record keeps its newest kKeptRecords
    // entries, oldest first, and counts every one: a long session costs the
    // same memory as a short one.
    static constexpr size_t kKeptRecords = 32;
    struct AppOpen {
        enum Kind { LaunchOptions, NotificationPayload, NoOptions } kind;
        json::Value data;
    };
    const std::vector<AppOpen>& appOpens() const { return appOpens_; }
    uint64_t appOpenCount() const { return appOpenCount_; }
    const std::vector<std::string>& shownPushAlerts() const { return shownPushAlerts_; }
    uint64_t shownPushCount() const { return shownPushCount_; }
    // What the client sent or would have sent, in order.
    struct RecordedRequest {
        std::string path;
        json::Value body;
    };
    const std::vector<RecordedRequest>& recordedRequests() const { return recordedRequests_; }
    uint64_t recordedRequestCount() const { return recordedRequestCount_; }

    // Any thread.
    size_t pendingRequests() const { return sender_->pending(); }
    DeliveryCounts deliveryCounts() const { return sender_->counts(); }
    bool waitUntilIdle(std::chrono::milliseconds limit) const { return sender_->waitUntilIdle(limit); }

    // Timeouts, attempts, pauses and queue size; defaults: 2 s connect, 5 s
    // total, 3 attempts, 200 ms then 800 ms, 64 requests.
    void setDeliveryPolicy(DeliveryPolicy policy) { sender_->setPolicy(std::move(policy)); }
    // Replaces the build's queue (a worker over libcurl, or the run loop over
    // fetch); the old one is shut down at once. The policy carries over.
    void setRequestQueue(std::unique_ptr<RequestQueue> queue);

    // Stops the queue: what finishes within `grace` is sent, the rest is
    // dropped, and later requests are only recorded. Safe to call again.
    void shutdown(std::chrono::milliseconds grace);
    // Back to the unconfigured state: queue stopped, records cleared, default
    // policy and transport. The installation id goes back to the process's own.
    void resetForTesting();

private:
    friend class Installation;
    void send(const std::string& path, json::Value body);

    bool configured_ = false;
    bool unconfiguredWarned_ = false;
    bool deviceIdGiven_ = false;
    std::string applicationId_;
    std::string clientKey_;
    std::string backendUrl_;
    PushPresenter pushPresenter_;
    std::vector<AppOpen> appOpens_;
    std::vector<std::string> shownPushAlerts_;
    std::vector<RecordedRequest> recordedRequests_;
    uint64_t appOpenCount_ = 0;
    uint64_t shownPushCount_ = 0;
    uint64_t recordedRequestCount_ = 0;
    std::unique_ptr<Installation> installation_;
    std::unique_ptr<RequestQueue> sender_;
};
