// The display's server on the core of common/http: its options, its routes'
// checks (the token, paths and methods) and its files; the connections
// themselves are in HttpSession.cpp (HTTP), EventStream.cpp (the event
// stream) and SocketSession.cpp (the WebSocket).

#include "server/HttpServer.h"

#include "http/RequestRules.h"
#include "server/HttpSession.h"
#include "server/SocketSession.h"

namespace display {

namespace rules = webserver::rules;

namespace {

// Runs while the base class is being built, before any member of Impl exists, so it can work only
// from the config it is handed.
webserver::ServerOptions optionsFor(const ServerConfig& config) {
    webserver::ServerOptions options;
    options.bindAddress = config.bindAddress;
    options.port = config.port;
    options.maxHeaderBytes = config.maxHeaderBytes;
    options.maxBodyBytes = config.maxBodyBytes;
    options.readTimeout = config.readTimeout;
    options.writeTimeout = config.writeTimeout;
    options.hostRule = webserver::HostRule::Loopback;
    options.originRule = webserver::OriginRule::OwnOrigin;
    // Never 0 here: the display always has a small budget for them.
    options.maxUnauthenticatedConnections = std::max<size_t>(1, config.maxUnauthenticatedConnections);
    options.unauthenticatedHeaderTimeout = config.unauthenticatedHeaderTimeout;
    // The configured maxConnections bounds only connections that count as authenticated; the
    // others draw on their own budget above, so the two limits add up.
    options.maxAuthenticatedConnections = config.maxConnections;
    options.ioThreads = kIoThreads;
    options.serviceThreads = kServiceThreads;
    // Cache-Control differs between the page's files and the API's answers (Session::decorate).
    options.commonHeaders = {
        {"X-Content-Type-Options", "nosniff"},
        {"Referrer-Policy", "no-referrer"},
        {"X-Frame-Options", "DENY"},
        {"Content-Security-Policy", policyWithImages(config.imageOrigins)},
    };
    return options;
}

} // namespace

// The order matters: the base is initialised first and reads config through optionsFor, and only
// then is config moved into config_.
HttpServer::Impl::Impl(ServerConfig config, DisplayService& service)
    : webserver::Core(optionsFor(config)), config_(std::move(config)), service_(service) {}

// Fills in the roots and mounts before the core starts, because request handling reads them
// without a lock. started_ is set only once the core has started, so a start that threw is not
// refused here when tried again.
uint16_t HttpServer::Impl::start() {
    // Before the roots change under a running server.
    if (started_) throw std::runtime_error("the display server was already started");
    if (config_.token.empty()) throw std::runtime_error("the display server needs a token");
    // An unset root, or one whose path cannot be resolved, becomes the empty path instead of
    // failing the start. weakly_canonical accepts a path whose last parts do not exist yet.
    auto canonicalRoot = [](const std::filesystem::path& root) {
        std::error_code fec;
        if (root.empty()) return std::filesystem::path();
        auto canon = std::filesystem::weakly_canonical(root, fec);
        return fec ? std::filesystem::path() : canon;
    };
    webRoot_ = canonicalRoot(config_.webRoot);
    assetsRoot_ = canonicalRoot(config_.assetsRoot);
    mounts_.clear();
    for (const auto& [prefix, root] : config_.staticMounts) mounts_.emplace_back(prefix, canonicalRoot(root));
    // Longest prefix first, because resolveStatic takes the first match: with mounts "app/" and
    // "app/img/", the file "app/img/a.png" must meet "app/img/" before "app/". Prefixes of equal
    // length keep their configured order.
    std::stable_sort(mounts_.begin(), mounts_.end(),
                     [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
    const uint16_t bound = webserver::Core::start();
    started_ = true;
    return bound;
}

// The token sits in the fragment, which a browser does not send with the request: the page loads
// without it, and its script has to present it on the API calls.
std::string HttpServer::Impl::pageURL() const {
    return "http://" + boundAddress() + ":" + std::to_string(port()) + "/#token=" + config_.token;
}

std::shared_ptr<webserver::Session> HttpServer::Impl::newSession(tcp::socket socket) {
    return std::make_shared<Session>(*this, std::move(socket));
}

// Takes the workers out under the lock but joins them outside it, so a startStream call is not
// held up until the slowest stream ends. No worker can slip in after the swap as long as
// stopping() is already true, since startStream checks that under the same lock.
void HttpServer::Impl::afterConnectionsClosed() {
    std::vector<std::unique_ptr<StreamWorker>> workers;
    {
        std::lock_guard lock(workerMutex_);
        workers.swap(workers_);
    }
    for (auto& worker : workers) worker->thread.join();
}

bool HttpServer::Impl::showsCredentials(std::string_view head) const {
    // Only an early look, to take such a connection in first: the request
    // is judged as any other once its session has read it.
    const auto lineEnd = head.find("\r\n");
    const std::string_view requestLine = head.substr(0, lineEnd);
    const auto targetStart = requestLine.find(' ');
    const auto targetEnd = requestLine.rfind(' ');
    // The target lies between the first and last space of the request line. With a single space
    // both positions are equal, and the line is passed over.
    if (targetStart != std::string_view::npos && targetEnd > targetStart) {
        const std::string_view target = requestLine.substr(targetStart + 1, targetEnd - targetStart - 1);
        const auto query = target.find('?');
        if (query != std::string_view::npos && rules::queryTokenMatches(target.substr(query + 1), config_.token))
            return true;
    }
    // Here `at` is the line break before the header to look at. A last line without a break is
    // read to the end of the head, and the first Authorization header decides alone.
    for (size_t at = lineEnd; at != std::string_view::npos && at + 2 < head.size();) {
        const size_t start = at + 2;
        at = head.find("\r\n", start);
        const std::string_view line = head.substr(start, at == std::string_view::npos ? head.npos : at - start);
        const auto colon = line.find(':');
        if (colon != std::string_view::npos && rules::equalsIgnoreCase(line.substr(0, colon), "authorization"))
            return rules::bearerTokenMatches(rules::trim(line.substr(colon + 1)), config_.token);
    }
    return false;
}

// Answers nothing when the request may go on. For the API the token is judged before path and
// method, so without it even an unknown endpoint gives 401; with it, POST /api/screen gives 405.
std::optional<Rejection> HttpServer::Impl::checkRoute(const http::request<http::string_body>& req,
                                                      const std::string& path, bool api) const {
    const http::verb method = req.method();
    if (!api) {
        // These paths need no token, since the page must load before its script can present one.
        if (path != "/" && !path.starts_with("/static/") && !path.starts_with("/assets/"))
            return Rejection{http::status::not_found, "not found"};
        if (method != http::verb::get) return Rejection{http::status::method_not_allowed, "method not allowed"};
        return std::nullopt;
    }

    const std::string_view target = text(req.target());
    const auto query = target.find('?');
    const auto auth = req.find(http::field::authorization);
    // Either form is enough. A browser's EventSource and WebSocket cannot set an Authorization
    // header, so they need the query form.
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

// Prefixes are compared after decoding, so an escaped spelling reaches the same mount. With "app/"
// mounted, "app/x.js" is looked up as "x.js" under that root, and a miss there does not fall back
// to webRoot_.
std::optional<std::filesystem::path> HttpServer::Impl::resolveStatic(std::string_view rawRest) const {
    const auto rest = rules::decodePathPart(rawRest);
    if (!rest) return std::nullopt;
    for (const auto& [prefix, root] : mounts_)
        if (rest->starts_with(prefix)) return rules::resolveUnder(root, std::string_view(*rest).substr(prefix.size()));
    return rules::resolveUnder(webRoot_, *rest);
}

// The name comes without its extension: "logo" tries logo.svg, then logo.png. The slash check
// follows decoding, so an escaped slash is refused too.
std::optional<std::filesystem::path> HttpServer::Impl::resolveAsset(std::string_view rawName) const {
    const auto name = rules::decodePathPart(rawName);
    if (!name || name->find('/') != std::string::npos) return std::nullopt;
    for (const char* extension : {".svg", ".png"})
        if (auto file = rules::resolveUnder(assetsRoot_, *name + extension)) return file;
    return std::nullopt;
}

// ---- HttpServer ----------------------------------------------------------

HttpServer::HttpServer(ServerConfig config, DisplayService& service)
    : impl_(std::make_unique<Impl>(std::move(config), service)) {}
// Defaulted here rather than in the class, because destroying the unique_ptr needs the complete
// Impl.
HttpServer::~HttpServer() = default;
uint16_t HttpServer::start() { return impl_->start(); }
void HttpServer::stop() { impl_->stop(); }
std::string HttpServer::pageURL() const { return impl_->pageURL(); }
size_t HttpServer::openConnections() const { return impl_->connections.load(); }
// Counts the slots taken through acquireStreamSlot, not the threads, which may still be ending
// after their stream has closed.
size_t HttpServer::openEventStreams() const { return impl_->streams.load(); }
size_t HttpServer::openUnauthenticatedConnections() const { return impl_->unauthenticatedCount(); }
size_t HttpServer::pagesServed() const { return impl_->pagesServed.load(); }

} // namespace display
