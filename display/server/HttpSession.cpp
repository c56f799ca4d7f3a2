/*
 * Answers the requests of one HTTP connection: the header picks the route, and the route decides
 * whether a file is read, the application is asked, or the connection becomes an event stream or a
 * WebSocket. Checks, token and route are settled in onHead before a body is read, and the choice
 * is left in route_ and consoleSince_ for onRequest. Calls into the application run on the service
 * pool, and their results come back to the connection's strand before the session answers. An
 * event stream's slot is given back as its socket closes.
 */
#include "server/HttpSession.h"

#include "json/ErrorBody.h"
#include "http/RequestRules.h"
#include "server/SocketSession.h"

namespace display {

namespace rules = webserver::rules;

// Made for each run from its settings: the page's own files, and images
// from the map tiles' origin when the settings name one, and nothing else
// (no https: at large, no inline style). The page connects only to its own
// process (the socket, the API); the backend is the process's to reach.
std::string policyWithImages(const std::vector<std::string>& imageOrigins) {
    std::string images = "'self' data: blob:";
    // Each entry must be one bare origin: spaces separate the sources of a directive, and a
    // semicolon would end img-src and begin another. With no entries the page keeps to its own,
    // data: and blob: images.
    for (const auto& origin : imageOrigins) images += " " + origin;
    return "default-src 'self'; script-src 'self'; style-src 'self'; img-src " + images +
           "; connect-src 'self'; font-src 'self' data:; "
           "object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
}

std::optional<uint64_t> consoleSince(std::string_view target) {
    const auto mark = target.find('?');
    const std::string_view query = mark == std::string_view::npos ? std::string_view() : target.substr(mark + 1);
    const auto value = rules::queryParameter(query, "since");
    if (!value) return 0;
    // Only plain digits: "+1", "1e3" or "-1" would each mean something else to someone.
    if (!rules::isDecimal(*value) || value->size() > 19) return std::nullopt;
    // Nineteen digits make at most 9999999999999999999, below the 18446744073709551615 a uint64_t
    // can hold, so stoull cannot overflow. A target ending in "?since=12" gives 12.
    return std::stoull(std::string(*value));
}

std::optional<std::string> readWholeFile(const std::filesystem::path& file) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    std::ifstream in(file, std::ios::binary);
    // On failure file_size returns the largest value of its type, so ec has to be checked before
    // that number sizes the string.
    if (ec || !in) return std::nullopt;
    std::string data(size, '\0');
    // The size was taken before the read: a file that has shrunk since then fails here, and one
    // that has grown is cut at the old size. An empty file gives an empty string, which is still a
    // file to serve.
    if (!in.read(data.data(), static_cast<std::streamsize>(size))) return std::nullopt;
    return data;
}

// ---- Session -------------------------------------------------------------

void Session::decorate(Response& res) {
    // The core's own refusals of a request too malformed to have a path count as the page's.
    const bool api = path().starts_with("/api/");
    // Under no-store a cache keeps no copy of an answer; under no-cache the browser may keep a
    // file but must ask again before using it.
    res.set(http::field::cache_control, api ? "no-store" : "no-cache");
}

void Session::onHead() {
    auto& req = request();
    const unsigned version = req.version();
    const bool api = path().starts_with("/api/");
    if (auto rejection = server_.checkRoute(req, path(), api))
        return answerBeforeBody(makeErrorAnswer(rejection->status, rejection->message, version, false));
    // An /api/ request that passed the checks showed the token.
    if (api && !authenticate()) return;
    const std::string& path = this->path();
    if (path == "/") route_ = Route::Page;
    else if (path.starts_with("/static/")) route_ = Route::Static;
    else if (path.starts_with("/assets/")) route_ = Route::Asset;
    else if (path == "/api/events") route_ = Route::ApiEvents;
    else if (path == "/api/screen") route_ = Route::ApiScreen;
    else if (path == "/api/console") {
        route_ = Route::ApiConsole;
        // Read from the target because the path compared above carries no query. A bad number is
        // refused here, before any body is read or the application is asked.
        const auto since = consoleSince(text(req.target()));
        if (!since)
            return answerBeforeBody(makeErrorAnswer(http::status::bad_request,
                                              "since must be a number of console lines (digits only)", version, false));
        consoleSince_ = *since;
    }
    else if (path == "/api/stream") route_ = Route::ApiStream;
    else if (path == "/api/socket") route_ = Route::ApiSocket;
    else return respond(makeErrorAnswer(http::status::not_found, "not found", version, false), After::DrainAndClose);

    if (!hasBody()) return onRequest();
    readBody(server_.config().maxBodyBytes);
}

