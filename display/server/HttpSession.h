#pragma once
// An HTTP connection of the display: the core's session (common/http) with
// the display's routes. It serves the page's files and the API's answers, and
// turns into an event stream or hands its socket to a SocketSession when
// asked to.

#include "server/ServerInternals.h"

namespace display {

// One connection. Every member is touched only on the connection's strand,
// except peerGone_, which its stream thread reads.
class Session final : public webserver::Session {
public:
    Session(HttpServer::Impl& server, tcp::socket socket) : webserver::Session(server, std::move(socket)), server_(server) {}

    // Called on the stream's thread: writes and waits; false once the reader is gone.
    bool streamWrite(std::string data);
    bool peerGone() const { return peerGone_.load(); }

private:
    void onHead() override;
    void onRequest() override;
    void decorate(Response& res) override;
    void onClosing() override;

    void serveFile(const std::optional<std::filesystem::path>& file, unsigned version, bool keepAlive);
    void callService(Route route, unsigned version, bool keepAlive);
    void beginStream(unsigned version);
    void upgrade(unsigned version);
    void awaitStreamSlot(unsigned version, void (Session::*then)(unsigned, StreamSlot), int triesLeft);
    void openStream(unsigned version, StreamSlot slot);
    void openSocket(unsigned version, StreamSlot slot);

    HttpServer::Impl& server_;
    std::array<char, 4096> scratch_{};
    Route route_ = Route::Page;
    uint64_t consoleSince_ = 0;
    std::atomic<bool> peerGone_{false};
    StreamSlot streamSlot_;  // an event stream's, given back when the socket closes
    std::optional<net::steady_timer> slotTimer_;  // while waiting for a stream slot
};

} // namespace display
