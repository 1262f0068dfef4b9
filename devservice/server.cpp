#include "server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <chrono>
#include <iostream>

namespace melvok_devservice {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using Stream = TlsStream;

namespace {

constexpr std::size_t kBodyLimit = 64 * 1024 * 1024;

asio::awaitable<void> serve(Stream stream, const Router& router, Control& control, LiveHub& hub) {
  using namespace std::chrono_literals;
  beast::error_code ec;
  beast::get_lowest_layer(stream).expires_after(30s);
  co_await stream.async_handshake(asio::ssl::stream_base::server, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return;

  beast::flat_buffer buffer;
  for (;;) {
    beast::get_lowest_layer(stream).expires_after(120s);
    http::request_parser<http::string_body> parser;
    parser.body_limit(kBodyLimit);
    co_await http::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
    if (ec == http::error::body_limit) {
      // Said before the body is read (its length is known from the header): the client hears
      // why, and the connection ends since the rest of the body is never used.
      Response refusal = error_answer(413, "too_large");
      refusal.keep_alive(false);
      refusal.prepare_payload();
      beast::get_lowest_layer(stream).expires_after(10s);
      co_await http::async_write(stream, refusal, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      // The client may still be sending: what it sends is read and dropped (for a while, and
      // up to a bound) before closing, as closing with unread bytes resets the connection and
      // the client could lose the answer it has not read yet.
      const std::uint64_t told = parser.content_length().value_or(2 * kBodyLimit);
      const std::uint64_t bound = std::min<std::uint64_t>(told, 2 * kBodyLimit);
      std::array<char, 64 * 1024> scratch{};
      std::uint64_t dropped = buffer.size();
      beast::get_lowest_layer(stream).expires_after(10s);
      while (dropped < bound) {
        const std::size_t n = co_await stream.async_read_some(asio::buffer(scratch), asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
        dropped += n;
      }
      break;
    }
    if (ec) co_return;
    Request request = parser.release();

    std::optional<Response> answer;
    if (!Control::is_control(request)) {
      control.record(request);
      if (auto script = control.take(request)) {
        if (script->delay_ms > 0) {
          beast::get_lowest_layer(stream).expires_never();
          asio::steady_timer timer(co_await asio::this_coro::executor);
          timer.expires_after(std::chrono::milliseconds(script->delay_ms));
          co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        }
        if (script->drop) {
          beast::get_lowest_layer(stream).socket().close(ec);
          co_return;
        }
        if (script->status) answer = script->answer();
      }
    }
    if (!answer && LiveHub::is_line_request(request)) {
      co_await hub.serve(std::move(stream), std::move(request));
      co_return;
    }
    if (!answer) answer = router.dispatch(request);
    if (!answer) answer = error_answer(404, "not_found");

    answer->version(request.version());
    answer->keep_alive(request.keep_alive());
    answer->prepare_payload();
    beast::get_lowest_layer(stream).expires_after(60s);
    co_await http::async_write(stream, *answer, asio::redirect_error(asio::use_awaitable, ec));
    if (ec || !request.keep_alive()) break;
  }
  beast::get_lowest_layer(stream).expires_after(5s);
  co_await stream.async_shutdown(asio::redirect_error(asio::use_awaitable, ec));
}

asio::awaitable<void> accept_loop(tcp::acceptor& acceptor, asio::ssl::context& tls, const Router& router, Control& control,
                                  LiveHub& hub) {
  for (;;) {
    beast::error_code ec;
    // Each connection runs on a strand of its own.
    tcp::socket socket =
        co_await acceptor.async_accept(asio::make_strand(acceptor.get_executor()), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      if (ec == asio::error::operation_aborted) co_return;
      continue;
    }
    auto executor = socket.get_executor();
    Stream stream(beast::tcp_stream(std::move(socket)), tls);
    asio::co_spawn(executor, serve(std::move(stream), router, control, hub), [](std::exception_ptr e) {
      if (!e) return;
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& ex) {
        std::cerr << "devservice: connection: " << ex.what() << "\n";
      }
    });
  }
}

}  // namespace

Server::Server(asio::io_context& io, asio::ssl::context& tls, const Router& router, Control& control, LiveHub& hub,
               const tcp::endpoint& where)
    : io_(io), tls_(tls), router_(router), control_(control), hub_(hub), acceptor_(io) {
  acceptor_.open(where.protocol());
  acceptor_.set_option(asio::socket_base::reuse_address(true));
  acceptor_.bind(where);
  acceptor_.listen(asio::socket_base::max_listen_connections);
}

unsigned short Server::port() const { return acceptor_.local_endpoint().port(); }

void Server::start() { asio::co_spawn(io_, accept_loop(acceptor_, tls_, router_, control_, hub_), asio::detached); }

}  // namespace melvok_devservice
