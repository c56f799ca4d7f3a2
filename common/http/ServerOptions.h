#pragma once
// What a server built on the core is: where it listens, its limits and
// deadlines, which Host and Origin it takes, its connection budgets, its
// threads, and the headers every answer carries.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace webserver {

enum class HostRule {
    // Host is ADDR:PORT as bound, or localhost:PORT when bound to loopback: a
    // page on another name (DNS rebinding) cannot reach the server.
    Loopback,
    // Any one Host: the server is reached by public names behind a balancer.
    Any,
};

enum class OriginRule {
    // An Origin, when sent, must be the server's own (as Host is under
    // HostRule::Loopback); anything else is 403.
    OwnOrigin,
    // Cross-origin requests from `allowedOrigins` get CORS answers (and their
    // preflights a 204); an Origin that is neither allowed nor the request's
    // own (its host and port those of Host) is 403.
    Cors,
};

struct ServerOptions {
    std::string bindAddress = "127.0.0.1";  // a literal address
    uint16_t port = 0;                       // 0 takes a free port

    size_t maxHeaderBytes = 8 * 1024;   // over it: 431
    size_t maxBodyBytes = 64 * 1024;    // plain or chunked; over it: 413
    // Each read of a request (its header, then its body) and each write of an answer.
    std::chrono::milliseconds readTimeout{5000}, writeTimeout{5000};

    HostRule hostRule = HostRule::Loopback;
    OriginRule originRule = OriginRule::Cors;
    // With OriginRule::Cors: exact origins ("https://app.example"), and what
    // their preflights are told.
    std::vector<std::string> allowedOrigins;
    std::string corsMethods = "GET, POST";
    std::string corsHeaders = "Content-Type, Authorization";
    std::chrono::seconds corsMaxAge{600};

    // Connections that have not authenticated (Session::authenticate). 0: no
    // budget of their own, as many as the descriptors allow. Otherwise the
    // kernel hands a connection over only once its first bytes have come
    // (or unauthenticatedHeaderTimeout has passed), the oldest is closed when
    // a new one arrives at the cap (never one whose whole request header has
    // come: it is answered, holding its descriptor for its deadlines only), a
    // connection answered while the budget is full is closed after its
    // answer, and each request header and body must come within
    // unauthenticatedHeaderTimeout.
    size_t maxUnauthenticatedConnections = 0;
    std::chrono::milliseconds unauthenticatedHeaderTimeout{2000};
    // Connections that have: over it, 503 and close.
    size_t maxAuthenticatedConnections = 64;
    // A new connection is closed at once while fewer than this many
    // descriptors are left below RLIMIT_NOFILE, so the process never runs
    // out; one whose request shows the credentials (Core::showsCredentials)
    // is let in while half of it is left.
    size_t descriptorReserve = 64;

    size_t ioThreads = 4;       // every socket, asynchronously
    size_t serviceThreads = 4;  // what may wait: the servers' own work

    // Set on every answer that does not set the same header itself.
    std::vector<std::pair<std::string, std::string>> commonHeaders = {
        {"X-Content-Type-Options", "nosniff"},
        {"Referrer-Policy", "no-referrer"},
    };
};

} // namespace webserver
