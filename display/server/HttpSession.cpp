/*
 * Runs one HTTP connection as a chain of asynchronous steps: read a header, check its framing and
 * rights, read a body if one follows, build the answer and write it. The end of each write decides
 * what comes next: another header, a close, or a drain and a close. Every handler holds a
 * shared_ptr to the session, which keeps it alive while an operation is pending, and closed_ turns
 * late handlers into no-ops. Calls into the application run on the server's service pool and post
 * their answer back to the connection's executor. WebSocket upgrades leave the chain by handing
 * the socket to another session type.
 */
#include "server/HttpSession.h"

#include "ErrorBody.h"
#include "server/RequestRules.h"
#include "server/SocketSession.h"

namespace display {

// Images from the page itself, https, and the origins the settings add (the
// map tiles' http origin on loopback).
std::string policyWithImages(const std::vector<std::string>& imageOrigins) {
    std::string images = "'self' data: blob: https:";
    for (const auto& origin : imageOrigins) images += " " + origin;
    return "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src " + images +
           "; connect-src 'self' https:; font-src 'self' data:; "
           "object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
}

// Answers from /api/ may not be stored by the browser at all; the page's files may be, but have to
// be checked with the server before each reuse.
void addCommonHeaders(Response& res, bool api) {
    res.set("X-Content-Type-Options", "nosniff");
    res.set(http::field::cache_control, api ? "no-store" : "no-cache");
    res.set("Referrer-Policy", "no-referrer");
    res.set("X-Frame-Options", "DENY");
}

// Version 10 is answered as HTTP/1.0 and any other as 1.1. The order matters: keep_alive() writes
// the Connection header according to the version already set, and prepare_payload() derives
// Content-Length from the body already moved in.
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
    Response res = makeResponse(status, errorBody(message), "application/json", api, version, keepAlive);
    // HTTP requires a 401 to name the scheme the client should use.
    if (status == http::status::unauthorized) res.set(http::field::www_authenticate, "Bearer");
    return res;
}

// Peeking leaves the bytes in the kernel's queue, so the later real read still gets them. The
// socket is made non-blocking first: with nothing there, receive() fails at once and the answer is
// false. It is also false when the blank line ending the header lies beyond the first 4096 bytes.
bool wholeHeaderWaiting(tcp::socket& socket) {
    std::array<char, 4096> peeked;
    beast::error_code ec;
    socket.non_blocking(true, ec);
    const size_t n = socket.receive(net::buffer(peeked), tcp::socket::message_peek, ec);
    return !ec && std::string_view(peeked.data(), n).find("\r\n\r\n") != std::string_view::npos;
}

std::optional<std::string> readWholeFile(const std::filesystem::path& file) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    std::ifstream in(file, std::ios::binary);
    // The size is tested before it is used, since a failed file_size() returns the largest
    // possible value. An empty file gives an empty string, not nullopt; one that shrinks before
    // the read gives nullopt.
    if (ec || !in) return std::nullopt;
    std::string data(size, '\0');
    if (!in.read(data.data(), static_cast<std::streamsize>(size))) return std::nullopt;
    return data;
}

// ---- Session -------------------------------------------------------------

void Session::readHeader() {
    if (closed_) return;
    if (server_.stopping()) return closeSocket();
    // Each request needs a fresh parser with its limits set before the first read. buffer_ is
    // kept, because it may already hold the start of the next request.
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(server_.config().maxHeaderBytes));
    parser_->body_limit(server_.config().maxBodyBytes);
    // A connection that has not shown the token gets a short while to send each header.
    const auto& config = server_.config();
    // With the default settings that is 5000 ms with the token and min(5000, 2000) = 2000 ms
    // without. The same deadline ends a kept-alive connection on which no further request comes.
    stream_.expires_after(slot_ == Slot::Authenticated ? config.readTimeout
                                                       : std::min(config.readTimeout, config.unauthenticatedHeaderTimeout));
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](beast::error_code ec, size_t) { self->onHeader(ec); });
}

