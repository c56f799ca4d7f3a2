// Who gets in under a flood: a request that has come whole is answered even
// when its connection was chosen to make room, a request showing the token
// is served ahead of a crowd on a thread of its own, and near RLIMIT_NOFILE
// newcomers are closed at once unless they show the token, so the process
// never runs out. Through a server of its own on the core, whose sessions
// the tests can hold and look into.

#include "HttpTestClient.h"
#include "http/Session.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>

namespace webserver::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kTokenHeader = "Authorization: Bearer gate-token";

// A gate a test opens once: those waiting at it hold whatever thread they run on.
class Gate {
public:
    void wait() {
        std::unique_lock lock(mutex_);
        opened_.wait(lock, [this] { return open_; });
    }
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

class GateServer;

// Answers 200 with its path; a request with the token authenticates first,
// and one for /held waits at the server's crowd gate on its I/O thread.
class GateSession final : public Session {
public:
    GateSession(Core& core, tcp::socket socket, GateServer& server)
        : Session(core, std::move(socket)), server_(server), descriptor_(stream().socket().native_handle()) {}

    // Runs `task` on this connection's strand, after what is queued there.
    void onStrand(std::function<void()> task) { net::post(stream().get_executor(), std::move(task)); }
    // Bytes the kernel holds for this connection, not read by the server yet.
    int unread() const {
        int bytes = -1;
        return ::ioctl(descriptor_, FIONREAD, &bytes) == 0 ? bytes : -1;
    }

private:
    void onHead() override;
    void onRequest() override {
        const auto& req = request();
        const bool keepAlive = req.keep_alive();
        respond(makeAnswer(http::status::ok, path(), "text/plain", req.version(), keepAlive),
                keepAlive ? After::NextRequest : After::Close);
    }

    GateServer& server_;
    const int descriptor_;
};

class GateServer final : public Core {
public:
    explicit GateServer(ServerOptions options) : Core(std::move(options)) {}
    ~GateServer() override {
        crowd.open();
        stop();
    }

    // The sessions in the order they were made.
    std::shared_ptr<GateSession> session(size_t index) {
        std::lock_guard lock(mutex_);
        return index < sessions_.size() ? sessions_[index].lock() : nullptr;
    }
    size_t sessionsMade() {
        std::lock_guard lock(mutex_);
        return sessions_.size();
    }

    Gate crowd;

protected:
    std::shared_ptr<Session> newSession(tcp::socket socket) override {
        auto session = std::make_shared<GateSession>(*this, std::move(socket), *this);
        std::lock_guard lock(mutex_);
        sessions_.push_back(session);
        return session;
    }
    bool showsCredentials(std::string_view head) const override {
        return head.find(kTokenHeader) != std::string_view::npos;
    }

private:
    std::mutex mutex_;
    std::vector<std::weak_ptr<GateSession>> sessions_;
};

void GateSession::onHead() {
    auto& req = request();
    const auto authorization = req.find(http::field::authorization);
    if (authorization != req.end() && text(authorization->value()) == "Bearer gate-token" && !authenticate()) return;
    if (path() == "/held") server_.crowd.wait();
    if (hasBody()) return readBody(core().options().maxBodyBytes);
    onRequest();
}

// Holds a connection's strand (and the I/O thread it runs on) until released.
class StrandHold {
public:
    explicit StrandHold(GateSession& session) : state_(std::make_shared<State>()) {
        session.onStrand([state = state_] {
            state->running.set_value();
            state->release.wait();
        });
        state_->running.get_future().wait();
    }
    ~StrandHold() { state_->release.open(); }
    StrandHold(const StrandHold&) = delete;
    StrandHold& operator=(const StrandHold&) = delete;
    void release() { state_->release.open(); }

private:
    struct State {
        std::promise<void> running;
        Gate release;
    };
    std::shared_ptr<State> state_;
};

// Connections waiting in the kernel's accept queue of the IPv4 listener on `port`.
int acceptQueue(uint16_t port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);
    char wanted[8];
    std::snprintf(wanted, sizeof wanted, ":%04X", port);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues;
        fields >> slot >> local >> remote >> state >> queues;
        if (state != "0A" || !local.ends_with(wanted)) continue;
        return static_cast<int>(std::stoul(queues.substr(queues.find(':') + 1), nullptr, 16));
    }
    return -1;
}

std::string tokenRequest(const std::string& host, const std::string& target) {
    return rawRequest(host, "GET", target, {std::string(kTokenHeader)});
}

class AdmissionTest : public ::testing::Test {
protected:
    void start(const std::function<void(ServerOptions&)>& adjust) {
        ServerOptions options;
        options.hostRule = HostRule::Any;
        options.readTimeout = options.unauthenticatedHeaderTimeout = 10s;
        adjust(options);
        server_ = std::make_unique<GateServer>(options);
        port_ = server_->start();
        host_ = "127.0.0.1:" + std::to_string(port_);
    }

