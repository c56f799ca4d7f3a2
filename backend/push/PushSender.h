#pragma once
// Sends Web Push requests to push services: many at a time over libcurl's
// multi interface (HTTP/1.1 on a few connections per push service, kept and
// reused from one batch to the next). Only endpoints the policy allows are
// reached, and the address a name resolves to is checked again when the
// connection is made, so a name cannot lead to loopback or a private network.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace backend {

// Where pushes may go.
struct PushEndpointPolicy {
    // Hosts of push services (exact names, or ".example.com" for any name
    // under it). Empty: the browsers' own (defaultPushServices()).
    std::vector<std::string> pushServices;
    // One loopback origin also allowed, for tests: "http://127.0.0.1:PORT", or
    // "https://127.0.0.1:PORT" verified with the certificate authority in testCA.
    std::string testPushService;
    std::filesystem::path testCA;

    static std::vector<std::string> defaultPushServices();
    // Nothing when the endpoint may be sent to; else why not (names no secret).
    std::optional<std::string> refusal(std::string_view endpoint) const;
};

struct PushRequest {
    int64_t id = 0;  // the caller's
    std::string endpoint;
    std::string authorization;  // "vapid t=…, k=…"
    std::string body;           // aes128gcm
    int ttlSeconds = 86400;
    std::string urgency = "normal";
};

struct PushResult {
    int64_t id = 0;
    int status = 0;  // HTTP status; 0 when no answer came
    std::optional<std::chrono::seconds> retryAfter;  // from Retry-After (seconds or a date)
    std::string error;  // when status is 0: what failed (connection, TLS, refused address)
    bool refused = false;  // the address was not one the policy allows: not worth retrying
};

class PushSender {
public:
    // At most `parallel` requests on the wire at a time.
    explicit PushSender(PushEndpointPolicy policy, size_t parallel = 256);
    ~PushSender();
    PushSender(const PushSender&) = delete;
    PushSender& operator=(const PushSender&) = delete;

    // Sends them all, concurrently, and answers one result for each, in any
    // order. Per request: connect timeout 5 s, total 15 s; redirects are not followed.
    std::vector<PushResult> send(std::vector<PushRequest> requests);
    // The same, telling each result as it comes, on the caller's thread.
    void send(std::vector<PushRequest> requests, const std::function<void(const PushResult&)>& each);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace backend
