#include "server/HttpServer.h"

#include "server/RequestRules.h"
#include "server/SocketProgress.h"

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

namespace {

using Response = http::response<http::string_body>;

std::string_view text(beast::string_view v) { return {v.data(), v.size()}; }
beast::string_view bsv(std::string_view v) { return {v.data(), v.size()}; }

constexpr size_t kIoThreads = 2;
constexpr size_t kServiceThreads = 2;
// After an error answer the rest of the request is read and thrown away, up to
// this much, so that closing does not reset the connection under the answer.
constexpr size_t kDrainBytes = 256 * 1024;
constexpr auto kDrainTime = 1000ms;
// How long a stream's wait lasts before it looks whether its reader is gone.
constexpr auto kStreamPollSlice = 250ms;
// A closed stream's thread ends within one poll slice, its slot given back at
// once; at most this many streams' threads may be running at a time.
constexpr size_t kStreamThreadsPerSlot = 2;

// Images from the page itself, https, and the origins the settings add (the
// map tiles' http origin on loopback).
std::string policyWithImages(const std::vector<std::string>& imageOrigins) {
    std::string images = "'self' data: blob: https:";
    for (const auto& origin : imageOrigins) images += " " + origin;
    return "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src " + images +
           "; connect-src 'self' https:; font-src 'self' data:; "
           "object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
}

enum class Route { Page, Static, Asset, ApiEvents, ApiScreen, ApiConsole, ApiStream, ApiSocket };

struct Rejection {
    http::status status;
    std::string message;
};

std::string errorJson(std::string_view message) {
    std::string out = "{\"error\": \"";
    for (char c : message) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += "\"}";
    return out;
}

void addCommonHeaders(Response& res, bool api) {
    res.set("X-Content-Type-Options", "nosniff");
    res.set(http::field::cache_control, api ? "no-store" : "no-cache");
    res.set("Referrer-Policy", "no-referrer");
    res.set("X-Frame-Options", "DENY");
}

Response makeResponse(http::status status, std::string body, std::string_view contentType, bool api,
                      unsigned version, bool keepAlive) {
    Response res{status, version == 10 ? 10u : 11u};
    addCommonHeaders(res, api);
    res.set(http::field::content_type, bsv(contentType));
    res.body() = std::move(body);
    res.keep_alive(keepAlive);
    res.prepare_payload();
    return res;
}

Response makeError(http::status status, std::string_view message, bool api, unsigned version, bool keepAlive) {
    Response res = makeResponse(status, errorJson(message), "application/json", api, version, keepAlive);
    if (status == http::status::unauthorized) res.set(http::field::www_authenticate, "Bearer");
    return res;
}

std::optional<std::string> readWholeFile(const std::filesystem::path& file) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    std::ifstream in(file, std::ios::binary);
    if (ec || !in) return std::nullopt;
    std::string data(size, '\0');
    if (!in.read(data.data(), static_cast<std::streamsize>(size))) return std::nullopt;
    return data;
}

// A snapshot is one JSON text; line breaks in it are whitespace between tokens
// (a string cannot hold a raw one), so blanking them keeps it one data line.
std::string screenEvent(std::string json) {
    std::replace_if(json.begin(), json.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    return "event: screen\ndata: " + json + "\n\n";
}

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

} // namespace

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
    // Sets up a new connection.
    void takeIn(tcp::socket socket);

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
    // Before start(): looks at what the client has sent so far without
    // waiting, and notes whether a whole request header is among it.
    void peekArrivedBytes();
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

// A WebSocket on /api/socket: events in, each one's answer and every newer
// screen out. Every member is touched only on the connection's strand, except
// gone_, which its stream thread reads.
class SocketSession : public Connection, public std::enable_shared_from_this<SocketSession> {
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
    // From the stream thread: sends the screen unless the socket already carried it or a newer one.
    void pushScreen(uint64_t version, std::string json);
    bool gone() const { return gone_.load(); }

private:
    struct Outgoing {
        std::string text;
        uint64_t screenVersion = 0;  // 0 for an answer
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
    std::optional<Outgoing> held_;  // the newest screen that came while an event ran
    uint64_t sentVersion_ = 0;
    uint64_t received_ = 0;
    bool closed_ = false;
    std::atomic<bool> gone_{false};
};

// ---- Session -------------------------------------------------------------

void Session::readHeader() {
    if (closed_) return;
    if (server_.stopping()) return closeSocket();
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(server_.config().maxHeaderBytes));
    parser_->body_limit(server_.config().maxBodyBytes);
    // A connection that has not shown the token gets a short while to send each header.
    const auto& config = server_.config();
    stream_.expires_after(slot_ == Slot::Authenticated ? config.readTimeout
                                                       : std::min(config.readTimeout, config.unauthenticatedHeaderTimeout));
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](beast::error_code ec, size_t) { self->onHeader(ec); });
}