void Session::onRequest() {
    if (server_.stopping()) return closeSocket();
    auto& req = request();
    const unsigned version = req.version();
    const bool keepAlive = req.keep_alive();
    const std::string_view path = this->path();
    switch (route_) {
    case Route::Page:
        ++server_.pagesServed;
        return serveFile(server_.resolveStatic("index.html"), version, keepAlive);
    case Route::Static:
        return serveFile(server_.resolveStatic(path.substr(std::string_view("/static/").size())), version, keepAlive);
    case Route::Asset:
        return serveFile(server_.resolveAsset(path.substr(std::string_view("/assets/").size())), version, keepAlive);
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

// No file and an unreadable file get the same 404. A missing file does not end the connection: the
// next request may follow when the client asked for keep-alive.
void Session::serveFile(const std::optional<std::filesystem::path>& file, unsigned version, bool keepAlive) {
    const After after = keepAlive ? After::NextRequest : After::Close;
    std::optional<std::string> data;
    if (file) data = readWholeFile(*file);
    if (!data) return respond(makeErrorAnswer(http::status::not_found, "not found", version, keepAlive), after);
    respond(makeAnswer(http::status::ok, std::move(*data), rules::contentTypeFor(file->extension().string()), version,
                         keepAlive),
            after);
}

void Session::callService(Route route, unsigned version, bool keepAlive) {
    // The body and consoleSince_ are taken out on the strand, so the pool thread works on its own
    // copies and leaves the request alone. The captured self keeps the session alive until the
    // answer is back.
    std::string body = std::move(request().body());
    net::post(server_.servicePool(), [self = sharedAs<Session>(), route, version, keepAlive, since = consoleSince_,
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
                // An empty snapshot means the application is stopping, so it becomes a 503 with a
                // JSON error instead of an empty 200.
                if (answer.empty()) {
                    status = http::status::service_unavailable;
                    answer = json::errorBody("the application is stopping");
                }
            } else {
                answer = service.console(since);
            }
        } catch (const std::exception&) {
            // The client gets a fixed message and not the exception's text. The answer, set inside
            // the try, is replaced whole.
            status = http::status::internal_server_error;
            answer = json::errorBody("the application could not answer");
        }
        // The session may be used only on its strand, so the answer is posted there. The
        // connection can close while the application works, hence the check before responding.
        net::post(self->stream().get_executor(), [self, status, version, keepAlive, answer = std::move(answer)]() mutable {
            if (self->closed()) return;
            self->respond(makeAnswer(status, std::move(answer), "application/json", version, keepAlive),
                          keepAlive ? After::NextRequest : After::Close);
        });
    });
}

void Session::upgrade(unsigned version) {
    if (!websocket::is_upgrade(request())) {
        // A 426 answer has to name the protocol wanted in its Upgrade header.
        Response res = makeErrorAnswer(http::status::upgrade_required, "expected a WebSocket upgrade", version, false);
        res.set(http::field::upgrade, "websocket");
        return respond(std::move(res), After::Close);
    }
    awaitStreamSlot(version, &Session::openSocket, 5);
}

void Session::openSocket(unsigned, StreamSlot slot) {
    // The socket moves on; this session ends without closing it. Bytes a client
    // sent before the handshake's answer are dropped: it must not send any.
    auto socket = std::make_shared<SocketSession>(server_, handOver(), std::move(slot));
    // The request goes along because the handshake and the "changes=1" query are read from it. A
    // socket the server does not adopt is never started.
    if (server_.adopt(socket)) socket->start(takeRequest());
}

void Session::onClosing() {
    // Set before the waiters are woken, so that a stream thread that wakes finds its reader gone.
    peerGone_ = true;
    if (slotTimer_) slotTimer_->cancel();
    // Its stream slot is free for the next client at once, and the stream's thread stops waiting.
    if (streamSlot_) {
        // Releasing also empties the slot, so its destructor does not lower the count a second
        // time. Without the wake that follows, the thread could sleep out its poll slice of up to
        // 250 ms.
        streamSlot_.release();
        server_.service().wakeWaiters();
    }
}

} // namespace display
