// The core with sessions that hand each request to a Service: the header to
// checkHead and bodyLimit on the I/O thread, the whole request to handle on a
// service thread, and the reply back to the connection's strand.

#include "http/Server.h"

#include "http/Session.h"
#include "json/ErrorBody.h"

#include <cctype>
#include <condition_variable>
#include <iostream>
#include <limits>
#include <mutex>

namespace webserver {

namespace {

Answer toAnswer(Response response, unsigned version, bool keepAlive) {
    int status = response.status;
    if (status < 100 || status > 999) status = 500;
    // These carry no body, and say nothing of one.
    const bool bodiless = status < 200 || status == 204 || status == 304;
    if (bodiless) response.body.clear();
    Answer res{static_cast<http::status>(status), version == 10 ? 10u : 11u};
    if (!bodiless && !response.contentType.empty()) res.set(http::field::content_type, response.contentType);
    for (auto& [name, value] : response.headers) res.insert(bsv(name), value);
    res.body() = std::move(response.body);
    res.keep_alive(keepAlive);
    res.prepare_payload();
    return res;
}

Response failure() {
    Response res;
    res.status = 500;
    res.body = json::errorBody("the service could not answer");
    return res;
}

// Replies not yet given: stop() waits for them, so none comes to a server
// that is gone. A reply is given once it has been called and has handed its
// answer to the connection, or when every copy of it is dropped uncalled.
class PendingReplies {
public:
    class Reply {
    public:
        explicit Reply(PendingReplies& owner) : owner_(owner) {
            std::lock_guard lock(owner_.mutex_);
            ++owner_.count_;
        }
        ~Reply() {
            if (!replied_) release();
        }
        Reply(const Reply&) = delete;
        Reply& operator=(const Reply&) = delete;
        // True the first time only; the caller releases once it has handed the answer on.
        bool claim() { return !replied_.exchange(true); }
        void release() {
            std::lock_guard lock(owner_.mutex_);
            if (--owner_.count_ == 0) owner_.none_.notify_all();
        }

    private:
        PendingReplies& owner_;
        std::atomic<bool> replied_{false};
    };

    void waitForNone() {
        std::unique_lock lock(mutex_);
        none_.wait(lock, [this] { return count_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable none_;
    size_t count_ = 0;
};

} // namespace

class ServiceSession final : public Session {
public:
    ServiceSession(Core& core, tcp::socket socket, Service& service, PendingReplies& pending)
        : Session(core, std::move(socket)), service_(service), pending_(pending) {}

private:
    // Each request says its own limit (bodyLimit), checked once its header is read.
    uint64_t headerBodyLimit() const override { return std::numeric_limits<uint64_t>::max(); }

    void onHead() override {
        auto& req = request();
        request_ = Request{};
        request_.method = std::string(text(req.method_string()));
        request_.target = std::string(text(req.target()));
        request_.path = path();
        request_.query = std::string(query());
        request_.headers.reserve(16);
        for (const auto& field : req) {
            std::string name(text(field.name_string()));
            for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            request_.headers.emplace_back(std::move(name), std::string(text(field.value())));
        }
        request_.peerAddress = peerAddress();

        std::optional<Response> early;
        size_t limit = core().options().maxBodyBytes;
        try {
            early = service_.checkHead(request_);
            if (!early) {
                const size_t wanted = service_.bodyLimit(request_);
                if (wanted != Service::kOptionsBodyLimit) limit = wanted;
            }
        } catch (const std::exception& e) {
            std::cerr << "webserver: a service's check of " << request_.method << " " << request_.path
                      << " failed: " << e.what() << "\n";
            early = failure();
        }
        if (early) return answerBeforeBody(toAnswer(std::move(*early), req.version(), false));
        if (!hasBody()) return onRequest();
        readBody(limit);
    }

    void onRequest() override {
        auto& req = request();
        request_.body = std::move(req.body());
        const unsigned version = req.version();
        const bool keepAlive = req.keep_alive();
        // Counted before the service thread takes it, so stop() waits for it from here.
        auto state = std::make_shared<PendingReplies::Reply>(pending_);
        net::post(core().servicePool(), [self = sharedAs<ServiceSession>(), version, keepAlive, state,
                                         request = std::move(request_)]() mutable {
            // The service may keep the reply (a store's queue of writes) after
            // calling it, even past the server's end: it lets go of the
            // connection when called, so a late destruction of the reply is
            // not that of a connection whose server is gone.
            auto holder = std::make_shared<std::shared_ptr<ServiceSession>>(self);
            auto reply = [holder, version, keepAlive, state](Response response) {
                if (!state->claim()) return;
                std::shared_ptr<ServiceSession> session = std::move(*holder);
                net::post(session->stream().get_executor(), [session, version, keepAlive,
                                                             response = std::move(response)]() mutable {
                    if (session->closed()) return;
                    session->respond(toAnswer(std::move(response), version, keepAlive),
                                     keepAlive ? After::NextRequest : After::Close);
                });
                session.reset();
                state->release();
            };
            try {
                self->service_.handle(std::move(request), reply);
            } catch (const std::exception& e) {
                std::cerr << "webserver: a service's handler failed: " << e.what() << "\n";
                reply(failure());
            }
        });
    }

    Service& service_;
    PendingReplies& pending_;
    Request request_;  // the one being read
};

class Server::Impl final : public Core {
public:
    Impl(ServerOptions options, Service& service) : Core(std::move(options)), service_(service) {}
    ~Impl() override { stop(); }

private:
    std::shared_ptr<Session> newSession(tcp::socket socket) override {
        return std::make_shared<ServiceSession>(*this, std::move(socket), service_, pending_);
    }
    // The I/O threads still run: the replies reach their (closed) connections.
    void afterConnectionsClosed() override { pending_.waitForNone(); }

    Service& service_;
    PendingReplies pending_;
};

Server::Server(ServerOptions options, Service& service) : impl_(std::make_unique<Impl>(std::move(options), service)) {}
Server::~Server() = default;
uint16_t Server::start() { return impl_->start(); }
void Server::stop() { impl_->stop(); }
std::string Server::address() const { return "http://" + impl_->boundAddress() + ":" + std::to_string(impl_->port()); }
uint16_t Server::port() const { return impl_->port(); }
size_t Server::openConnections() const { return impl_->connections.load(); }

} // namespace webserver
