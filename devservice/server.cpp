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
#include <optional>
#include <variant>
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
// The most of an unwanted request body that is read and dropped to keep a connection going.
constexpr std::uint64_t kDropMost = 1024 * 1024;
constexpr std::size_t kPiece = 64 * 1024;

using Clock = std::chrono::steady_clock;

// How a script shapes a body: cut after so many bytes, or held to so many bytes a second.
struct Pace {
  std::optional<std::uint64_t> cut;
  std::optional<std::uint64_t> rate;
};

Pace pace_of(const std::optional<Script>& script) { return script ? Pace{script->cut_after, script->rate_bytes} : Pace{}; }

// The size of the next piece of a paced body with `left` bytes to go after `done`.
std::size_t piece_size(const Pace& pace, std::uint64_t done, std::uint64_t left) {
  std::uint64_t n = std::min<std::uint64_t>(left, kPiece);
  if (pace.rate) n = std::min<std::uint64_t>(n, std::max<std::uint64_t>(1, *pace.rate / 20));
  if (pace.cut && *pace.cut > done) n = std::min<std::uint64_t>(n, *pace.cut - done);
  return static_cast<std::size_t>(n);
}

// Waits until `done` bytes are due at the pace's rate since `start`.
asio::awaitable<void> pace_wait(const Pace& pace, Clock::time_point start, std::uint64_t done) {
  if (!pace.rate) co_return;
  const auto due = start + std::chrono::microseconds(done * 1'000'000 / *pace.rate);
  if (due <= Clock::now()) co_return;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_at(due);
  beast::error_code ec;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

// Ends the connection after what was written so far: the peer reads it all, then the end of
// the stream without TLS's own close.
void cut_off(Stream& stream) {
  beast::error_code ec;
  auto& socket = beast::get_lowest_layer(stream).socket();
  socket.shutdown(tcp::socket::shutdown_send, ec);
  socket.close(ec);
}

struct Written {
  std::uint64_t bytes = 0;
  bool whole = false;
};

// Writes the answer's head and then `body` (not the head's own body) at the pace given.
asio::awaitable<Written> answer_write(Stream& stream, Response& head, std::string_view body, Pace pace) {
  beast::error_code ec;
  head.body().clear();
  head.content_length(body.size());
  http::response_serializer<http::string_body> serializer(head);
  beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(60));
  co_await http::async_write_header(stream, serializer, asio::redirect_error(asio::use_awaitable, ec));
  Written out;
  if (ec) co_return out;
  const auto start = Clock::now();
  while (out.bytes < body.size()) {
    if (pace.cut && out.bytes >= *pace.cut) {
      cut_off(stream);
      co_return out;
    }
    const std::size_t n = piece_size(pace, out.bytes, body.size() - out.bytes);
    beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(60));
    co_await asio::async_write(stream, asio::buffer(body.data() + out.bytes, n), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return out;
    out.bytes += n;
    co_await pace_wait(pace, start, out.bytes);
  }
  out.whole = true;
  co_return out;
}

// Reads `length` bytes of a request body whose head was read (first what the buffer holds),
// at the pace given, into `into` when there is one. False when the connection ended or was
// cut first; `got` counts what arrived.
asio::awaitable<bool> body_read(Stream& stream, beast::flat_buffer& buffer, std::uint64_t length, Pace pace, std::string* into,
                                std::uint64_t& got) {
  beast::error_code ec;
  std::array<char, kPiece> scratch{};
  const auto start = Clock::now();
  got = 0;
  while (got < length) {
    if (pace.cut && got >= *pace.cut) {
      cut_off(stream);
      co_return false;
    }
    const std::size_t want = piece_size(pace, got, length - got);
    std::size_t n = 0;
    if (buffer.size() > 0) {
      n = std::min(want, buffer.size());
      if (into) into->append(static_cast<const char*>(buffer.data().data()), n);
      buffer.consume(n);
    } else {
      beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(60));
      n = co_await stream.async_read_some(asio::buffer(scratch.data(), want), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return false;
      if (into) into->append(scratch.data(), n);
    }
    got += n;
    co_await pace_wait(pace, start, got);
  }
  co_return true;
}

