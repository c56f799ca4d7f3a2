// The listener, the connection budgets and the Host and Origin rules; the
// connections themselves are in Session.cpp.

#include "http/Core.h"

#include "http/RequestRules.h"
#include "http/Session.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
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

bool wholeHeaderWaiting(tcp::socket& socket, std::string* head) {
    std::array<char, 4096> peeked;
    beast::error_code ec;
    socket.non_blocking(true, ec);
    const size_t n = socket.receive(net::buffer(peeked), tcp::socket::message_peek, ec);
    const std::string_view bytes(peeked.data(), ec ? 0 : n);
    const auto end = bytes.find("\r\n\r\n");
    if (end == std::string_view::npos) return false;
    if (head) head->assign(bytes.substr(0, end + 2));
    return true;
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
#ifdef TCP_DEFER_ACCEPT
    if (options_.maxUnauthenticatedConnections != 0) {
        // A connection that has sent nothing stays in the kernel's queue, not
        // in the budget: a crowd of silent ones (or a browser's preconnects)
        // takes no slot, and a request arrives with its connection, whole.
        // One still silent when its header's time is up is handed over then,
        // to be closed by that deadline.
        const auto seconds = std::chrono::ceil<std::chrono::seconds>(options_.unauthenticatedHeaderTimeout).count();
        const int defer = static_cast<int>(std::max<decltype(seconds)>(1, seconds));
        ::setsockopt(acceptor_->native_handle(), IPPROTO_TCP, TCP_DEFER_ACCEPT, &defer, sizeof defer);
    }
#endif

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
    credentialedWork_.emplace(net::make_work_guard(credentialedIoc_));
    credentialedThread_ = std::thread([this] { credentialedIoc_.run(); });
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
    credentialedWork_.reset();
    credentialedThread_.join();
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
    // for the crowd to be let in one by one. Near the descriptor limit the
    // queue is still emptied, each connection closed at once unless it shows
    // the credentials: a crowd cannot hold a client with them back in the
    // queue, nor fill it with connections nobody will serve.
    std::vector<tcp::socket> arrived;
    if (!refusedNearTheLimit(socket)) arrived.push_back(std::move(socket));
    acceptor_->non_blocking(true, ec);
    for (size_t taken = 1; !ec && taken < kAcceptBatch; ++taken) {
        tcp::socket next(net::make_strand(ioc_));
        acceptor_->accept(next, ec);
        if (!ec && !refusedNearTheLimit(next)) arrived.push_back(std::move(next));
    }
    takeIn(std::move(arrived));
    doAccept();
}

size_t Core::descriptorsLeft(tcp::socket& socket) const {
    if (descriptorLimit_ == 0) return std::numeric_limits<size_t>::max();
    // Descriptors are handed out lowest first, so the newest one's number is
    // about how many are open.
    const auto fd = static_cast<size_t>(socket.native_handle());
    return fd >= descriptorLimit_ ? 0 : descriptorLimit_ - fd - 1;
}

bool Core::refusedNearTheLimit(tcp::socket& socket) {
    const size_t left = descriptorsLeft(socket);
    if (left >= options_.descriptorReserve) return false;
    // The reserve is what lets the connections already open finish (their
    // files, their sockets), and what a client with the credentials is let in
    // on, while half of it is left. Anyone else would take a descriptor they
    // need, or wait in the queue in front of such a client: closed at once.
    std::string head;
    if (left >= options_.descriptorReserve / 2 && wholeHeaderWaiting(socket, &head) && showsCredentials(head))
        return false;
    beast::error_code ignored;
    socket.close(ignored);
    return true;
}

void Core::takeIn(std::vector<tcp::socket> arrived) {
    const size_t budget = options_.maxUnauthenticatedConnections;
    if (budget == 0) {
        for (auto& socket : arrived) takeIn(std::move(socket), false);
        return;
    }
    // Those whose whole request header is already here go first: they are
    // about to ask something, and none of them is closed to make room. Of
    // them, those that show the credentials go before the rest, so that
    // their answer waits for no crowd of the same turn.
    enum class Kind { Silent, Whole, Credentialed };
    std::vector<Kind> kinds(arrived.size(), Kind::Silent);
    size_t silent = 0;
    std::string head;
    for (size_t i = 0; i < arrived.size(); ++i) {
        if (!wholeHeaderWaiting(arrived[i], &head)) {
            ++silent;
            continue;
        }
        kinds[i] = showsCredentials(head) ? Kind::Credentialed : Kind::Whole;
    }
    for (const Kind kind : {Kind::Credentialed, Kind::Whole})
        for (size_t i = 0; i < arrived.size(); ++i)
            if (kinds[i] == kind) takeIn(std::move(arrived[i]), true, kind == Kind::Credentialed);
    std::vector<bool> ready(arrived.size());
    for (size_t i = 0; i < arrived.size(); ++i) ready[i] = kinds[i] != Kind::Silent;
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

void Core::takeIn(tcp::socket socket, bool headerArrived, bool credentialed) {
    beast::error_code ignored;
    if (credentialed) {
        beast::error_code ec;
        const auto protocol = socket.local_endpoint(ec).protocol();
        tcp::socket moved(net::make_strand(credentialedIoc_));
        if (!ec) {
            const auto fd = socket.release(ec);
            if (!ec) {
                moved.assign(protocol, fd, ec);
                if (ec) ::close(fd);
            }
        }
        if (moved.is_open()) socket = std::move(moved);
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
    // Spared ones are answered and closed, each within its deadlines (a body
    // has the header's short one, and a method that carries none is refused
    // at once): what bounds them is time, and the descriptors, of which they
    // may hold all but the reserve. A smaller budget of their own would close
    // whole requests unanswered whenever a crowd of whole requests came at
    // once, a browser's among them.
    const bool room = descriptorLimit_ == 0 || spared_ + options_.descriptorReserve < descriptorLimit_;
    const bool kept = spoke && room;
    session.slot_ = kept ? Slot::Spared : Slot::None;
    if (kept) ++spared_;
    return kept;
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
    if (slot == Slot::Spared) --spared_;
    ++authenticated_;
    session.slot_ = Slot::Authenticated;
    return Authentication::Granted;
}

void Core::releaseSlot(Session& session) {
    std::lock_guard lock(slotMutex_);
    if (session.slot_ == Slot::Unauthenticated) unauthenticated_.erase(session.arrival_);
    else if (session.slot_ == Slot::Authenticated) --authenticated_;
    else if (session.slot_ == Slot::Spared) --spared_;
    session.slot_ = Slot::None;
}

size_t Core::unauthenticatedCount() {
    std::lock_guard lock(slotMutex_);
    return unauthenticated_.size();
}

size_t Core::sparedCount() {
    std::lock_guard lock(slotMutex_);
    return spared_;
}

bool Core::unauthenticatedBudgetFull() {
    std::lock_guard lock(slotMutex_);
    const size_t budget = options_.maxUnauthenticatedConnections;
    return budget != 0 && unauthenticated_.size() >= budget;
}

} // namespace webserver