void Session::peekArrivedBytes() {
    // A peek leaves the bytes for the parser, which reads them as it always does.
    beast::error_code ec;
    auto& socket = stream_.socket();
    socket.non_blocking(true, ec);
    const size_t n = socket.receive(net::buffer(scratch_), tcp::socket::message_peek, ec);
    const std::string_view arrived(scratch_.data(), ec ? 0 : n);
    headerArrived_ = arrived.find("\r\n\r\n") != std::string_view::npos;
}

void Session::evictUnlessItSpoke() {
    if (closed_) return;
    bool spoke = parser_ && parser_->is_header_done();
    auto whole = [](std::string_view bytes) { return bytes.find("\r\n\r\n") != std::string_view::npos; };
    if (!spoke) {
        const auto held = buffer_.data();
        spoke = whole(std::string_view(static_cast<const char*>(held.data()), held.size()));
    }
    if (!spoke) {
        beast::error_code ec;
        stream_.socket().non_blocking(true, ec);
        const size_t n = stream_.socket().receive(net::buffer(scratch_), tcp::socket::message_peek, ec);
        spoke = !ec && whole(std::string_view(scratch_.data(), n));
    }
    if (!server_.spare(*this, spoke)) closeSocket();
}

void Session::onHeader(beast::error_code ec) {
    headerArrived_ = false;
    if (ec) return onReadError(ec);
    auto& req = parser_->get();
    const unsigned version = req.version();
    const bool hasBody = !parser_->is_done();

    // Framing the parser lets through but a proxy in front might read differently:
    // refuse it rather than guess where the next request starts.
    const auto te = req.find(http::field::transfer_encoding);
    const auto length = req.find(http::field::content_length);
    const bool badFraming =
        (length != req.end() && !rules::isDecimal(text(length->value()))) ||
        req.count(http::field::content_length) > 1 || req.count(http::field::transfer_encoding) > 1 ||
        (te != req.end() && !rules::equalsIgnoreCase(rules::trim(text(te->value())), "chunked")) ||
        req.count(http::field::host) > 1 || req.count(http::field::origin) > 1;
    const std::string_view target = text(req.target());
    if (badFraming || target.empty() || target.front() != '/')
        return respond(makeError(http::status::bad_request, "malformed request", false, version, false),
                       After::DrainAndClose);

    path_ = std::string(target.substr(0, target.find('?')));
    const bool api = path_.starts_with("/api/");
    if (auto rejection = server_.checkHeaders(req, path_, api)) {
        const bool keepAlive = !hasBody && req.keep_alive();
        return respond(makeError(rejection->status, rejection->message, api, version, keepAlive),
                       hasBody ? After::DrainAndClose : keepAlive ? After::NextRequest : After::Close);
    }
    // An /api/ request that passed the checks showed the token.
    if (api) {
        switch (server_.authenticate(*this)) {
        case HttpServer::Impl::Authentication::Granted: break;
        case HttpServer::Impl::Authentication::Evicted: return closeSocket();
        case HttpServer::Impl::Authentication::Full:
            return respond(makeError(http::status::service_unavailable, "too many connections", true, version, false),
                           hasBody ? After::DrainAndClose : After::Close);
        }
    }
    if (path_ == "/") route_ = Route::Page;
    else if (path_.starts_with("/static/")) route_ = Route::Static;
    else if (path_.starts_with("/assets/")) route_ = Route::Asset;
    else if (path_ == "/api/events") route_ = Route::ApiEvents;
    else if (path_ == "/api/screen") route_ = Route::ApiScreen;
    else if (path_ == "/api/console") {
        route_ = Route::ApiConsole;
        const auto since = rules::consoleSince(target);
        if (!since)
            return respond(makeError(http::status::bad_request, "since must be a number of console lines (digits only)",
                                     true, version, !hasBody && req.keep_alive()),
                           hasBody ? After::DrainAndClose : req.keep_alive() ? After::NextRequest : After::Close);
        consoleSince_ = *since;
    }
    else if (path_ == "/api/stream") route_ = Route::ApiStream;
    else if (path_ == "/api/socket") route_ = Route::ApiSocket;
    else return respond(makeError(http::status::not_found, "not found", api, version, false), After::DrainAndClose);

    if (!hasBody) return dispatch();
    const auto expect = req.find(http::field::expect);
    if (expect != req.end() && rules::equalsIgnoreCase(rules::trim(text(expect->value())), "100-continue")) {
        static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        stream_.expires_after(server_.config().writeTimeout);
        net::async_write(stream_, net::buffer(kContinue.data(), kContinue.size()),
                         [self = shared_from_this()](beast::error_code wec, size_t) {
                             if (wec) return self->closeSocket();
                             self->readBody();
                         });
        return;
    }
    readBody();
}

