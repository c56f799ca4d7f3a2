#pragma once
// The core of an HTTP server: the listener with its batch accept, the two
// connection budgets, the Host and Origin rules, and the I/O and service
// threads. What a connection does with its requests is its Session's: a
// server derives from Core to make its own sessions (newSession).

#include "http/Beast.h"
#include "http/Connection.h"
#include "http/ServerOptions.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace webserver {

class Session;

class Core {
public:
    explicit Core(ServerOptions options);
    // A derived server calls stop() in its own destructor, while its members
    // are still there for the connections that close.
    virtual ~Core();
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;

    // Binds and listens (std::runtime_error naming the address when it
    // cannot), starts the threads, returns the bound port. Once.
    uint16_t start();
    // Closes the acceptor and every connection, then joins the service and
    // I/O threads (afterConnectionsClosed runs in between); idempotent.
    void stop();

    const ServerOptions& options() const { return options_; }
    // The bound address as a URL writes it (IPv6 in brackets), and the port.
    const std::string& boundAddress() const { return address_; }
    uint16_t port() const { return port_; }
    bool stopping() const { return stopping_.load(); }
    net::thread_pool& servicePool() { return *servicePool_; }

    // Keeps a connection for stop(); false when the server is stopping.
    bool adopt(const std::shared_ptr<Connection>& connection);

    // The Host and Origin rules of the options.
    bool hostAllowed(std::string_view host) const;
    enum class OriginVerdict { Own, Allowed, Foreign };
    OriginVerdict judgeOrigin(std::string_view origin, std::string_view host) const;

    // Connections open now: sessions, and what adopted ones count themselves.
    std::atomic<size_t> connections{0};
    // Connections holding a slot of the unauthenticated budget now, and
    // those spared from closing to make room.
    size_t unauthenticatedCount();
    size_t sparedCount();
    // The unauthenticated budget is full: a newcomer would close one of them.
    bool unauthenticatedBudgetFull();

protected:
    // One new connection's session; the core admits and starts it.
    virtual std::shared_ptr<Session> newSession(tcp::socket socket) = 0;
    // In stop(), once every connection is closed and before the service and
    // I/O threads are joined: threads of the server's own end here.
    virtual void afterConnectionsClosed() {}
    // A whole request header a new connection has sent, not read yet: true
    // when it carries what its session would authenticate with. Such
    // connections are taken in before the others of their turn.
    virtual bool showsCredentials(std::string_view) const { return false; }

private:
    friend class Session;

    // Which budget a session counts against. Evicting: closed to make room,
    // unless its whole request has come (then Spared: that request is
    // answered, and it is closed after it unless it authenticated). Spared
    // ones count against the descriptors less the reserve; their deadlines
    // bound how long each holds one.
    enum class Slot { None, Unauthenticated, Evicting, Spared, Authenticated };
    enum class Authentication { Granted, Full, Evicted };

    void doAccept();
    void onAccept(beast::error_code ec, tcp::socket socket);
    // The connections taken from the queue in one turn, oldest first.
    void takeIn(std::vector<tcp::socket> arrived);
    void takeIn(tcp::socket socket, bool headerArrived, bool credentialed = false);
    // About how many descriptors are left below RLIMIT_NOFILE once `socket` is open.
    size_t descriptorsLeft(tcp::socket& socket) const;
    // Closes a new connection at once when it came too near RLIMIT_NOFILE.
    bool refusedNearTheLimit(tcp::socket& socket);

    // A new session takes an unauthenticated slot, closing the oldest
    // unauthenticated one when the budget is full.
    void admit(const std::shared_ptr<Session>& session);
    Authentication authenticate(Session& session);
    // On the session's strand, after admit chose it: true when it stays.
    bool spare(Session& session, bool spoke);
    void releaseSlot(Session& session);

    ServerOptions options_;
    std::string address_;
    uint16_t port_ = 0;
    bool loopback_ = false;
    size_t descriptorLimit_ = 0;  // 0: none known

    std::mutex slotMutex_;  // guards the three below and every Session's slot_ and arrival_
    std::map<uint64_t, std::weak_ptr<Session>> unauthenticated_;  // by arrival, oldest first
    size_t authenticated_ = 0;
    size_t spared_ = 0;
    uint64_t arrivals_ = 0;

    std::mutex mutex_;  // guards the two below and the start/stop state
    std::vector<std::weak_ptr<Connection>> connections_;
    bool started_ = false;
    std::atomic<bool> stopping_{false};

    // Destroyed before the members above, so handlers dropped with it still find them.
    net::io_context ioc_;
    // Connections that showed the credentials as they arrived run here, on a
    // thread of their own: a crowd without them, however large, queues on
    // the other I/O threads and not in front of them.
    net::io_context credentialedIoc_{1};
    std::optional<net::executor_work_guard<net::io_context::executor_type>> credentialedWork_;
    std::thread credentialedThread_;
    std::optional<net::thread_pool> servicePool_;
    std::optional<tcp::acceptor> acceptor_;
    std::optional<net::steady_timer> acceptRetry_;
    std::optional<net::executor_work_guard<net::io_context::executor_type>> work_;
    std::vector<std::thread> ioThreads_;
};

// Looks at what a client has sent so far without waiting or taking it: true
// when a whole request header is among it. The bytes stay for the parser.
// `head`, when given, gets that header (up to its last line's end).
bool wholeHeaderWaiting(tcp::socket& socket, std::string* head = nullptr);

} // namespace webserver