    std::unique_ptr<GateServer> server_;
    uint16_t port_ = 0;
    std::string host_;
};

// The session's read had already taken the rest of the header from the
// socket, but its handler had not run, when a newcomer chose it to close:
// the bytes were neither in its buffer nor in the socket. The read is cut
// short instead, and the request, whole by then, is answered.
TEST_F(AdmissionTest, ARequestThatCameWholeAsItsConnectionWasChosenToCloseIsAnswered) {
    start([](ServerOptions& options) {
        options.maxUnauthenticatedConnections = 1;
        options.ioThreads = 2;  // one held on the chosen connection's strand, one for everything else
    });
    RawClient chosen(port_);
    ASSERT_TRUE(chosen.send("GET /chosen HTTP/1.1\r\nHo"));
    ASSERT_TRUE(eventually([&] {
        auto session = server_->session(0);
        return session && session->unread() == 0;
    }));
    auto session = server_->session(0);
    // A few turns of its strand: the read of the half header has gone back to
    // waiting in the reactor for the rest, not queued behind the hold below.
    for (int i = 0; i < 3; ++i) StrandHold(*session).release();

    StrandHold hold(*session);
    {
        // Takes the only slot: the chosen connection is to close, on its strand, after the hold.
        RawClient newcomer(port_);
        ASSERT_TRUE(newcomer.send(rawRequest(host_, "GET", "/newcomer")));
        auto reply = newcomer.read();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 200);
    }
    ASSERT_TRUE(chosen.send("st: " + host_ + "\r\n\r\n"));
    // The other I/O thread's read takes it from the socket, its handler queued behind the close.
    eventually([&] { return session->unread() == 0; }, 1000ms);
    hold.release();

    auto reply = chosen.read();
    ASSERT_TRUE(reply) << "a whole request was closed unanswered";
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body, "/chosen");
    EXPECT_TRUE(chosen.closedByServer());
}

// The budget is full of connections that sent half a header, and a crowd
// of whole requests arrives around one with the token; the crowd's service
// holds the only ordinary I/O thread. The token's requests are answered all
// the same: taken in first, on a thread of their own, its first request is
// not queued behind the crowd, nor its next one behind their service.
TEST_F(AdmissionTest, ARequestShowingTheTokenIsServedAheadOfACrowdThatHoldsTheIOThread) {
    start([](ServerOptions& options) {
        options.maxUnauthenticatedConnections = 4;
        options.ioThreads = 1;
    });
    std::vector<std::unique_ptr<RawClient>> halves;
    for (int i = 0; i < 4; ++i) {
        halves.push_back(std::make_unique<RawClient>(port_));
        ASSERT_TRUE(halves.back()->send("GET /half HTTP/1.1\r\nHo"));
    }
    ASSERT_TRUE(eventually([&] { return server_->unauthenticatedCount() == 4; }));

    std::vector<std::unique_ptr<RawClient>> crowd;
    auto token = std::make_unique<RawClient>(port_);
    {
        // Everyone waits in the kernel's queue while the only I/O thread is held, to come in one turn.
        StrandHold hold(*server_->session(0));
        for (int i = 0; i < 12; ++i) {
            crowd.push_back(std::make_unique<RawClient>(port_));
            ASSERT_TRUE(crowd.back()->send(rawRequest(host_, "GET", "/held")));
        }
        ASSERT_TRUE(token->send(tokenRequest(host_, "/first")));
        for (int i = 0; i < 12; ++i) {
            crowd.push_back(std::make_unique<RawClient>(port_));
            ASSERT_TRUE(crowd.back()->send(rawRequest(host_, "GET", "/held")));
        }
        ASSERT_TRUE(eventually([&] { return acceptQueue(port_) == 25; }));
    }

    auto first = token->read();
    ASSERT_TRUE(first) << "the token's request waited behind the crowd";
    EXPECT_EQ(first->status, 200);
    EXPECT_EQ(first->body, "/first");
    ASSERT_TRUE(token->send(tokenRequest(host_, "/next")));
    auto next = token->read();
    ASSERT_TRUE(next) << "the token's connection shares the crowd's I/O thread";
    EXPECT_EQ(next->status, 200);
    EXPECT_EQ(next->body, "/next");

    // Every whole request of the crowd is answered too, none closed to make room.
    server_->crowd.open();
    for (size_t i = 0; i < crowd.size(); ++i) {
        SCOPED_TRACE(i);
        auto reply = crowd[i]->read();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 200);
    }
}