void Session::readBody() {
    stream_.expires_after(server_.config().readTimeout);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, size_t) { self->onBody(ec); });
}

void Session::onBody(beast::error_code ec) {
    if (ec) return onReadError(ec);
    dispatch();
}

void Session::onReadError(beast::error_code ec) {
    // The client went away, went silent, or we are closing: nobody to answer.
    const bool parseError = ec.category() == beast::error_code(http::error::bad_target).category();
    if (closed_ || !parseError || ec == http::error::end_of_stream || ec == http::error::partial_message)
        return closeSocket();
    if (ec == http::error::header_limit || ec == http::error::buffer_overflow)
        return respond(makeError(http::status::request_header_fields_too_large, "request header too large", false,
                                 11, false),
                       After::DrainAndClose);
    if (ec == http::error::body_limit) {
        const bool api = text(parser_->get().target()).starts_with("/api/");
        return respond(makeError(http::status::payload_too_large, "request body too large", api, 11, false),
                       After::DrainAndClose);
    }
    respond(makeError(http::status::bad_request, "malformed request", false, 11, false), After::DrainAndClose);
}

void Session::dispatch() {
    if (server_.stopping()) return closeSocket();
    auto& req = parser_->get();
    const unsigned version = req.version();
    const bool keepAlive = req.keep_alive();
    switch (route_) {
    case Route::Page:
        return serveFile(server_.resolveStatic("index.html"), version, keepAlive);
    case Route::Static:
        return serveFile(server_.resolveStatic(std::string_view(path_).substr(std::string_view("/static/").size())),
                         version, keepAlive);
    case Route::Asset:
        return serveFile(server_.resolveAsset(std::string_view(path_).substr(std::string_view("/assets/").size())),
                         version, keepAlive);
    case Route::ApiStream:
        return beginStream(version);
    case Route::ApiSocket:
        return upgrade(version);
    case Route::ApiEvents:
    case Route::ApiScreen:
    case Route::ApiConsole:
        return callService(route_, version, keepAlive);
    }
}

void Session::serveFile(const std::optional<std::filesystem::path>& file, unsigned version, bool keepAlive) {
    const After after = keepAlive ? After::NextRequest : After::Close;
    std::optional<std::string> data;
    if (file) data = readWholeFile(*file);
    if (!data) return respond(makeError(http::status::not_found, "not found", false, version, keepAlive), after);
    respond(makeResponse(http::status::ok, std::move(*data), rules::contentTypeFor(file->extension().string()), false,
                         version, keepAlive),
            after);
}

void Session::callService(Route route, unsigned version, bool keepAlive) {
    std::string body = std::move(parser_->get().body());
    net::post(server_.servicePool(), [self = shared_from_this(), route, version, keepAlive, since = consoleSince_,
                                      body = std::move(body)]() mutable {
        http::status status = http::status::ok;
        std::string answer;
        try {
            DisplayService& service = self->server_.service();
            if (route == Route::ApiEvents) {
                auto result = service.postEvent(std::move(body));
                status = static_cast<http::status>(result.status);
                answer = std::move(result.body);
            } else if (route == Route::ApiScreen) {
                answer = service.snapshot().json;
            } else {
                answer = service.console(since);
            }
        } catch (const std::exception&) {
            status = http::status::internal_server_error;
            answer = errorJson("the application could not answer");
        }
        net::post(self->stream_.get_executor(), [self, status, version, keepAlive, answer = std::move(answer)]() mutable {
            if (self->closed_) return;
            self->respond(makeResponse(status, std::move(answer), "application/json", true, version, keepAlive),
                          keepAlive ? After::NextRequest : After::Close);
        });
    });
}

