#include "http/Session.h"

#include "http/RequestRules.h"
#include "json/ErrorBody.h"

#include <algorithm>

namespace webserver {

using namespace std::chrono_literals;

bool methodCarriesNoBody(http::verb method) {
    switch (method) {
    case http::verb::get:
    case http::verb::head:
    case http::verb::delete_:
    case http::verb::trace:
    case http::verb::connect: return true;
    default: return false;
    }
}


Answer makeAnswer(http::status status, std::string body, std::string_view contentType, unsigned version,
                  bool keepAlive) {
    Answer res{status, version == 10 ? 10u : 11u};
    if (!contentType.empty()) res.set(http::field::content_type, bsv(contentType));
    res.body() = std::move(body);
    res.keep_alive(keepAlive);
    res.prepare_payload();
    return res;
}

Answer makeErrorAnswer(http::status status, std::string_view message, unsigned version, bool keepAlive) {
    Answer res = makeAnswer(status, json::errorBody(message), "application/json", version, keepAlive);
    if (status == http::status::unauthorized) res.set(http::field::www_authenticate, "Bearer");
    return res;
}

// ---- Session -------------------------------------------------------------

Session::Session(Core& core, tcp::socket socket)
    : core_(core),
      stream_(std::move(socket)),
      buffer_(core.options().maxHeaderBytes + core.options().maxBodyBytes + 16 * 1024) {
    ++core_.connections;
    beast::error_code ec;
    const auto peer = stream_.socket().remote_endpoint(ec);
    if (!ec) peerAddress_ = peer.address().to_string();
}

Session::~Session() {
    core_.releaseSlot(*this);
    --core_.connections;
}

void Session::start() {
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->readHeader(); });
}

void Session::closeFromServer() {
    net::post(stream_.get_executor(), [self = shared_from_this()] { self->closeSocket(); });
}

void Session::evict() {
    net::post(stream_.get_executor(), [self = shared_from_this()] { self->evictUnlessItSpoke(); });
}

std::string_view Session::query() const {
    if (!parser_) return {};
    const std::string_view target = text(parser_->get().target());
    const auto mark = target.find('?');
    return mark == std::string_view::npos ? std::string_view() : target.substr(mark + 1);
}

void Session::readHeader() {
    if (closed_) return;
    if (core_.stopping()) return closeSocket();
    const auto& options = core_.options();
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(options.maxHeaderBytes));
    parser_->body_limit(headerBodyLimit());
    path_.clear();
    corsOrigin_.clear();
    hasBody_ = false;
    stream_.expires_after(readDeadline());
    readingHeader_ = true;
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](beast::error_code ec, size_t) { self->onHeader(ec); });
}

std::chrono::milliseconds Session::readDeadline() const {
    // A connection that has not authenticated gets a short while to send each
    // header and each body, when such connections have a budget of their own.
    const auto& options = core_.options();
    const bool shortDeadline = slot_ != Core::Slot::Authenticated && options.maxUnauthenticatedConnections != 0;
    return shortDeadline ? std::min(options.readTimeout, options.unauthenticatedHeaderTimeout) : options.readTimeout;
}

void Session::evictUnlessItSpoke() {
    if (closed_) return;
    // One whose answer is out and which only drains what follows has had its turn.
    bool spoke = !draining_ && parser_ && parser_->is_header_done();
    auto whole = [](std::string_view bytes) { return bytes.find("\r\n\r\n") != std::string_view::npos; };
    if (!spoke && !draining_) {
        const auto held = buffer_.data();
        spoke = whole(std::string_view(static_cast<const char*>(held.data()), held.size()));
    }
    if (!spoke && !draining_) spoke = wholeHeaderWaiting(stream_.socket());
    if (!spoke && readingHeader_) {
        // Bytes the socket gave the read in progress are neither in the
        // buffer nor in the socket until that read's handler runs: the read
        // is cut short instead, and onHeader decides on what it got. A
        // request that was whole by then is answered.
        stream_.cancel();
        return;
    }
    if (!core_.spare(*this, spoke)) closeSocket();
}

