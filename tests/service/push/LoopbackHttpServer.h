#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for the sender's tests: keeps
// connections alive, answers each request with what the handler says, and
// records what it was sent and how many connections were opened.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace backend::test {

struct ReceivedRequest {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;  // names lowercased, in order
    std::string body;

    std::optional<std::string> header(std::string_view lowercaseName) const;
    size_t headerCount(std::string_view lowercaseName) const;
};

struct Answer {
    int status = 201;
    std::vector<std::pair<std::string, std::string>> headers;
};

class LoopbackHttpServer {
public:
    using Handler = std::function<Answer(const ReceivedRequest&)>;

    explicit LoopbackHttpServer(Handler handler);
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    uint16_t port() const { return port_; }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::vector<ReceivedRequest> requests() const;
    size_t connections() const { return connections_.load(); }

    // A port on 127.0.0.1 that nothing listens on (bound once, then closed).
    static uint16_t unusedPort();

private:
    void acceptLoop();
    void serve(int fd);

    Handler handler_;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<size_t> connections_{0};
    mutable std::mutex mutex_;
    std::vector<ReceivedRequest> requests_;
    std::vector<std::thread> threads_;
    std::thread acceptor_;
};

} // namespace backend::test
