#pragma once
// An HTTP server for a Service: the core's listener, budgets, limits and
// rules, with each checked request handed to the service.

#include "http/ServerOptions.h"
#include "http/Service.h"

#include <cstdint>
#include <memory>
#include <string>

namespace webserver {

class Server {
public:
    // The service must outlive the server.
    Server(ServerOptions options, Service& service);
    ~Server();  // stops and joins
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds and listens (std::runtime_error naming the address when it
    // cannot), starts the threads, returns the bound port (0 in the options
    // takes a free one). Once.
    uint16_t start();
    // Closes every connection, waits for every reply not yet given (called
    // or dropped), and joins every thread; idempotent.
    void stop();
    // "http://ADDR:PORT"; valid after start().
    std::string address() const;
    uint16_t port() const;

    // Connections open now (diagnostics and tests).
    size_t openConnections() const;

    class Impl;

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace webserver