void Session::onHeader(beast::error_code ec) {
    headerArrived_ = false;
    readingHeader_ = false;
    // Closed to make room while its header was being read: kept only when it came whole.
    if (slot_ == Core::Slot::Evicting && !core_.spare(*this, !ec)) return closeSocket();
    if (ec) return onReadError(ec);
    auto& req = parser_->get();
    const unsigned version = req.version();
    hasBody_ = !parser_->is_done();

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
        return respond(makeErrorAnswer(http::status::bad_request, "malformed request", version, false),
                       After::DrainAndClose);
    // A body that no route of such a method reads would be waited for with
    // a descriptor held: refused before anyone waits for it.
    if (hasBody_ && methodCarriesNoBody(req.method()))
        return respond(makeErrorAnswer(http::status::bad_request,
                                       std::string(text(req.method_string())) + " request with a body", version,
                                       false),
                       After::Close);
    path_ = std::string(target.substr(0, target.find('?')));

    const auto host = req.find(http::field::host);
    const std::string_view hostValue = host == req.end() ? std::string_view() : text(host->value());
    if (!core_.hostAllowed(hostValue)) {
        // Under HostRule::Any only a missing Host is wrong, and HTTP/1.1 calls that malformed.
        if (core_.options().hostRule == HostRule::Any)
            return respond(makeErrorAnswer(http::status::bad_request, "a request needs one Host", version, false),
                           After::DrainAndClose);
        return answerBeforeBody(makeErrorAnswer(http::status::forbidden, "wrong Host", version, false));
    }

    const auto origin = req.find(http::field::origin);
    bool allowed = false;
    if (origin != req.end()) {
        const std::string_view value = text(origin->value());
        switch (core_.judgeOrigin(value, hostValue)) {
        case Core::OriginVerdict::Foreign:
            if (preflight(false)) return;
            return answerBeforeBody(makeErrorAnswer(http::status::forbidden, "foreign Origin", version, false));
        case Core::OriginVerdict::Allowed:
            allowed = true;
            corsOrigin_ = std::string(value);
            break;
        case Core::OriginVerdict::Own: break;
        }
        if (preflight(allowed)) return;
    }
    onHead();
}

// A CORS preflight is the core's to answer: an allowed origin learns what it
// may send, any other is refused. False when the request is not one.
bool Session::preflight(bool allowed) {
    const auto& options = core_.options();
    auto& req = parser_->get();
    if (options.originRule != OriginRule::Cors || req.method() != http::verb::options ||
        req.find(http::field::access_control_request_method) == req.end())
        return false;
    if (!allowed) {
        answerBeforeBody(makeErrorAnswer(http::status::forbidden, "foreign Origin", req.version(), false));
        return true;
    }
    Answer res{http::status::no_content, req.version() == 10 ? 10u : 11u};
    res.set(http::field::access_control_allow_methods, options.corsMethods);
    res.set(http::field::access_control_allow_headers, options.corsHeaders);
    res.set(http::field::access_control_max_age, std::to_string(options.corsMaxAge.count()));
    res.prepare_payload();
    answerBeforeBody(std::move(res));
    return true;
}

void Session::answerBeforeBody(Answer answer) {
    const bool keepAlive = !hasBody_ && parser_->get().keep_alive();
    answer.keep_alive(keepAlive);
    respond(std::move(answer), hasBody_ ? After::DrainAndClose : keepAlive ? After::NextRequest : After::Close);
}

void Session::readBody(uint64_t limit) {
    auto& req = parser_->get();
    // The parser held the length to the header's limit only.
    if (const auto length = parser_->content_length(); length && *length > limit)
        return respond(makeErrorAnswer(http::status::payload_too_large, "request body too large", req.version(), false),
                       After::DrainAndClose);
    parser_->body_limit(limit);
    auto read = [self = shared_from_this()] {
        self->stream_.expires_after(self->readDeadline());
        http::async_read(self->stream_, self->buffer_, *self->parser_,
                         [self](beast::error_code ec, size_t) { self->onBody(ec); });
    };
    const auto expect = req.find(http::field::expect);
    if (expect != req.end() && rules::equalsIgnoreCase(rules::trim(text(expect->value())), "100-continue")) {
        static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        stream_.expires_after(core_.options().writeTimeout);
        net::async_write(stream_, net::buffer(kContinue.data(), kContinue.size()),
                         [self = shared_from_this(), read](beast::error_code wec, size_t) {
                             if (wec) return self->closeSocket();
                             read();
                         });
        return;
    }
    read();
}

