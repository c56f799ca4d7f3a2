/*
 * Talks HTTP/1.1 over a plain blocking socket, so that tests control the exact bytes sent and
 * when. Received bytes gather in one buffer that reading a reply and waiting for a close both fill
 * through the same step; a reply takes only its own bytes out, leaving later ones for the next
 * read. Failures show as false or an empty result, and each wait has a deadline.
 */
#include "HttpTestClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <thread>

namespace webserver::testing {

using namespace std::chrono_literals;

RawClient::RawClient(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A failed connect leaves the descriptor at -1, which the other methods take as not connected.
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

RawClient::~RawClient() {
    if (fd_ >= 0) ::close(fd_);
}

bool RawClient::send(const std::string& data) {
    size_t sent = 0;
    while (fd_ >= 0 && sent < data.size()) {
        // The kernel may take only part of the data, hence the loop. MSG_NOSIGNAL turns writing to
        // a closed connection into an error here; otherwise SIGPIPE would end the test process.
        const ssize_t n = ::send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return fd_ >= 0;
}

// Makes one receive at most. False means either that time ran out or that the stream ended, and
// only the latter sets eof_, which is how closedByServer tells them apart.
bool RawClient::fill(std::chrono::steady_clock::time_point deadline) {
    if (fd_ < 0 || eof_) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buffer[16384];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    // A reset counts as the end just like an orderly close.
    if (n <= 0) {
        eof_ = true;
        return false;
    }
    pending_.append(buffer, static_cast<size_t>(n));
    return true;
}

std::optional<Reply> RawClient::read(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    size_t end;
    while ((end = pending_.find("\r\n\r\n")) == std::string::npos)
        if (!fill(deadline)) return std::nullopt;
    Reply reply;
    const std::string head = pending_.substr(0, end);
    size_t lineEnd = head.find("\r\n");
    const std::string statusLine = head.substr(0, lineEnd);
    // In "HTTP/1.1 200" the code starts at index 9 and is three digits long, so 12 characters are
    // the least that can be parsed.
    if (statusLine.size() < 12) return std::nullopt;
    reply.status = std::stoi(statusLine.substr(9, 3));
    while (lineEnd != std::string::npos) {
        const size_t start = lineEnd + 2;
        lineEnd = head.find("\r\n", start);
        const std::string line = head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        reply.headers.emplace(std::move(name), std::move(value));
    }
    // Drops the header and its blank line, so the buffer now starts with the body.
    pending_.erase(0, end + 4);
    const std::string length = reply.header("content-length");
    // Without a Content-Length the body is taken as empty, as with a 204.
    const size_t size = length.empty() ? 0 : std::stoul(length);
    while (pending_.size() < size)
        if (!fill(deadline)) return std::nullopt;
    reply.body = pending_.substr(0, size);
    pending_.erase(0, size);
    return reply;
}

bool RawClient::closedByServer(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!eof_) {
        // Bytes that arrive while waiting are kept, so a reply sent before the close can still be
        // read afterwards.
        if (!fill(deadline) && !eof_) return false;
    }
    return true;
}

std::string rawRequest(const std::string& host, const std::string& method, const std::string& target,
                       const std::vector<std::string>& headers, const std::string& body) {
    std::string out = method + " " + target + " HTTP/1.1\r\n";
    bool hostGiven = false;
    for (const auto& header : headers) {
        // A Host among the given headers replaces the default one, and giving two sends both.
        if (header.rfind("Host:", 0) == 0 || header == "No-Host") hostGiven = true;
        if (header != "No-Host") out += header + "\r\n";
    }
    if (!hostGiven) out += "Host: " + host + "\r\n";
    // Left out for an empty body, so a test can promise a length of its own and send less.
    if (!body.empty()) out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return out + "\r\n" + body;
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(5ms);
    }
    // One last check after the deadline, so a condition that came true during the final sleep
    // still counts.
    return condition();
}

} // namespace webserver::testing
