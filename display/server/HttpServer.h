#pragma once
// The loopback HTTP server that shows the application's screen in a browser
// page and takes the person's input back (display/PROTOCOL.md).

#include "server/DisplayService.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace display {

struct ServerConfig {
    std::string bindAddress = "127.0.0.1";   // the literal address: "localhost" may resolve to IPv6 first
    uint16_t port = 8080;                     // 0 takes a free port
    std::string token;                        // 32 hex digits normally; required
    std::filesystem::path webRoot;            // GET / serves webRoot/index.html; GET /static/X serves webRoot/X
    std::vector<std::pair<std::string, std::filesystem::path>> staticMounts; // extra prefixes under /static/, e.g. {"vendor/leaflet/", <repo>/node_modules/leaflet/dist}
    std::filesystem::path assetsRoot;         // GET /assets/NAME serves assetsRoot/NAME.svg (or NAME.png); NAME is URL-decoded
    size_t maxBodyBytes = 64 * 1024;
    size_t maxHeaderBytes = 8 * 1024;
    std::chrono::milliseconds readTimeout{5000}, writeTimeout{5000};
    // An idle event stream sends a comment this often, so a vanished reader is noticed.
    std::chrono::milliseconds keepAliveInterval{15000};
    size_t maxEventStreams = 16;
    // Connections that have shown the token (on an /api/ request) have a
    // budget of their own: over it, 503 and close.
    size_t maxConnections = 64;
    // Connections that have not: a small budget, the oldest one closed when
    // a new one arrives at the cap, and a short deadline for each request
    // header. The page's files come over these; a local process that holds
    // many of them open takes nothing from the page's socket and stream or
    // from a client with the token.
    size_t maxUnauthenticatedConnections = 16;
    std::chrono::milliseconds unauthenticatedHeaderTimeout{2000};
    // Origins besides its own that the page may load images from: the map
    // tiles' origin when the settings name one.
    std::vector<std::string> imageOrigins;
};

class HttpServer {
public:
    // The service must outlive the server.
    HttpServer(ServerConfig config, DisplayService& service);
    ~HttpServer();  // stops and joins
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds and listens (std::runtime_error naming the address when it cannot),
    // starts the threads, returns the bound port. Once per server.
    uint16_t start();
    // Closes every connection and joins every thread; idempotent.
    void stop();
    // "http://127.0.0.1:PORT/#token=TOKEN"; valid after start().
    std::string pageURL() const;

    // Connections and event streams open right now (diagnostics and tests).
    size_t openConnections() const;
    size_t openEventStreams() const;
    // Connections holding a slot of the unauthenticated budget right now.
    size_t openUnauthenticatedConnections() const;
    // How many times the page itself (GET /) has been served.
    size_t pagesServed() const;

    class Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// 32 random hex digits from std::random_device.
std::string randomToken();

// Best effort: starts $BROWSER (its first entry) or xdg-open on the URL, detached,
// with its output sent to /dev/null; never blocks, never throws.
void openInBrowser(const std::string& url);

// Best effort, like openInBrowser, for an address that carries a secret: it
// is written into a page file readable by the user alone, in
// $XDG_RUNTIME_DIR (else the temporary folder), that sends the browser on
// to it, and the browser is started on that file, so the secret is on no
// command line. Answers the file, for the caller to remove once the browser
// has read it; empty when none could be written (nothing is started then).
std::filesystem::path openThroughFile(const std::string& url);

} // namespace display
