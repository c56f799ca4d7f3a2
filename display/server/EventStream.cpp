// The event stream on /api/stream: a connection that holds one of the
// maxEventStreams slots and a thread of its own, on which each newer screen is
// written as a server-sent event.

#include "server/HttpSession.h"

namespace display {

namespace {

// A snapshot is one JSON text; line breaks in it are whitespace between tokens
// (a string cannot hold a raw one), so blanking them keeps it one data line.
std::string screenEvent(std::string json) {
    std::replace_if(json.begin(), json.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    return "event: screen\ndata: " + json + "\n\n";
}

} // namespace

// A stream that just closed gives its slot back when the server reads its
// end, which can come a moment after the same reader's reconnect: so a full
// house is asked again a few times, 10 ms apart, before the answer is 503.
void Session::awaitStreamSlot(unsigned version, void (Session::*then)(unsigned, StreamSlot), int triesLeft) {
    if (StreamSlot slot = server_.acquireStreamSlot()) return (this->*then)(version, std::move(slot));
    if (triesLeft == 0)
        return respond(makeErrorAnswer(http::status::service_unavailable, "too many event streams", version, false),
                       After::Close);
    slotTimer_.emplace(stream().get_executor());
    slotTimer_->expires_after(10ms);
    slotTimer_->async_wait([self = sharedAs<Session>(), version, then, triesLeft](beast::error_code ec) {
        if (ec || self->closed()) return;
        self->awaitStreamSlot(version, then, triesLeft - 1);
    });
}

void Session::beginStream(unsigned version) { awaitStreamSlot(version, &Session::openStream, 5); }

void Session::openStream(unsigned version, StreamSlot slot) {
    if (!server_.startStream([self = sharedAs<Session>()] { self->server_.runStream(self); }))
        return respond(makeErrorAnswer(http::status::service_unavailable, "cannot open an event stream", version, false),
                       After::Close);
    // From here on the stream's slot is what it holds, not a connection's.
    streamSlot_ = std::move(slot);
    releaseSlot();
    // The reader should send nothing more: any byte or the end of input means it is gone.
    // No deadline on this read; each stream write carries its own.
    stream().expires_never();
    stream().async_read_some(net::buffer(scratch_), [self = sharedAs<Session>()](beast::error_code, size_t) {
        self->closeSocket();
    });
}

bool Session::streamWrite(std::string data) {
    if (peerGone_) return false;
    auto done = std::make_shared<std::promise<bool>>();
    auto result = done->get_future();
    auto bytes = std::make_shared<std::string>(std::move(data));
    net::post(stream().get_executor(), [self = sharedAs<Session>(), bytes, done] {
        if (self->closed()) return done->set_value(false);
        self->stream().expires_after(self->server_.config().writeTimeout);
        net::async_write(self->stream(), net::buffer(*bytes), [self, bytes, done](beast::error_code ec, size_t) {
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

StreamSlot HttpServer::Impl::acquireStreamSlot() {
    size_t open = streams.load();
    while (open < config_.maxEventStreams)
        if (streams.compare_exchange_weak(open, open + 1)) return StreamSlot(streams);
    return {};
}

bool HttpServer::Impl::startStream(std::function<void()> job) {
    std::lock_guard lock(workerMutex_);
    if (!stopping()) {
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
        // No text: the application is stopping.
        bool open = !snapshot.json.empty() && session->streamWrite(head + screenEvent(std::move(snapshot.json)));
        const auto slice = std::min<std::chrono::milliseconds>(config_.keepAliveInterval, kStreamPollSlice);
        while (open && !session->peerGone() && !stopping()) {
            // Told of a newer version, the stream asks for the newest text
            // once its last write is done: a slow reader skips what came between.
            const uint64_t newest = service_.waitForVersion(version, slice);
            if (session->peerGone() || stopping()) break;
            if (newest > version) {
                auto next = service_.snapshot();
                if (next.json.empty()) break;
                if (next.version <= version) continue;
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

} // namespace display