void Session::evictUnlessItSpoke() {
    if (closed_) return;
    // A complete header can be in three places, looked at in turn: already parsed, in buffer_, or
    // still in the kernel. The parser is replaced only when the next header is awaited, so a
    // session still working on an answer counts as having spoken.
    bool spoke = parser_ && parser_->is_header_done();
    auto whole = [](std::string_view bytes) { return bytes.find("\r\n\r\n") != std::string_view::npos; };
    if (!spoke) {
        const auto held = buffer_.data();
        spoke = whole(std::string_view(static_cast<const char*>(held.data()), held.size()));
    }
    if (!spoke) spoke = wholeHeaderWaiting(stream_.socket());
    // spare() also returns true when the slot is no longer Evicting, for instance because the
    // session showed its token meanwhile, so such a session stays open even if spoke is false.
    if (!server_.spare(*this, spoke)) closeSocket();
}

void Session::onHeader(beast::error_code ec) {
    // The mark only shields a request that waits to be read; from here on the parser shows that
    // the header has come.
    headerArrived_ = false;
    if (ec) return onReadError(ec);
    auto& req = parser_->get();
    const unsigned version = req.version();
    // Decides how a refusal ends. Body bytes left unread would be taken for the next request, so
    // an early answer keeps the connection only when there is no body.
    const bool hasBody = !parser_->is_done();

    // Framing the parser lets through but a proxy in front might read differently:
    // refuse it rather than guess where the next request starts.
    const auto te = req.find(http::field::transfer_encoding);
    const auto length = req.find(http::field::content_length);
    // A Transfer-Encoding such as "gzip, chunked" is refused, as only a lone "chunked" passes.
    // Repeated Host and Origin count too, because checkHeaders() looks at just the first of each.
    const bool badFraming =
        (length != req.end() && !rules::isDecimal(text(length->value()))) ||
        req.count(http::field::content_length) > 1 || req.count(http::field::transfer_encoding) > 1 ||
        (te != req.end() && !rules::equalsIgnoreCase(rules::trim(text(te->value())), "chunked")) ||
        req.count(http::field::host) > 1 || req.count(http::field::origin) > 1;
    const std::string_view target = text(req.target());
    if (badFraming || target.empty() || target.front() != '/')
        return respond(makeError(http::status::bad_request, "malformed request", false, version, false),
                       After::DrainAndClose);

    // For "/api/console?since=5" this is "/api/console"; without a query, find() gives npos and
    // the whole target is taken. It is a copy because target points into the parser's message.
    path_ = std::string(target.substr(0, target.find('?')));
    const bool api = path_.starts_with("/api/");
    if (auto rejection = server_.checkHeaders(req, path_, api)) {
        const bool keepAlive = !hasBody && req.keep_alive();
        return respond(makeError(rejection->status, rejection->message, api, version, keepAlive),
                       hasBody ? After::DrainAndClose : keepAlive ? After::NextRequest : After::Close);
    }
    // An /api/ request that passed the checks showed the token.
    if (api) {
        // Repeated on every request, but a session already authenticated is granted at once
        // without being counted again. Evicted means the slot is gone and the connection is closed
        // unanswered. Full leaves the session in the slot it had until the 503 is written and the
        // socket closed.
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
        // Checked before any body is read, so a bad value is refused without waiting for one.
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
    // Such a client holds its body back until told to go on. The checks above come first, so a
    // refused request is never invited to send it.
    if (expect != req.end() && rules::equalsIgnoreCase(rules::trim(text(expect->value())), "100-continue")) {
        // Static, because async_write keeps only a pointer to these bytes and they must outlive
        // this call.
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
    // The body gets a deadline of its own, whatever time the header took. The read goes on with
    // the same parser, and so under the body limit set in readHeader().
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
    // Timeouts and socket errors belong to other categories and end here. end_of_stream and
    // partial_message are in the parser's category, but they too only mean that the client stopped
    // sending.
    if (closed_ || !parseError || ec == http::error::end_of_stream || ec == http::error::partial_message)
        return closeSocket();
    // The header never became complete, so its version can't be relied on and the answer uses 1.1.
    if (ec == http::error::header_limit || ec == http::error::buffer_overflow)
        return respond(makeError(http::status::request_header_fields_too_large, "request header too large", false,
                                 11, false),
                       After::DrainAndClose);
    if (ec == http::error::body_limit) {
        // The request line is parsed before the body limit can be hit, so the target is there to
        // read.
        const bool api = text(parser_->get().target()).starts_with("/api/");
        return respond(makeError(http::status::payload_too_large, "request body too large", api, 11, false),
                       After::DrainAndClose);
    }
    respond(makeError(http::status::bad_request, "malformed request", false, 11, false), After::DrainAndClose);
}

void Session::dispatch() {
    // The server may have begun to stop while the body was coming in.
    if (server_.stopping()) return closeSocket();
    auto& req = parser_->get();
    const unsigned version = req.version();
    const bool keepAlive = req.keep_alive();
    switch (route_) {
    case Route::Page:
        return serveFile(server_.resolveStatic("index.html"), version, keepAlive);
    case Route::Static:
        // Only the prefix is cut: "/static/a/b.css" passes on "a/b.css". Percent-decoding and the
        // choice of mount are left to resolveStatic().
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
    // A path that was refused, a missing file and an unreadable one all give the same 404. Any
    // request body has been read by now, so the connection can be kept.
    if (!data) return respond(makeError(http::status::not_found, "not found", false, version, keepAlive), after);
    respond(makeResponse(http::status::ok, std::move(*data), rules::contentTypeFor(file->extension().string()), false,
                         version, keepAlive),
            after);
}

void Session::callService(Route route, unsigned version, bool keepAlive) {
    // Everything the pool thread needs is taken out of the parser and the session beforehand. No
    // new header is read until respond() has written the answer, so a session has at most one such
    // call under way.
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
            // The exception's own text is not passed on to the client.
            status = http::status::internal_server_error;
            answer = errorBody("the application could not answer");
        }
        // The stream may only be used on its own executor, so the answer travels back there. If
        // the connection was closed while the service worked, the answer is dropped.
        net::post(self->stream_.get_executor(), [self, status, version, keepAlive, answer = std::move(answer)]() mutable {
            if (self->closed_) return;
            self->respond(makeResponse(status, std::move(answer), "application/json", true, version, keepAlive),
                          keepAlive ? After::NextRequest : After::Close);
        });
    });
}

