#include "server/SocketSession.h"

#include "json/ErrorBody.h"
#include "server/SocketProgress.h"

namespace display {

namespace {

// {"screen": S} and {"answer": N, "status": C, "body": B}: a socket's two messages.
std::string screenMessage(const std::string& json) {
    std::string out;
    out.reserve(json.size() + 12);
    out += "{\"screen\":";
    out += json;
    out += '}';
    return out;
}

std::string answerMessage(uint64_t number, int status, const std::string& body) {
    std::string out;
    out.reserve(body.size() + 48);
    out += "{\"answer\":";
    out += std::to_string(number);
    out += ",\"status\":";
    out += std::to_string(status);
    out += ",\"body\":";
    out += body;
    out += '}';
    return out;
}

// The upgrade request's query asks for change sets.
bool asksForChanges(std::string_view target) {
    const size_t query = target.find('?');
    if (query == std::string_view::npos) return false;
    std::string_view rest = target.substr(query + 1);
    while (!rest.empty()) {
        const size_t amp = rest.find('&');
        if (rest.substr(0, amp) == "changes=1") return true;
        if (amp == std::string_view::npos) break;
        rest.remove_prefix(amp + 1);
    }
    return false;
}

} // namespace

// ---- SocketSession -------------------------------------------------------

void SocketSession::start(http::request<http::string_body> request) {
    const auto& config = server_.config();
    changes_ = asksForChanges(std::string_view(request.target().data(), request.target().size()));
    beast::get_lowest_layer(ws_).expires_never();  // the socket keeps its own deadlines
    websocket::stream_base::timeout timeout{};
    timeout.handshake_timeout = config.readTimeout;
    // A ping after one keep-alive interval of silence; no answer by the second, and it is closed.
    timeout.idle_timeout = 2 * config.keepAliveInterval;
    timeout.keep_alive_pings = true;
    ws_.set_option(timeout);
    ws_.set_option(websocket::stream_base::decorator([](websocket::response_type& res) {
        res.set(http::field::server, "Lardera");
        res.set("X-Content-Type-Options", "nosniff");
    }));
    ws_.read_message_max(config.maxBodyBytes);
    // Called on the strand, inside a read; the stream lives as long as this session.
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
        if (kind == websocket::frame_type::ping) onPing();
    });
    // A screen goes out as one frame in one write: cut into the default 4 KiB
    // frames, each piece is a write of its own that the browser takes in turn.
    ws_.auto_fragment(false);
    ws_.async_accept(request, [self = shared_from_this()](beast::error_code ec) { self->onHandshake(ec); });
}

void SocketSession::onHandshake(beast::error_code ec) {
    if (ec || closed_) return closeSocket();
    if (!server_.startStream([self = shared_from_this()] { self->server_.runSocketScreens(self); }))
        return refuse(websocket::close_code::try_again_later, "cannot open a socket now");
    // The first message is the whole screen: events are read once it is queued.
    requestScreen();
}

void SocketSession::readNext() {
    if (closed_) return;
    ws_.async_read(readBuffer_, [self = shared_from_this()](beast::error_code ec, size_t) { self->onRead(ec); });
}

void SocketSession::onRead(beast::error_code ec) {
    // A close from the peer, a message over the limit (already answered with
    // 1009 by the stream), a deadline or our own close: the socket is done.
    if (ec || closed_) return closeSocket();
    if (!ws_.got_text()) return refuse(websocket::close_code::unknown_data, "events are JSON text");
    std::string body = beast::buffers_to_string(readBuffer_.data());
    readBuffer_.consume(readBuffer_.size());
    const uint64_t number = ++received_;
    eventInFlight_ = true;
    // Nothing waits for the application: the answer comes back to the strand.
    auto deliver = [self = shared_from_this(), number](DisplayService::EventAnswer result) {
        net::post(self->ws_.get_executor(), [self, number, result = std::move(result)]() mutable {
            self->answer(number, std::move(result));
        });
    };
    try {
        // With change sets the answer goes on from the last screen sent,
        // which the reader holds by the time the answer comes.
        if (changes_ && sentVersion_ > 0)
            server_.service().postEventFrom(std::move(body), sentVersion_, deliver);
        else
            server_.service().postEvent(std::move(body), deliver);
    } catch (const std::exception&) {
        deliver({500, json::errorBody("the application could not answer")});
    }
}

void SocketSession::answer(uint64_t number, DisplayService::EventAnswer result) {
    if (closed_) return;
    eventInFlight_ = false;
    // No screen went out while the event was in the application, and the
    // application made this one after the last that did: the reader holds it next.
    if (result.status == 200 && result.version > sentVersion_) sentVersion_ = result.version;
    outbox_.push_back({answerMessage(number, result.status, result.body), true});
    readAfterAnswer_ = true;
    writeNext();
    requestScreen();
}

void SocketSession::newerVersion(uint64_t version) {
    net::post(ws_.get_executor(), [self = shared_from_this(), version] {
        self->newest_ = std::max(self->newest_, version);
        self->requestScreen();
    });
}

