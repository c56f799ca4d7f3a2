#pragma once
// A browser's side of /api/socket for tests: blocking, every read bounded by
// three seconds so a server that never sends what it should fails a test
// instead of hanging it.

#include "ServerTestSupport.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnull-dereference"
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#pragma GCC diagnostic pop

#include <sys/socket.h>
#include <sys/time.h>

#include <optional>
#include <string>

namespace display::testing {

class SocketClient {
    using tcp = boost::asio::ip::tcp;

public:
    // `query` goes before the token: "changes=1&".
    explicit SocketClient(uint16_t port, int receiveBuffer = 0, const std::string& query = "") : ws_(ioc_) {
        auto& socket = ws_.next_layer();
        socket.open(tcp::v4());
        if (receiveBuffer > 0) socket.set_option(boost::asio::socket_base::receive_buffer_size(receiveBuffer));
        timeval limit{3, 0};
        setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        setsockopt(socket.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        socket.connect({boost::asio::ip::address_v4::loopback(), port});
        const std::string host = "127.0.0.1:" + std::to_string(port);
        ws_.set_option(boost::beast::websocket::stream_base::decorator(
            [host](boost::beast::websocket::request_type& req) { req.set(boost::beast::http::field::origin, "http://" + host); }));
        ws_.handshake(host, "/api/socket?" + query + "token=" + kToken, ec_);
    }

    bool open() const { return !ec_ && ws_.is_open(); }
    bool send(const std::string& text, bool binary = false) {
        ws_.binary(binary);
        ws_.write(boost::asio::buffer(text), ec_);
        return !ec_;
    }
    // The next message, or nothing once the socket is closed or three seconds
    // passed without one (the socket is closed then). Read asynchronously:
    // a blocking read goes on waiting once the socket's own timeout is up.
    std::optional<std::string> read() {
        boost::beast::flat_buffer buffer;
        bool done = false;
        ws_.async_read(buffer, [&](boost::beast::error_code ec, size_t) {
            ec_ = ec;
            done = true;
        });
        ioc_.restart();
        ioc_.run_for(std::chrono::seconds(3));
        if (!done) {
            boost::beast::error_code ignored;
            ws_.next_layer().close(ignored);
            ioc_.restart();
            ioc_.run();
            ec_ = boost::asio::error::timed_out;
        }
        if (ec_) return std::nullopt;
        return boost::beast::buffers_to_string(buffer.data());
    }
    // The close code the server sent, once a read has failed.
    int closeCode() const { return ws_.reason().code; }
    void close() {
        boost::beast::error_code ignored;
        ws_.close(boost::beast::websocket::close_code::normal, ignored);
    }

private:
    boost::asio::io_context ioc_;
    boost::beast::websocket::stream<tcp::socket> ws_;
    boost::beast::error_code ec_;
};

} // namespace display::testing
