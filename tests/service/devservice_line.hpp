#pragma once
// A bare live line to the development service for tests of what the service pushes: opens
// "/ws" over TLS (trusting the service's CA) with a device's access token and reads the text
// frames one by one. The greeting is read on opening, so once constructed the service has the
// line registered and every later push reaches it.
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "service/devservice_process.hpp"

namespace melvok_test {

class ServiceLine {
 public:
  ServiceLine(const DevService& service, const std::string& access_token)
      : tls_(boost::asio::ssl::context::tls_client), ws_(io_, tls_) {
    namespace beast = boost::beast;
    namespace websocket = beast::websocket;
    tls_.load_verify_file(service.ca().string());
    tls_.set_verify_mode(boost::asio::ssl::verify_peer);
    beast::get_lowest_layer(ws_).connect(
        boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), service.port()));
    ws_.next_layer().handshake(boost::asio::ssl::stream_base::client);
    ws_.set_option(websocket::stream_base::decorator([access_token](websocket::request_type& request) {
      request.set(beast::http::field::sec_websocket_protocol, "bearer, " + access_token);
    }));
    ws_.handshake("127.0.0.1", "/ws");
    auto hello = next();
    if (!hello || (*hello)["type"] != "hello") throw std::runtime_error("the live line gave no greeting");
  }

  // The next text frame, or none when none came within `within` (the line is spent then).
  std::optional<nlohmann::json> next(std::chrono::milliseconds within = std::chrono::seconds(10)) {
    if (spent_) return std::nullopt;
    boost::beast::flat_buffer buffer;
    bool done = false;
    boost::beast::error_code ec;
    ws_.async_read(buffer, [&](boost::beast::error_code e, std::size_t) {
      ec = e;
      done = true;
    });
    io_.restart();
    io_.run_for(within);
    if (!done) {
      spent_ = true;
      boost::beast::get_lowest_layer(ws_).close();
      io_.restart();
      io_.run();
      return std::nullopt;
    }
    if (ec) {
      spent_ = true;
      return std::nullopt;
    }
    return nlohmann::json::parse(boost::beast::buffers_to_string(buffer.cdata()), nullptr, false);
  }

 private:
  boost::asio::io_context io_;
  boost::asio::ssl::context tls_;
  boost::beast::websocket::stream<boost::beast::ssl_stream<boost::beast::tcp_stream>> ws_;
  bool spent_ = false;
};

}  // namespace melvok_test