// Near RLIMIT_NOFILE, in a child process whose limit is a few descriptors
// above what its server starts with: newcomers without the token are closed
// at once, unanswered; those with it are let in on half of the reserve, then
// closed at once too; however many come, the server never runs out and
// takes connections again as descriptors are freed.
TEST_F(AdmissionTest, NearTheDescriptorLimitOnlyTheTokenIsLetInAndTheProcessNeverRunsOut) {
    constexpr size_t kReserve = 16;
    int toParent[2], toChild[2];
    ASSERT_EQ(::pipe2(toParent, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(toChild, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(toParent[0]);
        ::close(toChild[1]);
        // Room for the server's own descriptors (16 is ample), 24 connections, and the reserve.
        const int lowestFree = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ::close(lowestFree);
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = static_cast<rlim_t>(lowestFree) + 16 + 24 + kReserve;
        int code = ::setrlimit(RLIMIT_NOFILE, &limit) == 0 ? 0 : 2;
        {
            ServerOptions options;
            options.hostRule = HostRule::Any;
            options.readTimeout = options.unauthenticatedHeaderTimeout = 10s;
            options.maxUnauthenticatedConnections = 64;
            options.descriptorReserve = kReserve;
            options.ioThreads = 2;
            GateServer server(options);
            const uint16_t port = server.start();
            if (::write(toParent[1], &port, sizeof port) != sizeof port) code = 3;
            // Until the parent closes its end.
            char done = 0;
            if (::read(toChild[0], &done, 1) < 0) code = 4;
        }
        ::_exit(code);
    }
    ::close(toParent[1]);
    ::close(toChild[0]);
    struct Child {
        pid_t pid;
        int stop;
        ~Child() {
            if (stop >= 0) ::close(stop);  // the child stops its server when this closes
            int status = 0;
            if (pid > 0) ::waitpid(pid, &status, 0);
        }
    };
    Child guard{child, toChild[1]};
    pollfd ready{toParent[0], POLLIN, 0};
    ASSERT_EQ(::poll(&ready, 1, 5000), 1);
    uint16_t port = 0;
    ASSERT_EQ(::read(toParent[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));
    ::close(toParent[0]);
    const std::string host = "127.0.0.1:" + std::to_string(port);

    // Answered (and kept) or closed at once without an answer; anything else fails.
    enum class Outcome { Answered, ClosedAtOnce, Neither };
    auto attempt = [&](RawClient& client, const std::string& bytes) {
        if (!client.send(bytes)) return Outcome::ClosedAtOnce;
        if (auto reply = client.read()) return reply->status == 200 ? Outcome::Answered : Outcome::Neither;
        return client.closedByServer() ? Outcome::ClosedAtOnce : Outcome::Neither;
    };

    std::vector<std::unique_ptr<RawClient>> kept;
    Outcome outcome = Outcome::Answered;
    while (outcome == Outcome::Answered && kept.size() < 64) {
        kept.push_back(std::make_unique<RawClient>(port));
        outcome = attempt(*kept.back(), rawRequest(host, "GET", "/plain"));
    }
    ASSERT_EQ(outcome, Outcome::ClosedAtOnce) << "after " << kept.size() << " connections";
    kept.pop_back();
    ASSERT_FALSE(kept.empty());

    // A flood at once, none with the token: each closed, none left in the queue.
    {
        std::vector<std::unique_ptr<RawClient>> flood;
        for (int i = 0; i < 100; ++i) {
            flood.push_back(std::make_unique<RawClient>(port));
            ASSERT_TRUE(flood.back()->send(rawRequest(host, "GET", "/flood")));
        }
        for (size_t i = 0; i < flood.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_FALSE(flood[i]->read());
            EXPECT_TRUE(flood[i]->closedByServer());
        }
    }

    // The token is let in where the others are not, but not down to the last descriptor.
    RawClient plain(port);
    EXPECT_EQ(attempt(plain, rawRequest(host, "GET", "/plain")), Outcome::ClosedAtOnce);
    std::vector<std::unique_ptr<RawClient>> tokens;
    outcome = Outcome::Answered;
    while (outcome == Outcome::Answered && tokens.size() < 40) {
        tokens.push_back(std::make_unique<RawClient>(port));
        outcome = attempt(*tokens.back(), tokenRequest(host, "/token"));
    }
    ASSERT_GT(tokens.size(), 1u) << "no connection with the token was let in within the reserve";
    ASSERT_EQ(outcome, Outcome::ClosedAtOnce) << "the token was let in past half the reserve";
    tokens.pop_back();

    // Kept connections still work, and as they go, newcomers are let in again.
    ASSERT_TRUE(tokens.front()->send(tokenRequest(host, "/again")));
    auto again = tokens.front()->read();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 200);
    kept.clear();
    tokens.clear();
    // The server closes the freed ones as it reads their end.
    EXPECT_TRUE(eventually([&] {
        RawClient client(port);
        return attempt(client, rawRequest(host, "GET", "/after")) == Outcome::Answered;
    }));

    ::close(guard.stop);
    guard.stop = -1;
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    guard.pid = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the server's process ended with " << status;
}

} // namespace
} // namespace webserver::testing
