#include "TestHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace {

sockaddr_in loopback(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

int boundSocket(int& port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("socket failed");
    sockaddr_in address = loopback(0);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("bind failed");
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

void sendAll(int fd, const std::string& data)
{
    size_t sent = 0;
    while (sent < data.size()) {
        ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        sent += static_cast<size_t>(n);
    }
}

std::string lowered(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::string trimmed(const std::string& s)
{
    size_t begin = s.find_first_not_of(" \t");
    size_t end = s.find_last_not_of(" \t\r");
    return begin == std::string::npos ? std::string() : s.substr(begin, end - begin + 1);
}

// Reads one request; false when the peer went away first.
bool readRequest(int fd, TestHttpServer::Received& out)
{
    std::string data;
    char buffer[4096];
    size_t headerEnd;
    while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return false;
        data.append(buffer, static_cast<size_t>(n));
    }
    size_t lineEnd = data.find("\r\n");
    std::string requestLine = data.substr(0, lineEnd);
    size_t space1 = requestLine.find(' ');
    size_t space2 = requestLine.find(' ', space1 + 1);
    out.method = requestLine.substr(0, space1);
    out.path = requestLine.substr(space1 + 1, space2 - space1 - 1);
    size_t at = lineEnd + 2;
    while (at < headerEnd) {
        size_t next = data.find("\r\n", at);
        std::string line = data.substr(at, next - at);
        size_t colon = line.find(':');
        if (colon != std::string::npos)
            out.headers[lowered(line.substr(0, colon))] = trimmed(line.substr(colon + 1));
        at = next + 2;
    }
    size_t length = 0;
    if (auto it = out.headers.find("content-length"); it != out.headers.end())
        length = std::stoul(it->second);
    out.body = data.substr(headerEnd + 4);
    while (out.body.size() < length) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return false;
        out.body.append(buffer, static_cast<size_t>(n));
    }
    return true;
}

std::string answer(int status, const std::string& body)
{
    return "HTTP/1.1 " + std::to_string(status) + " Test\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

} // namespace

std::string TestHttpServer::Received::header(const std::string& lowerCaseName) const
{
    auto it = headers.find(lowerCaseName);
    return it == headers.end() ? std::string("<absent>") : it->second;
}

TestHttpServer::TestHttpServer()
{
    listenFd_ = boundSocket(port_);
    if (::listen(listenFd_, 128) != 0)
        throw std::runtime_error("listen failed");
    acceptor_ = std::thread([this] { acceptLoop(); });
}

TestHttpServer::~TestHttpServer()
{
    release();
    stopping_ = true;
    acceptor_.join();
    ::close(listenFd_);
    std::vector<std::thread> connections;
    {
        std::lock_guard lock(mutex_);
        connections.swap(connections_);
    }
    for (auto& connection : connections)
        connection.join();
}

std::string TestHttpServer::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void TestHttpServer::setDefault(Behaviour behaviour)
{
    std::lock_guard lock(mutex_);
    default_ = behaviour;
}

void TestHttpServer::script(std::vector<Behaviour> behaviours)
{
    std::lock_guard lock(mutex_);
    script_.assign(behaviours.begin(), behaviours.end());
}

void TestHttpServer::release()
{
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
}

std::vector<TestHttpServer::Received> TestHttpServer::received() const
{
    std::lock_guard lock(mutex_);
    return received_;
}

size_t TestHttpServer::receivedCount() const
{
    std::lock_guard lock(mutex_);
    return received_.size();
}

bool TestHttpServer::waitForRequests(size_t count, std::chrono::milliseconds limit) const
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return received_.size() >= count; });
}

bool TestHttpServer::waitForHeld(size_t count, std::chrono::milliseconds limit) const
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return held_ >= count; });
}

int TestHttpServer::closedPort()
{
    int port = 0;
    int fd = boundSocket(port);
    ::close(fd);
    return port;
}

void TestHttpServer::acceptLoop()
{
    while (!stopping_) {
        pollfd waiting{listenFd_, POLLIN, 0};
        if (::poll(&waiting, 1, 20) <= 0)
            continue;
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        std::lock_guard lock(mutex_);
        connections_.emplace_back([this, fd] { serve(fd); });
    }
}

void TestHttpServer::serve(int fd)
{
    Received request;
    if (!readRequest(fd, request)) {
        ::close(fd);
        return;
    }
    Behaviour behaviour;
    {
        std::unique_lock lock(mutex_);
        received_.push_back(request);
        if (!script_.empty()) {
            behaviour = script_.front();
            script_.pop_front();
        } else {
            behaviour = default_;
        }
        if (behaviour.reply == Reply::Hold) {
            ++held_;
            changed_.notify_all();
            changed_.wait(lock, [this] { return released_; });
        }
        changed_.notify_all();
    }
    switch (behaviour.reply) {
    case Reply::Status:
    case Reply::Hold:
        sendAll(fd, answer(behaviour.status, "{\"ok\":true}"));
        break;
    case Reply::Garbage:
        sendAll(fd, answer(behaviour.status, std::string("\x01{{{ not json \xff\xfe\0 ]]", 20)));
        break;
    case Reply::NotHttp:
        sendAll(fd, std::string("\x16\x03 this is not an answer \xff\r\n\r\n"));
        break;
    }
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
}
