#pragma once
// What the server's parts share: the server itself (HttpServer::Impl: the
// listener, the connection budgets and the stream threads), the slots and the
// helpers for answers. Only the server's own files include it.

#include "server/HttpServer.h"

// Asio's scheduler trips GCC's flow-based null-dereference check once inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnull-dereference"
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#pragma GCC diagnostic pop


#include <algorithm>
#include <atomic>
#include <deque>
#include <functional>
#include <fstream>
#include <future>
#include <iostream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

// Thread model. Sockets run on asynchronous Asio with two I/O threads: a silent
// or slow client costs a pending operation and a timer, never a thread, and
// every read and write carries a deadline. The I/O threads never wait on the
// application: a POSTed event, snapshot and console run on a separate pool of
// two service threads (postEvent waits for the run loop), a socket's events are
// queued with a callback that posts the answer back, and each event stream has
// a thread of its own for its long waitForSnapshot calls, as has each socket
// for the screens it pushes. Connections are bounded by two budgets, one for
// those that have shown the token and a small one for those that have not;
// event streams and sockets by maxEventStreams (a socket takes a stream's
// slot, and gives it back the moment it closes).

namespace display {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

using Response = http::response<http::string_body>;

inline std::string_view text(beast::string_view v) { return {v.data(), v.size()}; }
inline beast::string_view bsv(std::string_view v) { return {v.data(), v.size()}; }

inline constexpr size_t kIoThreads = 2;
inline constexpr size_t kServiceThreads = 2;
// After an error answer the rest of the request is read and thrown away, up to
// this much, so that closing does not reset the connection under the answer.
inline constexpr size_t kDrainBytes = 256 * 1024;
inline constexpr auto kDrainTime = 1000ms;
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

// Answers: the headers every answer carries, a body of a type, a refusal.
void addCommonHeaders(Response& res, bool api);
Response makeResponse(http::status status, std::string body, std::string_view contentType, bool api,
                      unsigned version, bool keepAlive);
Response makeError(http::status status, std::string_view message, bool api, unsigned version, bool keepAlive);
std::optional<std::string> readWholeFile(const std::filesystem::path& file);
// Looks at what a client has sent so far without waiting or taking it: true
// when a whole request header is among it. The bytes stay for the parser.
bool wholeHeaderWaiting(tcp::socket& socket);

// At most this many connections are taken from the kernel's queue in one turn.
inline constexpr size_t kAcceptBatch = 1024;
// The page's Content-Security-Policy, allowing images from the given origins.
std::string policyWithImages(const std::vector<std::string>& imageOrigins);

// What the server closes when it stops: an HTTP connection or a socket.
class Connection {
public:
    virtual ~Connection() = default;
    virtual void closeFromServer() = 0;
};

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

// Which budget a connection counts against (HttpServer::Impl::admit).
// Evicting: closed to make room, unless its whole request has come (then
// Spared: that request is answered, and the connection closed after it unless
// it showed the token).
enum class Slot { None, Unauthenticated, Evicting, Spared, Authenticated };

class Session;
class SocketSession;

class HttpServer::Impl {
public:
    Impl(ServerConfig config, DisplayService& service) : config_(std::move(config)), service_(service) {}
    ~Impl() { stop(); }

    uint16_t start();
    void stop();
    std::string pageURL() const;

    const ServerConfig& config() const { return config_; }
    DisplayService& service() { return service_; }
    bool stopping() const { return stopping_.load(); }
    net::thread_pool& servicePool() { return *servicePool_; }

    std::optional<Rejection> checkHeaders(const http::request<http::string_body>& req, const std::string& path,
                                          bool api) const;
    std::optional<std::filesystem::path> resolveStatic(std::string_view rawRest) const;
    std::optional<std::filesystem::path> resolveAsset(std::string_view rawName) const;

    const std::string& contentSecurityPolicy() const { return csp_; }

    // A new connection takes an unauthenticated slot, closing the oldest
    // unauthenticated one when all are taken.
    void admit(const std::shared_ptr<Session>& session);
    // Moves a connection that showed the token to the authenticated budget.
    enum class Authentication { Granted, Full, Evicted };
    Authentication authenticate(Session& session);
    // On the connection's strand, after admit chose it: true when it stays
    // (it has spoken, or has shown the token meanwhile).
    bool spare(Session& session, bool spoke);
    // Gives back whichever slot the connection holds.
    void releaseSlot(Session& session);
    size_t unauthenticatedCount();

    // Takes a stream slot; an empty one when all are taken.
    StreamSlot acquireStreamSlot();
    // Runs `job` on a thread of its own; false when it cannot.
    bool startStream(std::function<void()> job);
    // Keeps the connection for stop(); false when the server is stopping.
    bool adopt(const std::shared_ptr<Connection>& connection);
    // A stream thread's work: the event stream's messages, or a socket's screens.
    void runStream(const std::shared_ptr<Session>& session);
    void runSocketScreens(const std::shared_ptr<SocketSession>& socket);

    std::atomic<size_t> connections{0};
    std::atomic<size_t> streams{0};

private:
    struct StreamWorker {
        std::thread thread;
        std::atomic<bool> done{false};
    };

    void doAccept();
    void onAccept(beast::error_code ec, tcp::socket socket);
    // Sets up the connections taken from the queue in one turn, oldest first.
    void takeIn(std::vector<tcp::socket> arrived);
    // Sets up one connection.
    void takeIn(tcp::socket socket, bool headerArrived);

    ServerConfig config_;
    DisplayService& service_;

    std::string address_;  // as written in a URL: IPv6 in brackets
    uint16_t port_ = 0;
    bool loopback_ = false;
    std::filesystem::path webRoot_, assetsRoot_;
    std::vector<std::pair<std::string, std::filesystem::path>> mounts_;  // longest prefix first
    std::string csp_;

    std::mutex slotMutex_;  // guards the three below and every Session's slot_ and arrival_
    std::map<uint64_t, std::weak_ptr<Session>> unauthenticated_;  // by arrival, oldest first
    size_t authenticated_ = 0;
    uint64_t arrivals_ = 0;

    std::mutex mutex_;  // guards the three below and the start/stop state
    std::vector<std::weak_ptr<Connection>> sessions_;
    std::vector<std::unique_ptr<StreamWorker>> workers_;
    bool started_ = false;
    std::atomic<bool> stopping_{false};

    // Destroyed before the members above, so handlers dropped with it still find them.
    net::io_context ioc_{static_cast<int>(kIoThreads)};
    std::optional<net::thread_pool> servicePool_;
    std::optional<tcp::acceptor> acceptor_;
    std::optional<net::steady_timer> acceptRetry_;
    std::optional<net::executor_work_guard<net::io_context::executor_type>> work_;
    std::vector<std::thread> ioThreads_;
};

} // namespace display
