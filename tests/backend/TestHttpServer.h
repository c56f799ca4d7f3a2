#pragma once
// A small threaded HTTP/1.1 server on 127.0.0.1 for driving the backend
// client over real sockets. It records every request it reads and answers as
// told: a status, a garbage body, bytes that are not HTTP at all, or nothing
// until the test releases it.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TestHttpServer {
public:
    enum class Reply {
        Status,   // `status` with a small JSON body
        Garbage,  // `status` with a body that is not JSON
        NotHttp,  // bytes that are no HTTP answer, then close
        Hold,     // nothing until release(), then `status`
    };
    struct Behaviour {
        Reply reply = Reply::Status;
        int status = 200;
    };
    struct Received {
        std::string method;
        std::string path;
        std::map<std::string, std::string> headers;  // names in lower case
        std::string body;
        std::string header(const std::string& lowerCaseName) const;
    };

    TestHttpServer();
    ~TestHttpServer();
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    std::string url() const;
    int port() const { return port_; }

    void setDefault(Behaviour behaviour);
    // The next requests get these answers in order; later ones the default.
    void script(std::vector<Behaviour> behaviours);
    void release();

    std::vector<Received> received() const;
    size_t receivedCount() const;
    // Limits only guard against a hang; a test never depends on them.
    bool waitForRequests(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(30)) const;
    bool waitForHeld(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(30)) const;

    // A loopback port with nothing listening on it.
    static int closedPort();

private:
    void acceptLoop();
    void serve(int fd);

    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    Behaviour default_;
    std::deque<Behaviour> script_;
    bool released_ = false;
    size_t held_ = 0;
    std::vector<Received> received_;
    std::vector<std::thread> connections_;
};
