// The listener, the connection budgets and the Host and Origin rules; the
// connections themselves are in Session.cpp.

#include "http/Core.h"

#include "http/RequestRules.h"
#include "http/Session.h"

#include <sys/resource.h>

#include <algorithm>
#include <stdexcept>

namespace webserver {

using namespace std::chrono_literals;

namespace {

// At most this many connections are taken from the kernel's queue in one turn.
constexpr size_t kAcceptBatch = 1024;

// "host[:port]" of a URL-like "scheme://host[:port]", without the scheme's
// default port, so "https://a.example" and a Host of "a.example:443" meet.
std::string withoutDefaultPort(std::string_view authority, std::string_view scheme) {
    const std::string_view defaultPort = scheme == "https" ? ":443" : scheme == "http" ? ":80" : "";
    if (!defaultPort.empty() && authority.ends_with(defaultPort)) authority.remove_suffix(defaultPort.size());
    return std::string(authority);
}

} // namespace

bool wholeHeaderWaiting(tcp::socket& socket) {
    std::array<char, 4096> peeked;
    beast::error_code ec;
    socket.non_blocking(true, ec);
    const size_t n = socket.receive(net::buffer(peeked), tcp::socket::message_peek, ec);
    return !ec && std::string_view(peeked.data(), n).find("\r\n\r\n") != std::string_view::npos;
}

Core::Core(ServerOptions options) : options_(std::move(options)), ioc_(static_cast<int>(std::max<size_t>(1, options_.ioThreads))) {}

Core::~Core() { stop(); }

uint16_t Core::start() {
    std::lock_guard lock(mutex_);
    if (started_) throw std::runtime_error("the server was already started");

    beast::error_code ec;
    const auto address = net::ip::make_address(options_.bindAddress, ec);
    if (ec) throw std::runtime_error("bind address '" + options_.bindAddress + "' is not a literal IP address");
    const std::string where = (address.is_v6() ? "[" + address.to_string() + "]" : address.to_string()) + ":" +
                              std::to_string(options_.port);
    const tcp::endpoint endpoint(address, options_.port);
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
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        descriptorLimit_ = static_cast<size_t>(limit.rlim_cur);

    acceptRetry_.emplace(acceptor_->get_executor());
    servicePool_.emplace(std::max<size_t>(1, options_.serviceThreads));
    work_.emplace(net::make_work_guard(ioc_));
    started_ = true;
    net::post(acceptor_->get_executor(), [this] { doAccept(); });
    for (size_t i = 0; i < std::max<size_t>(1, options_.ioThreads); ++i) ioThreads_.emplace_back([this] { ioc_.run(); });
    return port_;
}

void Core::stop() {
    std::vector<std::shared_ptr<Connection>> open;
    {
        std::lock_guard lock(mutex_);
        if (!started_ || stopping_) return;
        stopping_ = true;
        for (auto& weak : connections_)
            if (auto connection = weak.lock()) open.push_back(std::move(connection));
        connections_.clear();
    }
    net::post(acceptor_->get_executor(), [this] {
        beast::error_code ignored;
        acceptor_->close(ignored);
        acceptRetry_->cancel();
    });
    for (auto& connection : open) connection->closeFromServer();
    open.clear();

    // The I/O threads still run here, to complete the last writes.
    afterConnectionsClosed();
    servicePool_->join();
    work_.reset();
    for (auto& thread : ioThreads_) thread.join();
    ioThreads_.clear();
}

void Core::doAccept() {
    acceptor_->async_accept(net::make_strand(ioc_),
                            [this](beast::error_code ec, tcp::socket socket) { onAccept(ec, std::move(socket)); });
}

void Core::onAccept(beast::error_code ec, tcp::socket socket) {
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

bool Core::nearDescriptorLimit(tcp::socket& socket) const {
    // Descriptors are handed out lowest first, so the newest one's number is
    // about how many are open.
    const auto fd = static_cast<size_t>(socket.native_handle());
    return descriptorLimit_ != 0 && fd + options_.descriptorReserve >= descriptorLimit_;
}

void Core::takeIn(std::vector<tcp::socket> arrived) {
    const size_t budget = options_.maxUnauthenticatedConnections;
    if (budget == 0) {
        for (auto& socket : arrived) takeIn(std::move(socket), false);
        return;
    }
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
    size_t surplus = silent > budget ? silent - budget : 0;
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

void Core::takeIn(tcp::socket socket, bool headerArrived) {
    beast::error_code ignored;
    if (nearDescriptorLimit(socket)) {
        // Closed at once rather than left to wait: the descriptors left are
        // what lets the connections already open finish.
        socket.close(ignored);
        return;
    }
    // Without it a keep-alive answer waits for the delayed acknowledgement.
    socket.set_option(tcp::no_delay(true), ignored);
    auto session = newSession(std::move(socket));
    // Before the next one is taken in and perhaps closes the oldest: a client
    // whose whole request is already here is not the one to close.
    session->headerArrived_ = headerArrived;
    if (adopt(session)) {
        admit(session);
        session->start();
    }
}

bool Core::adopt(const std::shared_ptr<Connection>& connection) {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    // Pruned now and then rather than on every arrival: a busy server has many.
    if (connections_.size() >= 64 && (connections_.size() & (connections_.size() - 1)) == 0)
        std::erase_if(connections_, [](const auto& weak) { return weak.expired(); });
    connections_.push_back(connection);
    return true;
}

bool Core::hostAllowed(std::string_view host) const {
    if (options_.hostRule == HostRule::Any) return !rules::trim(host).empty();
    const std::string port = std::to_string(port_);
    return host == address_ + ":" + port || (loopback_ && rules::equalsIgnoreCase(host, "localhost:" + port));
}

Core::OriginVerdict Core::judgeOrigin(std::string_view origin, std::string_view host) const {
    if (options_.originRule == OriginRule::OwnOrigin) {
        const std::string port = std::to_string(port_);
        const bool own = origin == "http://" + address_ + ":" + port ||
                         (loopback_ && rules::equalsIgnoreCase(origin, "http://localhost:" + port));
        return own ? OriginVerdict::Own : OriginVerdict::Foreign;
    }
    for (const auto& allowed : options_.allowedOrigins)
        if (origin == allowed) return OriginVerdict::Allowed;
    const auto colon = origin.find("://");
    if (colon == std::string_view::npos) return OriginVerdict::Foreign;
    const std::string_view scheme = origin.substr(0, colon);
    const std::string_view authority = origin.substr(colon + 3);
    if (authority.empty() || authority.find('/') != std::string_view::npos) return OriginVerdict::Foreign;
    const bool own = rules::equalsIgnoreCase(withoutDefaultPort(authority, scheme),
                                             withoutDefaultPort(rules::trim(host), scheme));
    return own ? OriginVerdict::Own : OriginVerdict::Foreign;
}

void Core::admit(const std::shared_ptr<Session>& session) {
    std::shared_ptr<Session> oldest;
    {
        std::lock_guard lock(slotMutex_);
        const size_t budget = options_.maxUnauthenticatedConnections;
        if (budget != 0 && !unauthenticated_.empty() && unauthenticated_.size() >= budget) {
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
        unauthenticated_.emplace_hint(unauthenticated_.end(), session->arrival_, session);
    }
    if (oldest) oldest->evict();
}

bool Core::spare(Session& session, bool spoke) {
    std::lock_guard lock(slotMutex_);
    if (session.slot_ != Slot::Evicting) return true;
    session.slot_ = spoke ? Slot::Spared : Slot::None;
    return spoke;
}

Core::Authentication Core::authenticate(Session& session) {
    std::lock_guard lock(slotMutex_);
    const Slot slot = session.slot_;
    switch (slot) {
    case Slot::Authenticated: return Authentication::Granted;
    case Slot::None: return Authentication::Evicted;
    case Slot::Unauthenticated:
    case Slot::Evicting:
    case Slot::Spared: break;
    }
    if (authenticated_ >= options_.maxAuthenticatedConnections) return Authentication::Full;
    if (slot == Slot::Unauthenticated) unauthenticated_.erase(session.arrival_);
    ++authenticated_;
    session.slot_ = Slot::Authenticated;
    return Authentication::Granted;
}

void Core::releaseSlot(Session& session) {
    std::lock_guard lock(slotMutex_);
    if (session.slot_ == Slot::Unauthenticated) unauthenticated_.erase(session.arrival_);
    else if (session.slot_ == Slot::Authenticated) --authenticated_;
    session.slot_ = Slot::None;
}

size_t Core::unauthenticatedCount() {
    std::lock_guard lock(slotMutex_);
    return unauthenticated_.size();
}

} // namespace webserver