asio::awaitable<void> delay(int ms) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_after(std::chrono::milliseconds(ms));
  beast::error_code ec;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

// One request to the file store, its head read: uploads stream their body in (the script's
// cut and pace apply to it), downloads stream the file out (the script's cut and pace apply
// to that). Answers whether the connection goes on.
asio::awaitable<bool> store_serve(Stream& stream, beast::flat_buffer& buffer, http::request_parser<http::empty_body>& head,
                                  FileStore& files, Control& control) {
  const auto& request = head.get();
  const std::string target(request.target());
  const std::string path = split_target(target).first;
  const std::string method(request.method_string());
  const auto part = FileStore::part_of(path);
  const std::optional<std::uint64_t> length =
      head.chunked() ? std::nullopt : std::optional<std::uint64_t>(head.content_length().value_or(0));
  const bool keep = request.keep_alive();
  const unsigned version = request.version();

  const std::optional<Script> script = control.take(method, path);
  if (script && script->delay_ms > 0) {
    beast::get_lowest_layer(stream).expires_never();
    co_await delay(script->delay_ms);
  }
  if (script && script->drop) {
    files.log(method, path, part, 0, 0);
    cut_off(stream);
    co_return false;
  }

  Response answer;
  std::shared_ptr<const std::string> blob;
  std::uint64_t got = 0;
  bool body_whole = length.has_value();
  if (request.method() == http::verb::put) {
    std::variant<FileStore::Slot, Response> begun =
        script && script->status ? std::variant<FileStore::Slot, Response>(script->answer()) : files.put_begin(target, length);
    auto* slot = std::get_if<FileStore::Slot>(&begun);
    std::string data;
    if (slot) data.reserve(static_cast<std::size_t>(slot->length));
    if (length && (slot || *length <= kBodyLimit)) {
      const bool read = co_await body_read(stream, buffer, *length, pace_of(script), slot ? &data : nullptr, got);
      if (!read) {
        files.log(method, path, part, got, 0);
        co_return false;
      }
    } else {
      body_whole = false;
    }
    answer = slot ? files.put_end(*slot, std::move(data)) : std::get<Response>(std::move(begun));
  } else {
    if (length && *length > 0) {
      if (*length <= kDropMost) {
        const bool read = co_await body_read(stream, buffer, *length, Pace{}, nullptr, got);
        if (!read) co_return false;
      } else {
        body_whole = false;
      }
    }
    if (script && script->status) {
      answer = script->answer();
    } else if (request.method() == http::verb::get) {
      auto found = files.get(target);
      if (auto* bytes = std::get_if<std::shared_ptr<const std::string>>(&found)) {
        blob = *bytes;
        answer = Response{http::status::ok, version};
        answer.set(http::field::content_type, "application/octet-stream");
      } else {
        answer = std::get<Response>(std::move(found));
      }
    } else {
      answer = error_answer(405, "method_not_allowed");
    }
  }

  const bool goes_on = keep && body_whole;
  answer.version(version);
  answer.keep_alive(goes_on);
  const unsigned status = answer.result_int();
  if (blob || request.method() == http::verb::get) {
    std::string own = std::move(answer.body());
    const std::string_view body = blob ? std::string_view(*blob) : std::string_view(own);
    const Written written = co_await answer_write(stream, answer, body, pace_of(script));
    files.log(method, path, part, written.bytes, written.whole ? status : 0);
    co_return written.whole && goes_on;
  }
  files.log(method, path, part, got, status);
  answer.prepare_payload();
  beast::error_code ec;
  beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(60));
  co_await http::async_write(stream, answer, asio::redirect_error(asio::use_awaitable, ec));
  co_return !ec && goes_on;
}

