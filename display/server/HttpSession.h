#pragma once
// An HTTP connection: reads requests, serves the page's files and the API's
// answers, and turns into an event stream or hands its socket to a
// SocketSession when asked to.

#include "server/ServerInternals.h"

namespace display {

// One connection. Every member is touched only on the connection's strand,
// except peerGone_, which its stream thread reads.
class Session : public Connection, public std::enable_shared_from_this<Session> {
public:
    Session(HttpServer::Impl& server, tcp::socket socket)
        : server_(server),
          stream_(std::move(socket)),
          buffer_(server.config().maxHeaderBytes + server.config().maxBodyBytes + 16 * 1024) {
        ++server_.connections;
    }
    ~Session() override {
        server_.releaseSlot(*this);
        --server_.connections;
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    void start() {
        net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->readHeader(); });
    }
    // Before start(): whether a whole request header had arrived when it was taken in.
    void noteHeaderArrived(bool arrived) { headerArrived_ = arrived; }
    // Closes the connection to make room for a newer one, unless its whole
    // request has come meanwhile.
    void evict() {
        net::post(stream_.get_executor(), [self = shared_from_this()] { self->evictUnlessItSpoke(); });
    }
    void closeFromServer() override {
        net::post(stream_.get_executor(), [self = shared_from_this()] { self->closeSocket(); });
    }

    // Called on the stream's thread: writes and waits; false once the reader is gone.
    bool streamWrite(std::string data);
    bool peerGone() const { return peerGone_.load(); }

private:
    void readHeader();
    void onHeader(beast::error_code ec);
    void readBody();
    void onBody(beast::error_code ec);
    void onReadError(beast::error_code ec);
    void dispatch();
    void serveFile(const std::optional<std::filesystem::path>& file, unsigned version, bool keepAlive);
    void callService(Route route, unsigned version, bool keepAlive);
    void beginStream(unsigned version);
    void upgrade(unsigned version);
    void evictUnlessItSpoke();
    void awaitStreamSlot(unsigned version, void (Session::*then)(unsigned, StreamSlot), int triesLeft);
    void openStream(unsigned version, StreamSlot slot);
    void openSocket(unsigned version, StreamSlot slot);

    // Writes the answer; afterwards reads the next request, closes, or drains and closes.
    enum class After { NextRequest, Close, DrainAndClose };
    void respond(Response res, After after);
    void drain();
    void closeSocket();

    HttpServer::Impl& server_;
    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    std::optional<Response> response_;
    std::array<char, 4096> scratch_{};
    size_t drained_ = 0;
    std::string path_;
    Route route_ = Route::Page;
    uint64_t consoleSince_ = 0;
    bool closed_ = false;
    std::atomic<bool> peerGone_{false};
    StreamSlot streamSlot_;  // an event stream's, given back when the socket closes
    std::optional<net::steady_timer> slotTimer_;  // while waiting for a stream slot

    friend class HttpServer::Impl;
    // Written under the server's slot mutex; read on the strand.
    std::atomic<Slot> slot_{Slot::None};
    uint64_t arrival_ = 0;
    // A whole request header has arrived and is not read yet: not to be closed for a newcomer.
    std::atomic<bool> headerArrived_{false};
};

} // namespace display
