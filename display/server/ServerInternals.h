#pragma once
// What the display server's parts share: the server itself (HttpServer::Impl:
// the core of common/http with the display's routes, token, files and
// stream threads), the stream slots and the answers' helpers. Only the
// server's own files include it.

#include "server/HttpServer.h"

#include "http/Core.h"
#include "http/Session.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <functional>
#include <fstream>
#include <future>
#include <iostream>
#include <iterator>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

// Thread model. Sockets run on the core's asynchronous Asio with two I/O
// threads: a silent or slow client costs a pending operation and a timer,
// never a thread, and every read and write carries a deadline. The I/O
// threads never wait on the application: a POSTed event, snapshot and console
// run on the core's two service threads (postEvent and snapshot wait for the
// run loop), a socket's events and the screens it asks for are queued with a
// callback that posts the answer back, and each event stream has a thread of
// its own for its long waitForVersion calls, as has each socket to learn of
// newer versions. Connections are bounded by the core's two budgets, one for
// those that have shown the token and a small one for those that have not;
// event streams and sockets by maxEventStreams (a socket takes a stream's
// slot, and gives it back the moment it closes).

namespace display {

namespace net = webserver::net;
namespace beast = webserver::beast;
namespace http = webserver::http;
namespace websocket = webserver::websocket;
using tcp = webserver::tcp;
using webserver::bsv;
using webserver::makeAnswer;
using webserver::makeErrorAnswer;
using webserver::text;
using namespace std::chrono_literals;

using Response = webserver::Answer;

inline constexpr size_t kIoThreads = 2;
inline constexpr size_t kServiceThreads = 2;
// How long a stream's wait lasts before it looks whether its reader is gone.
inline constexpr auto kStreamPollSlice = 250ms;
// A closed stream's thread ends within one poll slice, its slot given back at
// once; at most this many streams' threads may be running at a time.
inline constexpr size_t kStreamThreadsPerSlot = 2;

enum class Route { Page, Static, Asset, ApiEvents, ApiScreen, ApiConsole, ApiStream, ApiSocket };

struct Rejection {
    http::status status;
    std::string message;
};

std::optional<std::string> readWholeFile(const std::filesystem::path& file);
// The page's Content-Security-Policy, allowing images from the given origins.
std::string policyWithImages(const std::vector<std::string>& imageOrigins);
// GET /api/console's `since` from the request target: absent is 0; anything
// but plain digits below 10^19 is nothing.
std::optional<uint64_t> consoleSince(std::string_view target);

// One of the maxEventStreams slots, given back when dropped.
class StreamSlot {
public:
    StreamSlot() = default;
    explicit StreamSlot(std::atomic<size_t>& count) : count_(&count) {}
    StreamSlot(StreamSlot&& other) noexcept : count_(std::exchange(other.count_, nullptr)) {}
    StreamSlot& operator=(StreamSlot&& other) noexcept {
        if (this != &other) {
            release();
            count_ = std::exchange(other.count_, nullptr);
        }
        return *this;
    }
    ~StreamSlot() {
        if (count_) --*count_;
    }
    explicit operator bool() const { return count_ != nullptr; }
    void release() {
        if (count_) --*std::exchange(count_, nullptr);
    }

private:
    std::atomic<size_t>* count_ = nullptr;
};

class Session;
class SocketSession;

class HttpServer::Impl final : public webserver::Core {
public:
    Impl(ServerConfig config, DisplayService& service);
    ~Impl() override { stop(); }

    uint16_t start();
    std::string pageURL() const;

    const ServerConfig& config() const { return config_; }
    DisplayService& service() { return service_; }

    // The display's own checks, after the core's framing, Host and Origin.
    std::optional<Rejection> checkRoute(const http::request<http::string_body>& req, const std::string& path,
                                        bool api) const;
    // The token in a request header's Authorization or its target's query.
    bool showsCredentials(std::string_view head) const override;
    std::optional<std::filesystem::path> resolveStatic(std::string_view rawRest) const;
    std::optional<std::filesystem::path> resolveAsset(std::string_view rawName) const;

    // Takes a stream slot; an empty one when all are taken.
    StreamSlot acquireStreamSlot();
    // Runs `job` on a thread of its own; false when it cannot.
    bool startStream(std::function<void()> job);
    // A stream thread's work: the event stream's messages, or telling a socket of newer versions.
    void runStream(const std::shared_ptr<Session>& session);
    void runSocketScreens(const std::shared_ptr<SocketSession>& socket);

    std::atomic<size_t> streams{0};
    std::atomic<size_t> pagesServed{0};

private:
    struct StreamWorker {
        std::thread thread;
        std::atomic<bool> done{false};
    };

    std::shared_ptr<webserver::Session> newSession(tcp::socket socket) override;
    // Stream threads end within one poll slice once their sockets are closed.
    void afterConnectionsClosed() override;

    ServerConfig config_;
    DisplayService& service_;

    bool started_ = false;
    std::filesystem::path webRoot_, assetsRoot_;
    std::vector<std::pair<std::string, std::filesystem::path>> mounts_;  // longest prefix first

    std::mutex workerMutex_;  // guards workers_
    std::vector<std::unique_ptr<StreamWorker>> workers_;
};

} // namespace display
