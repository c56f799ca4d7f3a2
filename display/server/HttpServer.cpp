// The listener and the connection budgets; the connections themselves are in
// HttpSession.cpp (HTTP), EventStream.cpp (the event stream) and
// SocketSession.cpp (the WebSocket).

#include "server/HttpServer.h"

#include "server/HttpSession.h"
#include "server/RequestRules.h"
#include "server/SocketSession.h"

namespace display {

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
    // Whatever else waits in the kernel's queue is taken at once, without a
    // turn of the reactor each: a client behind a crowd is not kept waiting
    // for the crowd to be let in one by one.
    std::vector<tcp::socket> arrived;
    arrived.push_back(std::move(socket));
    acceptor_->non_blocking(true, ec);
    while (!ec && arrived.size() < kAcceptBatch) {
        tcp::socket next(net::make_strand(ioc_));
        acceptor_->accept(next, ec);
        if (!ec) arrived.push_back(std::move(next));
    }
    takeIn(std::move(arrived));
    doAccept();
}

void HttpServer::Impl::takeIn(std::vector<tcp::socket> arrived) {
    // Those whose whole request header is already here go first: they are
    // about to ask something, and none of them is closed to make room.
    std::vector<bool> ready(arrived.size());
    size_t silent = 0;
    for (size_t i = 0; i < arrived.size(); ++i) {
        ready[i] = wholeHeaderWaiting(arrived[i]);
        if (!ready[i]) ++silent;
    }
    for (size_t i = 0; i < arrived.size(); ++i)
        if (ready[i]) takeIn(std::move(arrived[i]), true);
    // Of the rest, each newcomer past the budget would close the oldest
    // connection without the token: the newest take the slots, and the oldest
    // of this turn are closed without any work spent on them. Like any
    // connection closed to make room, each is looked at once more first (the
    // newest were set up meanwhile): one whose request has come is kept.
    size_t surplus = silent > config_.maxUnauthenticatedConnections ? silent - config_.maxUnauthenticatedConnections : 0;
    std::vector<size_t> oldest;
    for (size_t i = 0; i < arrived.size(); ++i) {
        if (ready[i]) continue;
        if (surplus > 0) {
            --surplus;
            oldest.push_back(i);
            continue;
        }
        takeIn(std::move(arrived[i]), false);
    }
    for (size_t i : oldest) {
        if (wholeHeaderWaiting(arrived[i])) {
            takeIn(std::move(arrived[i]), true);
            continue;
        }
        beast::error_code ignored;
        arrived[i].shutdown(tcp::socket::shutdown_both, ignored);
        arrived[i].close(ignored);
    }
}

void HttpServer::Impl::takeIn(tcp::socket socket, bool headerArrived) {
    beast::error_code ignored;
    // Without it a keep-alive answer waits for the delayed acknowledgement.
    socket.set_option(tcp::no_delay(true), ignored);
    auto session = std::make_shared<Session>(*this, std::move(socket));
    // Before the next one is taken in and perhaps closes the oldest: a client
    // whose whole request is already here is not the one to close.
    session->noteHeaderArrived(headerArrived);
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
