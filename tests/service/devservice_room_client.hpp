#pragma once
// A bare client of the development service's room relay for tests: opens
// "wss://127.0.0.1:<room port>/rtc" (trusting the service's CA), sends text and binary
// messages and reads what the relay sends, one message at a time.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "service/devservice_process.hpp"

namespace melvok_test {

inline unsigned short room_port_of(const DevService& service) {
  std::ifstream in(service.dir() / "room_port");
  unsigned p = 0;
  if (!(in >> p) || p == 0) throw std::runtime_error("the room relay wrote no port");
  return static_cast<unsigned short>(p);
}

struct RoomMessage {
  bool binary = false;
  std::string bytes;
  nlohmann::json json() const { return nlohmann::json::parse(bytes, nullptr, false); }
};

class RoomClient {
 public:
  RoomClient(const DevService& service, const std::string& target = "/rtc")
      : tls_(boost::asio::ssl::context::tls_client), ws_(io_, tls_) {
    namespace beast = boost::beast;
    tls_.load_verify_file(service.ca().string());
    tls_.set_verify_mode(boost::asio::ssl::verify_peer);
    beast::get_lowest_layer(ws_).connect(
        boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), room_port_of(service)));
    ws_.next_layer().set_verify_callback(boost::asio::ssl::host_name_verification("127.0.0.1"));
    ws_.next_layer().handshake(boost::asio::ssl::stream_base::client);
    ws_.handshake("127.0.0.1", target);
  }
  ~RoomClient() {
    boost::beast::error_code ec;
    boost::beast::get_lowest_layer(ws_).socket().close(ec);
  }

  void send(const nlohmann::json& message) { send_text(message.dump()); }
  void send_text(const std::string& text) {
    ws_.text(true);
    ws_.write(boost::asio::buffer(text));
  }
  void send_binary(const std::string& bytes) {
    ws_.binary(true);
    ws_.write(boost::asio::buffer(bytes));
  }

  // The next message, or none when none came within `within` (the read stays pending, so a
  // later call still gets it) or the connection ended (`ended()`).
  std::optional<RoomMessage> next(std::chrono::milliseconds within = std::chrono::seconds(10)) {
    if (ended_) return std::nullopt;
    if (!pending_) {
      buffer_.clear();
      done_ = false;
      pending_ = true;
      ws_.async_read(buffer_, [this](boost::beast::error_code e, std::size_t) {
        ec_ = e;
        done_ = true;
      });
    }
    io_.restart();
    io_.run_for(within);
    if (!done_) return std::nullopt;
    pending_ = false;
    if (ec_) {
      ended_ = true;
      return std::nullopt;
    }
    return RoomMessage{ws_.got_binary(), boost::beast::buffers_to_string(buffer_.cdata())};
  }

  // The next text message whose type is `type`, skipping others (and binary messages).
  std::optional<nlohmann::json> next_of(const std::string& type, std::chrono::milliseconds within = std::chrono::seconds(10)) {
    const auto until = std::chrono::steady_clock::now() + within;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      auto m = next(left);
      if (!m) return std::nullopt;
      if (m->binary) continue;
      auto j = m->json();
      if (j.is_object() && j.value("type", "") == type) return j;
    }
  }

  // The next binary message, skipping text ones.
  std::optional<std::string> next_binary(std::chrono::milliseconds within = std::chrono::seconds(10)) {
    const auto until = std::chrono::steady_clock::now() + within;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      auto m = next(left);
      if (!m) return std::nullopt;
      if (m->binary) return m->bytes;
    }
  }

  // Reads until the connection ends; true when it did within `within`.
  bool ends_within(std::chrono::milliseconds within) {
    const auto until = std::chrono::steady_clock::now() + within;
    while (!ended_) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      next(left);
    }
    return true;
  }

  bool ended() const { return ended_; }

  // Joins with `token`; the "joined" answer, or the "error" message the relay refused with.
  nlohmann::json join(const std::string& token) {
    send({{"type", "join"}, {"token", token}});
    for (;;) {
      auto m = next();
      if (!m) throw std::runtime_error("the relay answered no join");
      if (m->binary) continue;
      auto j = m->json();
      if (j.value("type", "") == "joined" || j.value("type", "") == "error") return j;
    }
  }

 private:
  boost::asio::io_context io_;
  boost::asio::ssl::context tls_;
  boost::beast::websocket::stream<boost::beast::ssl_stream<boost::beast::tcp_stream>> ws_;
  boost::beast::flat_buffer buffer_;
  bool pending_ = false;
  bool done_ = false;
  boost::beast::error_code ec_;
  bool ended_ = false;
};

// A binary media message of the relay's frame: [sid length][sid][media].
inline std::string media_message(const std::string& sid, const std::string& media) {
  return std::string(1, static_cast<char>(sid.size())) + sid + media;
}

}  // namespace melvok_test