// Answers 413 for a body above kBodyLimit, said before the body is read (its length is known
// from the head): the client hears why, and the connection ends since the rest of the body is
// never used.
asio::awaitable<void> too_large_refuse(Stream& stream, beast::flat_buffer& buffer, std::optional<std::uint64_t> told) {
  beast::error_code ec;
  Response refusal = error_answer(413, "too_large");
  refusal.keep_alive(false);
  refusal.prepare_payload();
  beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(10));
  co_await http::async_write(stream, refusal, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return;
  // The client may still be sending: what it sends is read and dropped (for a while, and
  // up to a bound) before closing, as closing with unread bytes resets the connection and
  // the client could lose the answer it has not read yet.
  const std::uint64_t bound = std::min<std::uint64_t>(told.value_or(2 * kBodyLimit), 2 * kBodyLimit);
  std::array<char, 64 * 1024> scratch{};
  std::uint64_t dropped = buffer.size();
  beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(10));
  while (dropped < bound) {
    const std::size_t n = co_await stream.async_read_some(asio::buffer(scratch), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    dropped += n;
  }
}

asio::awaitable<void> serve(Stream stream, const Router& router, Control& control, LiveHub& hub, FileStore& files) {
  using namespace std::chrono_literals;
  beast::error_code ec;
  beast::get_lowest_layer(stream).expires_after(30s);
  co_await stream.async_handshake(asio::ssl::stream_base::server, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return;

  beast::flat_buffer buffer;
  for (;;) {
    beast::get_lowest_layer(stream).expires_after(120s);
    // The head first: the file store streams bodies that do not fit the in-memory limit.
    http::request_parser<http::empty_body> head;
    head.body_limit(boost::none);
    co_await http::async_read_header(stream, buffer, head, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    if (FileStore::is_store_request(std::string_view(head.get().target().data(), head.get().target().size()))) {
      const bool goes_on = co_await store_serve(stream, buffer, head, files, control);
      if (!goes_on) co_return;
      continue;
    }
    const std::optional<std::uint64_t> told =
        head.content_length() ? std::optional<std::uint64_t>(*head.content_length()) : std::nullopt;
    if (told && *told > kBodyLimit) {
      co_await too_large_refuse(stream, buffer, told);
      co_return;
    }
    http::request_parser<http::string_body> parser(std::move(head));
    parser.body_limit(kBodyLimit);
    co_await http::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
    if (ec == http::error::body_limit) {
      co_await too_large_refuse(stream, buffer, std::nullopt);
      co_return;
    }
    if (ec) co_return;
    Request request = parser.release();

    std::optional<Response> answer;
    std::optional<Script> script;
    if (!Control::is_control(request)) {
      control.record(request);
      script = control.take(request);
      if (script) {
        if (script->delay_ms > 0) {
          beast::get_lowest_layer(stream).expires_never();
          co_await delay(script->delay_ms);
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
    if (script && (script->cut_after || script->rate_bytes)) {
      std::string body = std::move(answer->body());
      const Written written = co_await answer_write(stream, *answer, body, pace_of(script));
      if (!written.whole || !request.keep_alive()) co_return;
      continue;
    }
    answer->prepare_payload();
    beast::get_lowest_layer(stream).expires_after(60s);
    co_await http::async_write(stream, *answer, asio::redirect_error(asio::use_awaitable, ec));
    if (ec || !request.keep_alive()) break;
  }
  beast::get_lowest_layer(stream).expires_after(5s);
  co_await stream.async_shutdown(asio::redirect_error(asio::use_awaitable, ec));
}

asio::awaitable<void> accept_loop(tcp::acceptor& acceptor, asio::ssl::context& tls, const Router& router, Control& control,
                                  LiveHub& hub, FileStore& files) {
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
    asio::co_spawn(executor, serve(std::move(stream), router, control, hub, files), [](std::exception_ptr e) {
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
               FileStore& files, const tcp::endpoint& where)
    : io_(io), tls_(tls), router_(router), control_(control), hub_(hub), files_(files), acceptor_(io) {
  acceptor_.open(where.protocol());
  acceptor_.set_option(asio::socket_base::reuse_address(true));
  acceptor_.bind(where);
  acceptor_.listen(asio::socket_base::max_listen_connections);
}

unsigned short Server::port() const { return acceptor_.local_endpoint().port(); }

void Server::start() { asio::co_spawn(io_, accept_loop(acceptor_, tls_, router_, control_, hub_, files_), asio::detached); }

}  // namespace melvok_devservice
