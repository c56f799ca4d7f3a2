#include "LoopbackHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace backend::test {

namespace {

std::string lowercase(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return s;
}

std::string trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return std::string(s);
}

int listenOnLoopback(uint16_t& port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket");
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd, 512) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(fd);
        throw std::runtime_error("listen on 127.0.0.1");
    }
    port = ntohs(address.sin_port);
    return fd;
}

bool waitReadable(int fd, const std::atomic<bool>& stopping) {
    while (!stopping.load()) {
        pollfd p{fd, POLLIN, 0};
        int ready = poll(&p, 1, 50);
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return false;
    }
    return false;
}

bool sendAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

} // namespace

std::optional<std::string> ReceivedRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (key == name) return value;
    return std::nullopt;
}

size_t ReceivedRequest::headerCount(std::string_view name) const {
    return static_cast<size_t>(
        std::count_if(headers.begin(), headers.end(), [&](const auto& h) { return h.first == name; }));
}

LoopbackHttpServer::LoopbackHttpServer(Handler handler) : handler_(std::move(handler)) {
    listener_ = listenOnLoopback(port_);
    acceptor_ = std::thread([this] { acceptLoop(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
    stopping_ = true;
    acceptor_.join();
    for (std::thread& t : threads_) t.join();
    close(listener_);
}

uint16_t LoopbackHttpServer::unusedPort() {
    uint16_t port = 0;
    close(listenOnLoopback(port));
    return port;
}

std::vector<ReceivedRequest> LoopbackHttpServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void LoopbackHttpServer::acceptLoop() {
    while (waitReadable(listener_, stopping_)) {
        int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        ++connections_;
        threads_.emplace_back([this, fd] {
            serve(fd);
            close(fd);
        });
    }
}

void LoopbackHttpServer::serve(int fd) {
    std::string buffer;
    char chunk[16384];
    for (;;) {
        size_t end;
        while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
            if (!waitReadable(fd, stopping_)) return;
            ssize_t n = recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) return;
            buffer.append(chunk, static_cast<size_t>(n));
        }
        ReceivedRequest request;
        std::string_view head(buffer.data(), end);
        size_t lineEnd = head.find("\r\n");
        std::string_view line = head.substr(0, lineEnd);
        size_t space1 = line.find(' '), space2 = line.rfind(' ');
        request.method = std::string(line.substr(0, space1));
        request.target = std::string(line.substr(space1 + 1, space2 - space1 - 1));
        size_t contentLength = 0;
        while (lineEnd != std::string_view::npos) {
            size_t start = lineEnd + 2;
            lineEnd = head.find("\r\n", start);
            std::string_view field = head.substr(start, lineEnd == std::string_view::npos ? head.npos : lineEnd - start);
            size_t colon = field.find(':');
            if (colon == std::string_view::npos) continue;
            std::string name = lowercase(std::string(field.substr(0, colon)));
            std::string value = trim(field.substr(colon + 1));
            if (name == "content-length") contentLength = std::stoul(value);
            request.headers.emplace_back(std::move(name), std::move(value));
        }
        buffer.erase(0, end + 4);
        while (buffer.size() < contentLength) {
            if (!waitReadable(fd, stopping_)) return;
            ssize_t n = recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) return;
            buffer.append(chunk, static_cast<size_t>(n));
        }
        request.body = buffer.substr(0, contentLength);
        buffer.erase(0, contentLength);

        Answer answer = handler_(request);
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(std::move(request));
        }
        std::string response = "HTTP/1.1 " + std::to_string(answer.status) + " Answer\r\nContent-Length: 0\r\n";
        for (const auto& [name, value] : answer.headers) response += name + ": " + value + "\r\n";
        response += "\r\n";
        if (!sendAll(fd, response)) return;
    }
}

} // namespace backend::test
