#pragma once

namespace webserver {

// What the core closes when it stops: an HTTP connection, or whatever a route
// turned one into (a WebSocket, say) and handed to Core::adopt.
class Connection {
public:
    virtual ~Connection() = default;
    // From any thread: closes soon, on the connection's own strand.
    virtual void closeFromServer() = 0;
};

} // namespace webserver