void Session::onBody(beast::error_code ec) {
    if (ec) return onReadError(ec);
    onRequest();
}

void Session::onReadError(beast::error_code ec) {
    // The client went away, went silent, or we are closing: nobody to answer.
    const bool parseError = ec.category() == beast::error_code(http::error::bad_target).category();
    if (closed_ || !parseError || ec == http::error::end_of_stream || ec == http::error::partial_message)
        return closeSocket();
    if (ec == http::error::header_limit || ec == http::error::buffer_overflow)
        return respond(makeErrorAnswer(http::status::request_header_fields_too_large, "request header too large", 11,
                                       false),
                       After::DrainAndClose);
    if (ec == http::error::body_limit) {
        // Also from the header's Content-Length: the path is known then too.
        if (path_.empty() && parser_->is_header_done()) {
            const std::string_view target = text(parser_->get().target());
            path_ = std::string(target.substr(0, target.find('?')));
        }
        return respond(makeErrorAnswer(http::status::payload_too_large, "request body too large", 11, false),
                       After::DrainAndClose);
    }
    respond(makeErrorAnswer(http::status::bad_request, "malformed request", 11, false), After::DrainAndClose);
}

bool Session::authenticate() {
    switch (core_.authenticate(*this)) {
    case Core::Authentication::Granted: return true;
    case Core::Authentication::Evicted: closeSocket(); return false;
    case Core::Authentication::Full:
        respond(makeErrorAnswer(http::status::service_unavailable, "too many connections", parser_->get().version(),
                                false),
                hasBody_ ? After::DrainAndClose : After::Close);
        return false;
    }
    return false;
}

tcp::socket Session::handOver() {
    closed_ = true;
    core_.releaseSlot(*this);
    return stream_.release_socket();
}

void Session::respond(Answer answer, After after) {
    if (closed_) return;
    // One that gave up its slot for a newer connection has this answer only.
    const Core::Slot slot = slot_;
    if (after == After::NextRequest && slot != Core::Slot::Authenticated && slot != Core::Slot::Unauthenticated)
        after = After::Close;
    // While newcomers close the oldest of them, a connection kept idle after
    // its answer would soon be one of those closed, perhaps as its client
    // writes its next request there: the client's next request comes whole
    // on a new connection instead, which nothing closes to make room.
    if (after == After::NextRequest && slot == Core::Slot::Unauthenticated && core_.unauthenticatedBudgetFull())
        after = After::Close;
    if (after != After::NextRequest) answer.keep_alive(false);
    for (const auto& [name, value] : core_.options().commonHeaders)
        if (answer.find(bsv(name)) == answer.end()) answer.set(bsv(name), value);
    if (core_.options().originRule == OriginRule::Cors) {
        // Whether the answer names an origin depends on the request's Origin.
        const auto vary = answer.find(http::field::vary);
        if (vary == answer.end()) answer.set(http::field::vary, "Origin");
        else if (text(vary->value()).find("Origin") == std::string_view::npos)
            answer.set(http::field::vary, std::string(text(vary->value())) + ", Origin");
        if (!corsOrigin_.empty()) answer.set(http::field::access_control_allow_origin, corsOrigin_);
    }
    decorate(answer);
    answer_.emplace(std::move(answer));
    stream_.expires_after(core_.options().writeTimeout);
    http::async_write(stream_, *answer_, [self = shared_from_this(), after](beast::error_code ec, size_t) {
        self->answer_.reset();
        if (ec) return self->closeSocket();
        switch (after) {
        case After::NextRequest: return self->readHeader();
        case After::Close: return self->closeSocket();
        case After::DrainAndClose: {
            self->draining_ = true;
            beast::error_code ignored;
            self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
            self->drained_ = 0;
            self->stream_.expires_after(std::min<std::chrono::milliseconds>(self->core_.options().readTimeout,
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
    onClosing();
    core_.releaseSlot(*this);
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
}

} // namespace webserver