// A stream that just closed gives its slot back when the server reads its
// end, which can come a moment after the same reader's reconnect: so a full
// house is asked again a few times, 10 ms apart, before the answer is 503.
void Session::awaitStreamSlot(unsigned version, void (Session::*then)(unsigned, StreamSlot), int triesLeft) {
    if (StreamSlot slot = server_.acquireStreamSlot()) return (this->*then)(version, std::move(slot));
    if (triesLeft == 0)
        return respond(makeError(http::status::service_unavailable, "too many event streams", true, version, false),
                       After::Close);
    slotTimer_.emplace(stream_.get_executor());
    slotTimer_->expires_after(10ms);
    slotTimer_->async_wait([self = shared_from_this(), version, then, triesLeft](beast::error_code ec) {
        if (ec || self->closed_) return;
        self->awaitStreamSlot(version, then, triesLeft - 1);
    });
}

void Session::beginStream(unsigned version) { awaitStreamSlot(version, &Session::openStream, 5); }

void Session::openStream(unsigned version, StreamSlot slot) {
    if (!server_.startStream([self = shared_from_this()] { self->server_.runStream(self); }))
        return respond(makeError(http::status::service_unavailable, "cannot open an event stream", true, version,
                                 false),
                       After::Close);
    // From here on the stream's slot is what it holds, not a connection's.
    streamSlot_ = std::move(slot);
    server_.releaseSlot(*this);
    // The reader should send nothing more: any byte or the end of input means it is gone.
    // No deadline on this read; each stream write carries its own.
    stream_.expires_never();
    stream_.async_read_some(net::buffer(scratch_), [self = shared_from_this()](beast::error_code, size_t) {
        self->closeSocket();
    });
}

void Session::upgrade(unsigned version) {
    if (!websocket::is_upgrade(parser_->get())) {
        Response res = makeError(http::status::upgrade_required, "expected a WebSocket upgrade", true, version, false);
        res.set(http::field::upgrade, "websocket");
        return respond(std::move(res), After::Close);
    }
    awaitStreamSlot(version, &Session::openSocket, 5);
}

void Session::openSocket(unsigned, StreamSlot slot) {
    // The socket moves on; this session ends without closing it. Bytes a client
    // sent before the handshake's answer are dropped: it must not send any.
    closed_ = true;
    server_.releaseSlot(*this);
    auto socket = std::make_shared<SocketSession>(server_, stream_.release_socket(), std::move(slot));
    if (server_.adopt(socket)) socket->start(parser_->release());
}

bool Session::streamWrite(std::string data) {
    if (peerGone_) return false;
    auto done = std::make_shared<std::promise<bool>>();
    auto result = done->get_future();
    auto bytes = std::make_shared<std::string>(std::move(data));
    net::post(stream_.get_executor(), [self = shared_from_this(), bytes, done] {
        if (self->closed_) return done->set_value(false);
        self->stream_.expires_after(self->server_.config().writeTimeout);
        net::async_write(self->stream_, net::buffer(*bytes), [self, bytes, done](beast::error_code ec, size_t) {
            if (ec) self->closeSocket();
            done->set_value(!ec);
        });
    });
    try {
        return result.get();
    } catch (const std::future_error&) {
        return false;  // the handler was dropped: the server is going down
    }
}

void Session::respond(Response res, After after) {
    if (closed_) return;
    // One that gave up its slot for a newer connection has this answer only.
    const Slot slot = slot_;
    if (after == After::NextRequest && slot != Slot::Authenticated && slot != Slot::Unauthenticated) after = After::Close;
    res.set("Content-Security-Policy", server_.contentSecurityPolicy());
    response_.emplace(std::move(res));
    stream_.expires_after(server_.config().writeTimeout);
    http::async_write(stream_, *response_, [self = shared_from_this(), after](beast::error_code ec, size_t) {
        self->response_.reset();
        if (ec) return self->closeSocket();
        switch (after) {
        case After::NextRequest: return self->readHeader();
        case After::Close: return self->closeSocket();
        case After::DrainAndClose: {
            beast::error_code ignored;
            self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
            self->drained_ = 0;
            self->stream_.expires_after(std::min<std::chrono::milliseconds>(self->server_.config().readTimeout,
                                                                            kDrainTime));
            return self->drain();
        }
        }
    });
}

void Session::drain() {
    stream_.async_read_some(net::buffer(scratch_), [self = shared_from_this()](beast::error_code ec, size_t n) {
        self->drained_ += n;
        if (ec || self->drained_ >= kDrainBytes) return self->closeSocket();
        self->drain();
    });
}

