#pragma once

#include "server/ServerInternals.h"

namespace display {

// A WebSocket on /api/socket: events in, each one's answer and every newer
// screen out. Screens are pulled, not pushed: its stream thread only tells it
// that a newer version exists, and between events it asks the application
// for what takes its reader from the last version sent to the newest (the
// whole snapshot, or with ?changes=1 a change set), while an event's answer
// carries the screen that event led to. So the socket's messages are one
// chain, each newer than the one before, and a reader that is behind is
// sent the newest once it takes what waits, nothing in between. Every member
// is touched only on the connection's strand, except gone_, which its stream
// thread reads.
class SocketSession : public webserver::Connection, public std::enable_shared_from_this<SocketSession> {
public:
    SocketSession(HttpServer::Impl& server, tcp::socket socket, StreamSlot slot)
        : server_(server),
          ws_(std::move(socket)),
          writeTimer_(ws_.get_executor()),
          pongTimer_(ws_.get_executor()),
          slot_(std::move(slot)) {
        ++server_.connections;
    }
    ~SocketSession() override { --server_.connections; }
    SocketSession(const SocketSession&) = delete;
    SocketSession& operator=(const SocketSession&) = delete;

    // Answers the upgrade request, then reads events.
    void start(http::request<http::string_body> request);
    void closeFromServer() override {
        net::post(ws_.get_executor(), [self = shared_from_this()] { self->closeSocket(); });
    }
    // From the stream thread: a snapshot of this version exists.
    void newerVersion(uint64_t version);
    bool gone() const { return gone_.load(); }

private:
    struct Outgoing {
        std::string text;
        bool answer = false;
    };

    void onHandshake(beast::error_code ec);
    void readNext();
    void onRead(beast::error_code ec);
    void answer(uint64_t number, DisplayService::EventAnswer result);
    void writeNext();
    void refuse(websocket::close_code code, std::string_view reason);
    void closeSocket();
    // The stream answers each ping inside a read, where no write deadline
    // reaches: a client that floods pings and takes no pongs is watched here.
    void onPing();
    // Asks for the screen that takes the reader from sentVersion_ to the
    // newest, when it is behind, no event is out and no screen is already
    // waiting behind the message on the wire.
    void requestScreen();
    void onScreen(uint64_t base, DisplayService::SnapshotText screen);
    void watchPongs();

    HttpServer::Impl& server_;
    websocket::stream<beast::tcp_stream> ws_;
    net::steady_timer writeTimer_;
    net::steady_timer pongTimer_;
    bool watchingPongs_ = false;
    uint64_t acknowledged_ = 0;  // what the peer had taken when last seen to take more
    std::chrono::steady_clock::time_point lastTaken_;
    StreamSlot slot_;  // given back when the socket closes
    beast::flat_buffer readBuffer_;
    std::deque<Outgoing> outbox_;  // the front is on the wire while writing_
    bool writing_ = false;
    uint64_t writeNumber_ = 0;
    bool readAfterAnswer_ = false;  // the next event is read once this one's answer is written
    bool eventInFlight_ = false;
    // The version the reader holds once the outbox is written: of the last
    // screen or accepted event's answer queued. 0 until the first screen.
    uint64_t sentVersion_ = 0;
    // ?changes=1: after the first whole screen, change sets (PROTOCOL.md, version 3).
    bool changes_ = false;
    bool requesting_ = false;
    uint64_t newest_ = 0;  // the newest version the stream told of
    uint64_t received_ = 0;
    bool closed_ = false;
    std::atomic<bool> gone_{false};
};

} // namespace display
