#pragma once
// The service's endpoints (platform/backend/WIRE.md): the client's, decided by
// the application id and client key; the operator's, by the master key; the
// public key a browser subscribes with; and the operator page's files. Every
// refusal is decided on the headers where it can be, before a body is read.

#include "BackendSettings.h"
#include "RateLimiter.h"
#include "http/Service.h"
#include "push/PushSender.h"
#include "storage/Store.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace backend {

class DeliveryWorker;

// The client's bodies are small: an installation record or one app open.
inline constexpr size_t kMaxClientBodyBytes = 16 * 1024;
inline constexpr size_t kMaxOperatorBodyBytes = 16 * 1024;

class BackendService : public webserver::Service {
public:
    // `clock` answers milliseconds since the epoch (tests set it).
    BackendService(const BackendSettings& settings, Store& store, std::string vapidPublicKey,
                   std::filesystem::path adminRoot, DeliveryWorker* deliveries = nullptr,
                   std::function<int64_t()> clock = nullptr);

    std::optional<webserver::Response> checkHead(const webserver::Request& head) override;
    size_t bodyLimit(const webserver::Request& head) const override;
    void handle(webserver::Request request, std::function<void(webserver::Response)> reply) override;

private:
    enum class Door { Open, Client, Operator };
    struct Route;
    static const Route* routeOf(const webserver::Request& request, bool& pathKnown);

    void saveInstallation(webserver::Request& request, std::function<void(webserver::Response)>& reply);
    void recordAppOpen(webserver::Request& request, std::function<void(webserver::Response)>& reply);
    webserver::Response listInstallations(const webserver::Request& request);
    webserver::Response stats();
    webserver::Response sendPush(const webserver::Request& request);
    webserver::Response pushStatus(const webserver::Request& request);
    webserver::Response recentPushes();
    webserver::Response publicKey() const;
    webserver::Response adminFile(const webserver::Request& request) const;
    std::optional<webserver::Response> limited(RateLimiter& limiter, std::string_view key);

    const BackendSettings& settings_;
    Store& store_;
    std::string vapidPublicKey_;
    std::filesystem::path adminRoot_;
    DeliveryWorker* deliveries_;
    std::function<int64_t()> clock_;
    PushEndpointPolicy policy_;
    RateLimiter perInstallation_;
    RateLimiter perAddress_;
};

// Milliseconds since the epoch as "2027-01-03T05:30:00.000Z".
std::string isoTime(int64_t millis);
int64_t nowMillis();

} // namespace backend
