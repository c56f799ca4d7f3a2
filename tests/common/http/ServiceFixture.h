/*
 * Lets a test decide how a service answers and run a real server around it. A test sets the hooks
 * it needs, calls start(), then sends raw bytes through exchange() or a client of its own on
 * port_. The service counts head checks and handled requests and keeps the latest request, which
 * the test reads back after the reply. The hooks have no lock, while the counters are atomic and
 * the kept request is guarded by a mutex.
 */
#pragma once
// A Service whose parts a test replaces, and a fixture running a Server for
// it on 127.0.0.1 with a free port.

#include "HttpTestClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>

namespace webserver::testing {

class ScriptedService : public Service {
public:
    std::function<std::optional<Response>(const Request&)> head;
    std::function<size_t(const Request&)> limit;
    // Default: 200 with "METHOD PATH BODY" as text.
    std::function<void(Request, std::function<void(Response)>)> answer;

    std::optional<Response> checkHead(const Request& request) override {
        ++heads;
        return head ? head(request) : std::nullopt;
    }
    size_t bodyLimit(const Request& request) const override { return limit ? limit(request) : Service::bodyLimit(request); }
    void handle(Request request, std::function<void(Response)> reply) override {
        ++handled;
        {
            std::lock_guard lock(mutex_);
            // Copied here because the request is moved into the answer hook below. It is also
            // stored before any reply is made, so a test that has read its reply finds it in
            // last().
            last_ = request;
        }
        if (answer) return answer(std::move(request), std::move(reply));
        Response res;
        res.contentType = "text/plain";
        res.body = request.method + " " + request.path + " " + request.body;
        reply(std::move(res));
    }
    Request last() const {
        std::lock_guard lock(mutex_);
        return last_;
    }

    std::atomic<int> heads{0}, handled{0};

private:
    mutable std::mutex mutex_;
    Request last_;
};

class ServiceServerTest : public ::testing::Test {
protected:
    void TearDown() override {
        if (server_) server_->stop();
    }
    // A server with the options `adjust` makes of the defaults (HostRule::Any).
    void start(const std::function<void(ServerOptions&)>& adjust = {}) {
        // The old server goes first, since it refers to the same service_ and a test may start
        // more than once.
        if (server_) server_->stop();
        server_.reset();
        ServerOptions options;
        options.hostRule = HostRule::Any;
        if (adjust) adjust(options);
        server_ = std::make_unique<Server>(options, service_);
        // The port is known only from here on, so request() and host() are of use only after
        // start().
        port_ = server_->start();
    }
    std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
    std::string request(const std::string& method, const std::string& target,
                        const std::vector<std::string>& headers = {}, const std::string& body = {}) const {
        return rawRequest(host(), method, target, headers, body);
    }
    std::optional<Reply> exchange(const std::string& bytes) {
        RawClient client(port_);
        if (!client.send(bytes)) return std::nullopt;
        return client.read();
    }

    // Declared before server_ so that it is destroyed after it.
    ScriptedService service_;
    std::unique_ptr<Server> server_;
    uint16_t port_ = 0;
};

} // namespace webserver::testing