void Session::closeSocket() {
    if (closed_) return;
    closed_ = true;
    peerGone_ = true;
    if (slotTimer_) slotTimer_->cancel();
    // Both slots are free for the next client at once, and the stream's thread stops waiting.
    if (streamSlot_) {
        streamSlot_.release();
        server_.service().wakeWaiters();
    }
    server_.releaseSlot(*this);
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
}

// ---- SocketSession -------------------------------------------------------

void SocketSession::start(http::request<http::string_body> request) {
    const auto& config = server_.config();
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
    readNext();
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
        server_.service().postEvent(std::move(body), deliver);
    } catch (const std::exception&) {
        deliver({500, errorJson("the application could not answer")});
    }
}

void SocketSession::answer(uint64_t number, DisplayService::EventAnswer result) {
    if (closed_) return;
    eventInFlight_ = false;
    if (result.status == 200 && result.version > sentVersion_) {
        sentVersion_ = result.version;
        // A screen still waiting to go out is no newer than the answer's.
        std::erase_if(outbox_, [&, first = true](const Outgoing& out) mutable {
            const bool onWire = first && writing_;
            first = false;
            return !onWire && out.screenVersion != 0 && out.screenVersion <= result.version;
        });
    }
    outbox_.push_back({answerMessage(number, result.status, result.body), 0});
    readAfterAnswer_ = true;
    if (held_ && held_->screenVersion > sentVersion_) {
        sentVersion_ = held_->screenVersion;
        outbox_.push_back(std::move(*held_));
    }
    held_.reset();
    writeNext();
}