void SocketSession::requestScreen() {
    if (closed_ || requesting_) return;
    // An event's answer carries the screen it leads to; a change set's answer
    // goes on from the base the event was sent with, so nothing goes between.
    if (eventInFlight_) return;
    if (sentVersion_ > 0 && newest_ <= sentVersion_) return;
    // A reader that is behind has one screen waiting at most; it is asked
    // for anew once that one is on the wire, so what comes is the newest.
    if (outbox_.size() > (writing_ ? 1u : 0u)) return;
    requesting_ = true;
    const uint64_t base = sentVersion_;
    auto deliver = [self = shared_from_this(), base](DisplayService::SnapshotText screen) {
        net::post(self->ws_.get_executor(),
                  [self, base, screen = std::move(screen)]() mutable { self->onScreen(base, std::move(screen)); });
    };
    if (changes_ && base > 0)
        server_.service().changesSince(base, std::move(deliver));
    else
        server_.service().newestSnapshot(std::move(deliver));
}

void SocketSession::onScreen(uint64_t base, DisplayService::SnapshotText screen) {
    requesting_ = false;
    // Nothing: the application is stopping, and the socket closes with the server.
    if (closed_ || screen.json.empty()) return;
    // An event went out meanwhile, or its answer took the reader as far: the
    // screen is asked for again from there, when the reader is still behind.
    const bool fits = !eventInFlight_ && screen.version > sentVersion_ && (!changes_ || base == sentVersion_);
    if (fits) {
        const bool first = sentVersion_ == 0;
        sentVersion_ = screen.version;
        outbox_.push_back({screenMessage(screen.json)});
        writeNext();
        if (first) readNext();
    }
    requestScreen();
}

void SocketSession::writeNext() {
    if (closed_ || writing_ || outbox_.empty()) return;
    writing_ = true;
    const uint64_t number = ++writeNumber_;
    // Beast's own timeouts watch reads; a reader that stops taking data is dropped here.
    writeTimer_.expires_after(server_.config().writeTimeout);
    writeTimer_.async_wait([self = shared_from_this(), number](beast::error_code ec) {
        if (!ec && self->writing_ && self->writeNumber_ == number) self->closeSocket();
    });
    ws_.text(true);
    ws_.async_write(net::buffer(outbox_.front().text), [self = shared_from_this()](beast::error_code ec, size_t) {
        self->writing_ = false;
        self->writeTimer_.cancel();
        if (ec || self->closed_) return self->closeSocket();
        const bool wasAnswer = self->outbox_.front().answer;
        self->outbox_.pop_front();
        if (wasAnswer && self->readAfterAnswer_) {
            self->readAfterAnswer_ = false;
            self->readNext();
        }
        self->writeNext();
        self->requestScreen();
    });
}

void SocketSession::refuse(websocket::close_code code, std::string_view reason) {
    if (closed_) return;
    ws_.async_close(websocket::close_reason(code, beast::string_view(reason.data(), reason.size())),
                    [self = shared_from_this()](beast::error_code) { self->closeSocket(); });
}

void SocketSession::onPing() {
    if (watchingPongs_ || closed_) return;
    const auto progress = socketProgress(beast::get_lowest_layer(ws_).socket().native_handle());
    if (!progress) return;
    watchingPongs_ = true;
    acknowledged_ = progress->acknowledged;
    lastTaken_ = std::chrono::steady_clock::now();
    watchPongs();
}

// Looks a few times per write timeout: while bytes wait, the peer must take
// some within the write timeout, as for any write; once nothing waits, the
// next ping starts the watch again.
void SocketSession::watchPongs() {
    const auto limit = server_.config().writeTimeout;
    pongTimer_.expires_after(std::max<std::chrono::milliseconds>(limit / 5, 10ms));
    pongTimer_.async_wait([self = shared_from_this(), limit](beast::error_code ec) {
        if (ec || self->closed_) return;
        const auto progress = socketProgress(beast::get_lowest_layer(self->ws_).socket().native_handle());
        if (!progress || progress->waiting == 0) {
            self->watchingPongs_ = false;
            return;
        }
        const auto now = std::chrono::steady_clock::now();
        if (progress->acknowledged != self->acknowledged_) {
            self->acknowledged_ = progress->acknowledged;
            self->lastTaken_ = now;
        } else if (now - self->lastTaken_ >= limit) {
            return self->closeSocket();
        }
        self->watchPongs();
    });
}

void SocketSession::closeSocket() {
    if (closed_) return;
    closed_ = true;
    gone_ = true;
    slot_.release();
    server_.service().wakeWaiters();
    writeTimer_.cancel();
    pongTimer_.cancel();
    auto& socket = beast::get_lowest_layer(ws_).socket();
    beast::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
}

// The socket's stream thread: tells it of every newer version, until it is gone.
void HttpServer::Impl::runSocketScreens(const std::shared_ptr<SocketSession>& socket) {
    try {
        uint64_t version = 0;
        while (!socket->gone() && !stopping()) {
            const uint64_t newest = service_.waitForVersion(version, kStreamPollSlice);
            if (socket->gone() || stopping()) break;
            if (newest > version) {
                version = newest;
                socket->newerVersion(version);
            }
        }
    } catch (const std::exception& e) {
        std::cerr << "Lardera display: a socket's screens ended: " << e.what() << "\n";
        socket->closeFromServer();
    }
}

} // namespace display
