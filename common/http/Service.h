#pragma once
// A service answers requests the core has read and checked, without seeing
// sockets or Beast: Server (http/Server.h) runs one.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace webserver {

struct Request {
    std::string method;   // "GET", "POST", "OPTIONS", …
    std::string target;   // as sent
    std::string path;     // target up to '?'
    std::string query;    // after '?', may be empty
    std::vector<std::pair<std::string, std::string>> headers;  // names lower-case, in order
    // The first with that name, or nullptr.
    const std::string* header(std::string_view lowerCaseName) const {
        for (const auto& [name, value] : headers)
            if (name == lowerCaseName) return &value;
        return nullptr;
    }
    std::string body;
    std::string peerAddress;  // the remote IP as text
};

struct Response {
    int status = 200;
    std::string contentType = "application/json";
    std::string body;
    // Extra headers; one named like a common header (ServerOptions) replaces it.
    std::vector<std::pair<std::string, std::string>> headers;
};

class Service {
public:
    virtual ~Service() = default;
    // On an I/O thread once the header has come, before any body is read: an
    // answer here is sent at once and the body is not read (401, 404, 405…).
    // `head` has no body yet. It must not wait. Default: none.
    virtual std::optional<Response> checkHead(const Request& head) {
        (void)head;
        return std::nullopt;
    }
    // The largest body this request may carry; over it: 413. Default
    // (kOptionsBodyLimit): the options' maxBodyBytes.
    static constexpr size_t kOptionsBodyLimit = static_cast<size_t>(-1);
    virtual size_t bodyLimit(const Request& head) const {
        (void)head;
        return kOptionsBodyLimit;
    }
    // On a service thread; `reply` may be called later from any thread,
    // exactly once (a second call is ignored). A handler that throws before
    // replying is answered 500.
    virtual void handle(Request request, std::function<void(Response)> reply) = 0;
};

} // namespace webserver
