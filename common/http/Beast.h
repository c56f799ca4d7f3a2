#pragma once
// Boost.Beast and Asio as the core and the servers built on it see them, with
// the short names they use.

// Asio 1.74 uses std::exchange without including it.
#include <utility>

// Asio's scheduler trips GCC's flow-based null-dereference check once inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnull-dereference"
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#pragma GCC diagnostic pop

#include <string_view>

namespace webserver {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

using Answer = http::response<http::string_body>;
using HttpRequest = http::request<http::string_body>;

inline std::string_view text(beast::string_view v) { return {v.data(), v.size()}; }
inline beast::string_view bsv(std::string_view v) { return {v.data(), v.size()}; }

} // namespace webserver
