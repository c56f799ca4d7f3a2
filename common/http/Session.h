#pragma once
// One HTTP connection of the core: it reads each request within the limits
// and deadlines of the options, refuses what is malformed (400), too large
// (413, 431), on a wrong Host or from a foreign Origin (403), answers CORS
// preflights, writes answers, and keeps the connection alive or drains and
// closes it. What a request means is a derived session's: onHead once the
// header has passed those checks, onRequest once its body has come. A route
// may also take the connection over (handOver, or keep the socket in the
// session and write to it itself).

#include "http/Core.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace webserver {

class Session : public Connection, public std::enable_shared_from_this<Session> {
public:
    Session(Core& core, tcp::socket socket);
    ~Session() override;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    void start();
    void closeFromServer() override;

protected:
    // What comes after an answer: the next request, the end, or the end
    // after the rest of this request is read and dropped (at most
    // kDrainBytes for kDrainTime), so the answer is not lost to a reset.
    enum class After { NextRequest, Close, DrainAndClose };
    static constexpr size_t kDrainBytes = 256 * 1024;
    static constexpr std::chrono::milliseconds kDrainTime{1000};

    // The request's header has come and passed the framing, Host and Origin
    // checks. The session answers (respond, answerBeforeBody), reads the body
    // (readBody, then onRequest), or takes the connection over.
    virtual void onHead() = 0;
    // The body readBody asked for has come.
    virtual void onRequest() = 0;
    // On every answer before it is written, after the common headers.
    virtual void decorate(Answer&) {}
    // Once, when the connection closes (not after handOver).
    virtual void onClosing() {}
    // The body limit while the header is read: a Content-Length over it is
    // 413 before any check. A session that decides per request (readBody's
    // limit) sets it high.
    virtual uint64_t headerBodyLimit() const { return core_.options().maxBodyBytes; }

    HttpRequest& request() { return parser_->get(); }
    // The target up to '?' (empty until the framing checks passed), and after it.
    const std::string& path() const { return path_; }
    std::string_view query() const;
    // The header said a body follows, not read yet.
    bool hasBody() const { return hasBody_; }
    // Reads the body, at most `limit` bytes (413 over it), answering
    // `Expect: 100-continue` first; then onRequest.
    void readBody(uint64_t limit);
    void respond(Answer answer, After after);
    // An answer decided on the header: the connection stays open after it
    // when no body follows and the client keeps it alive, else it closes
    // (draining a body that follows).
    void answerBeforeBody(Answer answer);
    void closeSocket();
    bool closed() const { return closed_; }

    // Moves the connection to the authenticated budget: true when it stays
    // (Granted); when the budget is full it has been answered 503 and closes;
    // when it was closed to make room meanwhile, it is closed.
    bool authenticate();
    // Gives back the connection's budget slot: one that has become a
    // long-lived stream counts against what the route keeps for those.
    void releaseSlot() { core_.releaseSlot(*this); }
    // The socket leaves this session, which ends without closing it, and
    // counts against no budget any more.
    tcp::socket handOver();
    // The request the header described (its body if read), for a route that
    // takes the connection over.
    HttpRequest takeRequest() { return parser_->release(); }

    Core& core() { return core_; }
    const Core& core() const { return core_; }
    beast::tcp_stream& stream() { return stream_; }
    const std::string& peerAddress() const { return peerAddress_; }
    template <class Derived>
    std::shared_ptr<Derived> sharedAs() {
        return std::static_pointer_cast<Derived>(shared_from_this());
    }

private:
    friend class Core;

    void readHeader();
    // Each read of a request's header or body must end within this.
    std::chrono::milliseconds readDeadline() const;
    void onHeader(beast::error_code ec);
    void onBody(beast::error_code ec);
    void onReadError(beast::error_code ec);
    bool preflight(bool allowed);
    void evict();
    void evictUnlessItSpoke();
    void drain();

    Core& core_;
    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    std::optional<Answer> answer_;
    std::array<char, 4096> scratch_{};
    size_t drained_ = 0;
    std::string path_;
    std::string peerAddress_;
    std::string corsOrigin_;  // the allowed Origin of the request being answered
    bool hasBody_ = false;
    bool closed_ = false;
    bool draining_ = false;  // answered; what follows is read and dropped
    bool readingHeader_ = false;  // a read of a request header is under way

    // Written under the core's slot mutex; read on the strand.
    std::atomic<Core::Slot> slot_{Core::Slot::None};
    uint64_t arrival_ = 0;
    // A whole request header has arrived and is not read yet: not to be closed for a newcomer.
    std::atomic<bool> headerArrived_{false};
};

// An answer with the body and its type, for HTTP/1.0 or 1.1 as asked.
Answer makeAnswer(http::status status, std::string body, std::string_view contentType, unsigned version,
                  bool keepAlive);
// {"error":"message"}; a 401 carries WWW-Authenticate: Bearer.
Answer makeErrorAnswer(http::status status, std::string_view message, unsigned version, bool keepAlive);
// GET, HEAD, DELETE, TRACE, CONNECT: a body sent with one is refused (400)
// before it is read.
bool methodCarriesNoBody(http::verb method);

} // namespace webserver