void Session::upgrade(unsigned version) {
    // Checked before a stream slot is asked for, so a plain GET never takes one. A 426 has to name
    // the expected protocol in its Upgrade header.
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
    // closed_ is set before this, so a later closeSocket() can't touch the socket that was given
    // away. The connection's place in the budget is returned here; the stream slot moves on with
    // the socket.
    server_.releaseSlot(*this);
    auto socket = std::make_shared<SocketSession>(server_, stream_.release_socket(), std::move(slot));
    // adopt() refuses once the server is stopping, and the new session is then dropped without
    // being started. Otherwise it gets the upgrade request, which the handshake has to answer.
    if (server_.adopt(socket)) socket->start(parser_->release());
}

void Session::respond(Response res, After after) {
    if (closed_) return;
    // One that gave up its slot for a newer connection has this answer only.
    const Slot slot = slot_;
    // A Spared session is counted in neither budget, so letting it go on to another request would
    // hold a connection outside both limits.
    if (after == After::NextRequest && slot != Slot::Authenticated && slot != Slot::Unauthenticated) after = After::Close;
    res.set("Content-Security-Policy", server_.contentSecurityPolicy());
    // async_write only refers to the message, so it is kept in a member until the handler resets
    // it.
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
            // Closing a socket with unread input can make TCP send a reset, which may destroy the
            // answer before the client has read it. So only the sending side is ended here, and
            // what still arrives is read and thrown away.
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
    // The deadline was set once before the first read and is not renewed, so it bounds the whole
    // drain and a client trickling bytes can't prolong it. kDrainBytes bounds the amount as well.
    stream_.async_read_some(net::buffer(scratch_), [self = shared_from_this()](beast::error_code ec, size_t n) {
        self->drained_ += n;
        if (ec || self->drained_ >= kDrainBytes) return self->closeSocket();
        self->drain();
    });
}

void Session::closeSocket() {
    if (closed_) return;
    // Set first, so the handlers of operations cancelled below find the session closed and do
    // nothing more.
    closed_ = true;
    peerGone_ = true;
    if (slotTimer_) slotTimer_->cancel();
    // Both slots are free for the next client at once, and the stream's thread stops waiting.
    if (streamSlot_) {
        // The slot is given back before the waiters are woken, so a woken thread finds it already
        // free.
        streamSlot_.release();
        server_.service().wakeWaiters();
    }
    // Harmless if the slot was already given up: only Unauthenticated and Authenticated change a
    // count, and the slot is None afterwards.
    server_.releaseSlot(*this);
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
}

} // namespace display
