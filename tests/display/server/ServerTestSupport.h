#pragma once
// A fake application side, a tiny blocking HTTP client on raw sockets, and a
// fixture that runs a real server on 127.0.0.1 with a free port.

#include "server/HttpServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace display::testing {

inline const std::string kToken = "0123456789abcdef0123456789abcdef";

// Answers like the application would, and counts every call it gets.
class FakeService : public DisplayService {
public:
    EventAnswer postEvent(std::string body) override;
    void postEvent(std::string body, std::function<void(EventAnswer)> done) override { done(postEvent(std::move(body))); }
    // Change sets name their base and version and carry the newest
    // snapshot as "now": {"version": V, "base": B, "changes": [], "now": S}.
    void postEventFrom(std::string body, uint64_t base, std::function<void(EventAnswer)> done) override;
    void changesSince(uint64_t base, std::function<void(SnapshotText)> done) override;
    SnapshotText snapshot() override;
    std::string console(uint64_t since) override;
    uint64_t lastConsoleSince() const { return lastSince_.load(); }
    uint64_t waitForVersion(uint64_t afterVersion, std::chrono::milliseconds timeout) override;
    void wakeWaiters() override;

    // A new snapshot, as if an event or a timer changed the screen.
    void publish(std::string json);
    // One a timer made, {"version": V, "why": "timer"}, while other threads
    // may be sending events: the version is the next one at the time.
    void tick();
    std::vector<std::string> events() const;
    // postEvent, snapshot (each screen a socket asks for too) and console
    // calls (stream waits not included).
    int calls() const { return calls_.load(); }

    // postEvent answers 400 for this body, as the application does for a bad event.
    static constexpr const char* kBadEvent = "{\"type\": \"nonsense\"}";

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    uint64_t version_ = 1;
    uint64_t wakeups_ = 0;
    std::string json_ = "{\"version\": 1}";
    std::vector<std::string> events_;
    std::atomic<int> calls_{0};
    std::atomic<uint64_t> lastSince_{0};
};

struct Response {
    int status = 0;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
    std::string header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

// One TCP connection; every wait is bounded so a faulty server fails a test
// instead of hanging it.
class Client {
public:
    explicit Client(uint16_t port, int receiveBuffer = 0);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool connected() const { return fd_ >= 0; }
    uint16_t localPort() const;
    // False once the peer stopped taking data for `patience`.
    bool send(const std::string& data, std::chrono::milliseconds patience = std::chrono::milliseconds(3000));
    std::optional<Response> readResponse(std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));
    // Reads until `needle` has arrived; everything read up to and including it.
    std::optional<std::string> readUntil(const std::string& needle,
                                         std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));
    // True when the server closed (or reset) the connection within the timeout;
    // whatever arrived before that is appended to `rest`.
    bool closedByServer(std::chrono::milliseconds timeout = std::chrono::milliseconds(3000),
                        std::string* rest = nullptr);
    // Half-closes: the server sees the end of input after what was sent.
    void finishSending();
    void close();

private:
    bool fill(std::chrono::steady_clock::time_point deadline);  // false on timeout or close
    int fd_ = -1;
    bool eof_ = false;
    std::string pending_;
};

// "METHOD TARGET HTTP/1.1" with the right Host unless `headers` gives one.
std::string rawRequest(uint16_t port, const std::string& method, const std::string& target,
                       const std::vector<std::string>& headers = {}, const std::string& body = {});
std::string authHeader();

// Polls until `condition` holds or `timeout` passes.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));

class ServerTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Replaces the running server with one built from `adjust(config)`.
    void restart(const std::function<void(ServerConfig&)>& adjust);
    // Sends one request on a new connection and reads the answer.
    std::optional<Response> exchange(const std::string& request);
    std::string request(const std::string& method, const std::string& target,
                        const std::vector<std::string>& headers = {}, const std::string& body = {}) const {
        return rawRequest(port_, method, target, headers, body);
    }

    ServerConfig baseConfig() const;

    std::filesystem::path dir_;  // web/, vendor/, assets/ and secret.txt beside them
    FakeService service_;
    std::unique_ptr<HttpServer> server_;
    uint16_t port_ = 0;
};

} // namespace display::testing