void SocketSession::pushScreen(uint64_t version, std::string json) {
    net::post(ws_.get_executor(), [self = shared_from_this(), version, json = std::move(json)]() mutable {
        if (self->closed_ || version <= self->sentVersion_) return;
        // The screen an event leads to goes out in its answer, not twice.
        if (self->eventInFlight_) {
            if (!self->held_ || self->held_->screenVersion < version) self->held_ = Outgoing{screenMessage(json), version};
            return;
        }
        self->sentVersion_ = version;
        // A reader that is behind gets the newest screen, not every one in between.
        const size_t from = self->writing_ ? 1 : 0;
        for (size_t i = from; i < self->outbox_.size(); ++i)
            if (self->outbox_[i].screenVersion != 0) {
                self->outbox_[i] = {screenMessage(json), version};
                return;
            }
        self->outbox_.push_back({screenMessage(json), version});
        self->writeNext();
    });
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
        const bool wasAnswer = self->outbox_.front().screenVersion == 0;
        self->outbox_.pop_front();
        if (wasAnswer && self->readAfterAnswer_) {
            self->readAfterAnswer_ = false;
            self->readNext();
        }
        self->writeNext();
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

// ---- Impl ----------------------------------------------------------------

uint16_t HttpServer::Impl::start() {
    std::lock_guard lock(mutex_);
    if (started_) throw std::runtime_error("the display server was already started");
    if (config_.token.empty()) throw std::runtime_error("the display server needs a token");

    beast::error_code ec;
    const auto address = net::ip::make_address(config_.bindAddress, ec);
    if (ec)
        throw std::runtime_error("bind address '" + config_.bindAddress +
                                 "' is not a literal IP address");
    const std::string where = (address.is_v6() ? "[" + address.to_string() + "]" : address.to_string()) + ":" +
                              std::to_string(config_.port);
    const tcp::endpoint endpoint(address, config_.port);
    acceptor_.emplace(net::make_strand(ioc_));
    auto fail = [&](const char* what) {
        acceptor_.reset();
        throw std::runtime_error("cannot " + std::string(what) + " " + where + ": " + ec.message());
    };
    acceptor_->open(endpoint.protocol(), ec);
    if (ec) fail("open a socket for");
    acceptor_->set_option(net::socket_base::reuse_address(true), ec);
    acceptor_->bind(endpoint, ec);
    if (ec) fail("bind");
    acceptor_->listen(net::socket_base::max_listen_connections, ec);
    if (ec) fail("listen on");

    port_ = acceptor_->local_endpoint().port();
    address_ = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
    loopback_ = address.is_loopback();

    auto canonicalRoot = [](const std::filesystem::path& root) {
        std::error_code fec;
        if (root.empty()) return std::filesystem::path();
        auto canon = std::filesystem::weakly_canonical(root, fec);
        return fec ? std::filesystem::path() : canon;
    };
    csp_ = policyWithImages(config_.imageOrigins);
    webRoot_ = canonicalRoot(config_.webRoot);
    assetsRoot_ = canonicalRoot(config_.assetsRoot);
    for (const auto& [prefix, root] : config_.staticMounts) mounts_.emplace_back(prefix, canonicalRoot(root));
    std::stable_sort(mounts_.begin(), mounts_.end(),
                     [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });

    acceptRetry_.emplace(acceptor_->get_executor());
    servicePool_.emplace(kServiceThreads);
    work_.emplace(net::make_work_guard(ioc_));
    started_ = true;
    net::post(acceptor_->get_executor(), [this] { doAccept(); });
    for (size_t i = 0; i < kIoThreads; ++i) ioThreads_.emplace_back([this] { ioc_.run(); });
    return port_;
}

void HttpServer::Impl::stop() {
    std::vector<std::shared_ptr<Connection>> open;
    {
        std::lock_guard lock(mutex_);
        if (!started_ || stopping_) return;
        stopping_ = true;
        for (auto& weak : sessions_)
            if (auto connection = weak.lock()) open.push_back(std::move(connection));
        sessions_.clear();
    }
    net::post(acceptor_->get_executor(), [this] {
        beast::error_code ignored;
        acceptor_->close(ignored);
        acceptRetry_->cancel();
    });
    for (auto& session : open) session->closeFromServer();
    open.clear();

    // Stream threads end within one poll slice once their sockets are closed;
    // the I/O threads must still run to complete their last writes.
    std::vector<std::unique_ptr<StreamWorker>> workers;
    {
        std::lock_guard lock(mutex_);
        workers.swap(workers_);
    }
    for (auto& worker : workers) worker->thread.join();
    servicePool_->join();
    work_.reset();
    for (auto& thread : ioThreads_) thread.join();
    ioThreads_.clear();
}

std::string HttpServer::Impl::pageURL() const {
    return "http://" + address_ + ":" + std::to_string(port_) + "/#token=" + config_.token;
}

void HttpServer::Impl::doAccept() {
    acceptor_->async_accept(net::make_strand(ioc_),
                            [this](beast::error_code ec, tcp::socket socket) { onAccept(ec, std::move(socket)); });
}

void HttpServer::Impl::onAccept(beast::error_code ec, tcp::socket socket) {
    if (ec == net::error::operation_aborted || stopping_) return;
    if (ec) {
        // Out of descriptors or similar: try again shortly instead of spinning.
        acceptRetry_->expires_after(50ms);
        acceptRetry_->async_wait([this](beast::error_code wec) {
            if (!wec && !stopping_) doAccept();
        });
        return;
    }
    takeIn(std::move(socket));
    // Whatever else waits in the kernel's queue is taken at once, without a
    // turn of the reactor each: a crowd ahead of a client is cleared quickly.
    acceptor_->non_blocking(true, ec);
    for (int i = 0; !ec && i < 256; ++i) {
        tcp::socket next(net::make_strand(ioc_));
        acceptor_->accept(next, ec);
        if (!ec) takeIn(std::move(next));
    }
    doAccept();
}

void HttpServer::Impl::takeIn(tcp::socket socket) {
    beast::error_code ignored;
    // Without it a keep-alive answer waits for the delayed acknowledgement.
    socket.set_option(tcp::no_delay(true), ignored);
    auto session = std::make_shared<Session>(*this, std::move(socket));
    // Before the next one is taken in and perhaps closes the oldest: a client
    // whose whole request is already here is not the one to close.
    session->peekArrivedBytes();
    if (adopt(session)) {
        admit(session);
        session->start();
    }
}

std::optional<Rejection> HttpServer::Impl::checkHeaders(const http::request<http::string_body>& req,
                                                        const std::string& path, bool api) const {
    const std::string port = std::to_string(port_);
    const auto host = req.find(http::field::host);
    const std::string_view hostValue = host == req.end() ? std::string_view() : text(host->value());
    const bool hostOk = hostValue == address_ + ":" + port ||
                        (loopback_ && rules::equalsIgnoreCase(hostValue, "localhost:" + port));
    if (!hostOk) return Rejection{http::status::forbidden, "wrong Host"};

    const auto origin = req.find(http::field::origin);
    if (origin != req.end()) {
        const std::string_view value = text(origin->value());
        const bool own = value == "http://" + address_ + ":" + port ||
                         (loopback_ && rules::equalsIgnoreCase(value, "http://localhost:" + port));
        if (!own) return Rejection{http::status::forbidden, "foreign Origin"};
    }

    const http::verb method = req.method();
    if (!api) {
        if (path != "/" && !path.starts_with("/static/") && !path.starts_with("/assets/"))
            return Rejection{http::status::not_found, "not found"};
        if (method != http::verb::get) return Rejection{http::status::method_not_allowed, "method not allowed"};
        return std::nullopt;
    }

    const std::string_view target = text(req.target());
    const auto query = target.find('?');
    const auto auth = req.find(http::field::authorization);
    const bool authorised =
        (auth != req.end() && rules::bearerTokenMatches(text(auth->value()), config_.token)) ||
        (query != std::string_view::npos && rules::queryTokenMatches(target.substr(query + 1), config_.token));
    if (!authorised) return Rejection{http::status::unauthorized, "missing or wrong token"};

    const http::verb wanted = path == "/api/events" ? http::verb::post : http::verb::get;
    if (path != "/api/events" && path != "/api/screen" && path != "/api/console" && path != "/api/stream" &&
        path != "/api/socket")
        return Rejection{http::status::not_found, "no such endpoint"};
    if (method != wanted) return Rejection{http::status::method_not_allowed, "method not allowed"};
    return std::nullopt;
}

std::optional<std::filesystem::path> HttpServer::Impl::resolveStatic(std::string_view rawRest) const {
    const auto rest = rules::decodePathPart(rawRest);
    if (!rest) return std::nullopt;
    for (const auto& [prefix, root] : mounts_)
        if (rest->starts_with(prefix)) return rules::resolveUnder(root, std::string_view(*rest).substr(prefix.size()));
    return rules::resolveUnder(webRoot_, *rest);
}

std::optional<std::filesystem::path> HttpServer::Impl::resolveAsset(std::string_view rawName) const {
    const auto name = rules::decodePathPart(rawName);
    if (!name || name->find('/') != std::string::npos) return std::nullopt;
    for (const char* extension : {".svg", ".png"})
        if (auto file = rules::resolveUnder(assetsRoot_, *name + extension)) return file;
    return std::nullopt;
}

bool HttpServer::Impl::adopt(const std::shared_ptr<Connection>& connection) {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    std::erase_if(sessions_, [](const auto& weak) { return weak.expired(); });
    sessions_.push_back(connection);
    return true;
}

void HttpServer::Impl::admit(const std::shared_ptr<Session>& session) {
    std::shared_ptr<Session> oldest;
    {
        std::lock_guard lock(slotMutex_);
        if (!unauthenticated_.empty() && unauthenticated_.size() >= config_.maxUnauthenticatedConnections) {
            // The oldest, passing over those whose whole request has come and
            // waits to be read (unless all of them are such).
            auto victim = unauthenticated_.begin();
            for (auto it = victim; it != unauthenticated_.end(); ++it) {
                const auto candidate = it->second.lock();
                if (!candidate || !candidate->headerArrived_) {
                    victim = it;
                    break;
                }
            }
            // One that is being destroyed has let go of its slot in all but name.
            oldest = victim->second.lock();
            if (oldest) oldest->slot_ = Slot::Evicting;
            unauthenticated_.erase(victim);
        }
        session->arrival_ = ++arrivals_;
        session->slot_ = Slot::Unauthenticated;
        unauthenticated_.emplace(session->arrival_, session);
    }
    if (oldest) oldest->evict();
}

bool HttpServer::Impl::spare(Session& session, bool spoke) {
    std::lock_guard lock(slotMutex_);
    if (session.slot_ != Slot::Evicting) return true;
    session.slot_ = spoke ? Slot::Spared : Slot::None;
    return spoke;
}

HttpServer::Impl::Authentication HttpServer::Impl::authenticate(Session& session) {
    std::lock_guard lock(slotMutex_);
    const Slot slot = session.slot_;
    switch (slot) {
    case Slot::Authenticated: return Authentication::Granted;
    case Slot::None: return Authentication::Evicted;
    case Slot::Unauthenticated:
    case Slot::Evicting:
    case Slot::Spared: break;
    }
    if (authenticated_ >= config_.maxConnections) return Authentication::Full;
    if (slot == Slot::Unauthenticated) unauthenticated_.erase(session.arrival_);
    ++authenticated_;
    session.slot_ = Slot::Authenticated;
    return Authentication::Granted;
}

void HttpServer::Impl::releaseSlot(Session& session) {
    std::lock_guard lock(slotMutex_);
    if (session.slot_ == Slot::Unauthenticated) unauthenticated_.erase(session.arrival_);
    else if (session.slot_ == Slot::Authenticated) --authenticated_;
    session.slot_ = Slot::None;
}

size_t HttpServer::Impl::unauthenticatedCount() {
    std::lock_guard lock(slotMutex_);
    return unauthenticated_.size();
}

StreamSlot HttpServer::Impl::acquireStreamSlot() {
    size_t open = streams.load();
    while (open < config_.maxEventStreams)
        if (streams.compare_exchange_weak(open, open + 1)) return StreamSlot(streams);
    return {};
}

bool HttpServer::Impl::startStream(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    if (!stopping_) {
        // Finished streams leave their threads here until the next one starts.
        for (auto& worker : workers_)
            if (worker->done) worker->thread.join();
        std::erase_if(workers_, [](const auto& worker) { return !worker->thread.joinable(); });
        // Closed streams' threads may still be ending; a storm of reconnects must not pile them up.
        if (workers_.size() >= kStreamThreadsPerSlot * config_.maxEventStreams) return false;
        try {
            auto worker = std::make_unique<StreamWorker>();
            StreamWorker* raw = worker.get();
            worker->thread = std::thread([raw, job = std::move(job)]() mutable {
                job();
                job = nullptr;  // the connection goes before the thread says it is done
                raw->done = true;
            });
            workers_.push_back(std::move(worker));
            return true;
        } catch (const std::system_error&) {
        }
    }
    return false;
}

void HttpServer::Impl::runStream(const std::shared_ptr<Session>& session) {
    try {
        auto snapshot = service_.snapshot();
        uint64_t version = snapshot.version;
        std::string head =
            "HTTP/1.1 200 OK\r\n"
            "Content-Type: text/event-stream\r\n"
            "Cache-Control: no-cache, no-store\r\n"
            "X-Content-Type-Options: nosniff\r\n"
            "Connection: close\r\n\r\n"
            // A dropped stream comes back after half a second, not the browser's default three.
            "retry: 500\n\n";
        auto lastWrite = std::chrono::steady_clock::now();
        bool open = session->streamWrite(head + screenEvent(std::move(snapshot.json)));
        const auto slice = std::min<std::chrono::milliseconds>(config_.keepAliveInterval, kStreamPollSlice);
        while (open && !session->peerGone() && !stopping_) {
            auto next = service_.waitForSnapshot(version, slice);
            if (session->peerGone() || stopping_) break;
            if (!next.json.empty() && next.version > version) {
                version = next.version;
                open = session->streamWrite(screenEvent(std::move(next.json)));
                lastWrite = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - lastWrite >= config_.keepAliveInterval) {
                open = session->streamWrite(": keep-alive\n\n");
                lastWrite = std::chrono::steady_clock::now();
            }
        }
    } catch (const std::exception& e) {
        std::cerr << "Lardera display: an event stream ended: " << e.what() << "\n";
    }
    session->closeFromServer();
}

void HttpServer::Impl::runSocketScreens(const std::shared_ptr<SocketSession>& socket) {
    try {
        auto snapshot = service_.snapshot();
        uint64_t version = snapshot.version;
        socket->pushScreen(version, std::move(snapshot.json));
        while (!socket->gone() && !stopping_) {
            auto next = service_.waitForSnapshot(version, kStreamPollSlice);
            if (socket->gone() || stopping_) break;
            if (!next.json.empty() && next.version > version) {
                version = next.version;
                socket->pushScreen(version, std::move(next.json));
            }
        }
    } catch (const std::exception& e) {
        std::cerr << "Lardera display: a socket's screens ended: " << e.what() << "\n";
        socket->closeFromServer();
    }
}

// ---- HttpServer ----------------------------------------------------------

HttpServer::HttpServer(ServerConfig config, DisplayService& service)
    : impl_(std::make_unique<Impl>(std::move(config), service)) {}
HttpServer::~HttpServer() = default;
uint16_t HttpServer::start() { return impl_->start(); }
void HttpServer::stop() { impl_->stop(); }
std::string HttpServer::pageURL() const { return impl_->pageURL(); }
size_t HttpServer::openConnections() const { return impl_->connections.load(); }
size_t HttpServer::openEventStreams() const { return impl_->streams.load(); }
size_t HttpServer::openUnauthenticatedConnections() const { return impl_->unauthenticatedCount(); }

} // namespace display
