#include "live/line.hpp"

#include <openssl/ssl.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <condition_variable>

#include "base/clock.hpp"
#include "base/runtime.hpp"
#include "base/threads.hpp"
#include "live/frames.hpp"
#include "live/ports.hpp"
#include "live/text.hpp"
#include "service/http_client.hpp"
#include "service/rest.hpp"
#include "service/session.hpp"

namespace melvok_desktop::live {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using steady = std::chrono::steady_clock;

std::optional<std::string> line_url(std::string_view base) {
  const auto sep = base.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  const std::string_view scheme = base.substr(0, sep);
  std::string_view rest = base.substr(sep + 3);
  const auto slash = rest.find('/');
  const std::string_view host = slash == std::string_view::npos ? rest : rest.substr(0, slash);
  if (host.empty()) return std::nullopt;
  std::string ws;
  if (scheme == "http") {
    ws = "ws";
  } else if (scheme == "https") {
    ws = "wss";
  } else {
    return std::nullopt;
  }
  return ws + "://" + std::string(host) + "/ws";
}

std::optional<LineAddress> line_address(std::string_view url) {
  LineAddress a;
  std::string_view rest;
  if (url.starts_with("wss://")) {
    a.secure = true;
    rest = url.substr(6);
  } else if (url.starts_with("ws://")) {
    a.secure = false;
    rest = url.substr(5);
  } else {
    return std::nullopt;
  }
  const auto slash = rest.find('/');
  const std::string_view authority = slash == std::string_view::npos ? rest : rest.substr(0, slash);
  a.target = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;
  a.host_header = std::string(authority);
  std::string_view host = authority;
  std::string_view port;
  if (authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(1, close - 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port = after.substr(1);
    }
  } else if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return std::nullopt;
  if (!port.empty()) {
    if (port.size() > 5) return std::nullopt;
    unsigned v = 0;
    for (const char c : port) {
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + static_cast<unsigned>(c - '0');
    }
    if (v == 0 || v > 65535) return std::nullopt;
  }
  a.host = std::string(host);
  a.port = port.empty() ? (a.secure ? "443" : "80") : std::string(port);
  return a;
}

namespace {

struct Ctx {
  Live& live;
  LineConfig& config;
  TaskControl& control;
  const Ports& ports;
  void observe(LineEvent e) const {
    if (config.observe) config.observe(e);
  }
};

std::chrono::milliseconds scaled(std::chrono::milliseconds ms) { return clock().scale(ms); }

// One open connection and the three tasks that serve it (reader, writer, read-limit watch).
template <class Ws>
struct Conn {
  template <class... Args>
  explicit Conn(asio::any_io_executor ex, Args&&... args)
      : ws(std::forward<Args>(args)...), done(ex), watch(ex), last_turn(steady::now()) {}

  Ws ws;
  asio::steady_timer done;
  asio::steady_timer watch;
  steady::time_point last_turn;
  asio::cancellation_signal writer_stop;
  std::optional<LineEnd> outcome;
  bool finished = false;
  int alive = 0;

  void turn() { last_turn = steady::now(); }

  // The first end wins; the line is dropped at once and every task is told.
  void finish(LineEnd end) {
    if (finished) return;
    finished = true;
    outcome = end;
    beast::get_lowest_layer(ws).close();
    watch.cancel();
    writer_stop.emit(asio::cancellation_type::terminal);
    done.cancel();
  }

  void task_done() {
    --alive;
    done.cancel();
  }
};

template <class Ws>
asio::awaitable<void> conn_reader(std::shared_ptr<Conn<Ws>> c, Live& live, const Ports& ports) {
  beast::flat_buffer buffer;
  for (;;) {
    buffer.clear();
    auto [ec, n] = co_await c->ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
    (void)n;
    if (c->finished) break;
    if (ec) {
      const bool refused = ec == websocket::error::closed && c->ws.reason().code == kCloseRefused;
      c->finish(refused ? LineEnd::refused : LineEnd::ended);
      break;
    }
    c->turn();
    if (c->ws.got_text()) {
      const auto data = buffer.cdata();
      live_text_receive(live, ports, std::string_view(static_cast<const char*>(data.data()), data.size()));
    }
  }
  c->task_done();
}

template <class Ws>
asio::awaitable<bool> send_announcements(Conn<Ws>& c, Live& live) {
  auto [state, watch] = live_announcements(live);
  auto [e1, n1] = co_await c.ws.async_write(asio::buffer(state), asio::as_tuple(asio::use_awaitable));
  (void)n1;
  if (e1 || c.finished) co_return false;
  auto [e2, n2] = co_await c.ws.async_write(asio::buffer(watch), asio::as_tuple(asio::use_awaitable));
  (void)n2;
  co_return !e2 && !c.finished;
}

template <class Ws>
asio::awaitable<void> conn_writer(std::shared_ptr<Conn<Ws>> c, const Ctx* ctx, steady::time_point handshake_at) {
  co_await asio::this_coro::throw_if_cancelled(false);
  const auto period = scaled(kKeepAlive);
  auto next_due = handshake_at + period;
  while (!c->finished) {
    const auto now = steady::now();
    if (now >= next_due) {
      // A keep-alive that fell due while the line was busy goes out now; none is skipped.
      auto [ec, n] = co_await c->ws.async_write(asio::buffer(kKeepAliveFrame), asio::as_tuple(asio::use_awaitable));
      (void)n;
      if (c->finished) break;
      if (ec) {
        c->finish(LineEnd::ended);
        break;
      }
      next_due += period;
      c->turn();
      ctx->observe({LineEvent::Kind::keep_alive});
      continue;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next_due - now) + std::chrono::milliseconds(1);
    const bool woken = co_await ctx->live.announce_wake.wait(left);
    if (c->finished) break;
    if (!woken) continue;
    if (!co_await send_announcements(*c, ctx->live)) {
      c->finish(LineEnd::ended);
      break;
    }
    c->turn();
    ctx->observe({LineEvent::Kind::announced});
  }
  c->task_done();
}

template <class Ws>
asio::awaitable<void> conn_watch(std::shared_ptr<Conn<Ws>> c) {
  const auto limit = scaled(kReadLimit);
  while (!c->finished) {
    const auto due = c->last_turn + limit;
    if (steady::now() >= due) {
      c->finish(LineEnd::ended);
      break;
    }
    c->watch.expires_at(due);
    auto [ec] = co_await c->watch.async_wait(asio::as_tuple(asio::use_awaitable));
    (void)ec;
  }
  c->task_done();
}

// Runs an opened line to its end.
template <class Ws>
asio::awaitable<LineEnd> conn_run(std::shared_ptr<Conn<Ws>> c, const Ctx& ctx) {
  auto ex = co_await asio::this_coro::executor;
  const auto handshake_at = steady::now();
  ctx.observe({LineEvent::Kind::up});
  c->turn();
  if (!co_await send_announcements(*c, ctx.live)) c->finish(LineEnd::ended);
  if (!c->finished) {
    ctx.observe({LineEvent::Kind::announced});
    c->alive = 3;
    asio::co_spawn(ex, conn_reader(c, ctx.live, ctx.ports), asio::detached);
    asio::co_spawn(ex, conn_writer(c, &ctx, handshake_at),
                   asio::bind_cancellation_slot(c->writer_stop.slot(), asio::detached));
    asio::co_spawn(ex, conn_watch(c), asio::detached);
  }
  for (;;) {
    // A stop asked for before this wait began is seen here; one asked for during it cancels it.
    if (ctx.control.stop.load()) c->finish(LineEnd::ended);
    if (c->alive == 0) break;
    c->done.expires_at(steady::time_point::max());
    auto [ec] = co_await c->done.async_wait(asio::as_tuple(asio::use_awaitable));
    (void)ec;
  }
  co_return c->outcome.value_or(LineEnd::ended);
}

bool ip_literal(const std::string& host) {
  boost::system::error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

template <class Ws>
void decorate(Ws& ws, const std::string& protocol, const std::string& agent) {
  const bool agent_ok = header_value_ok(agent);
  ws.set_option(websocket::stream_base::decorator([protocol, agent, agent_ok](websocket::request_type& req) {
    req.set(http::field::sec_websocket_protocol, protocol);
    if (agent_ok) {
      req.set(http::field::user_agent, agent);
    } else {
      req.erase(http::field::user_agent);
    }
  }));
}

// One connection from the opening request to its end.
asio::awaitable<LineEnd> live_connection(const std::string& url, const std::string& token, const Ctx& ctx) {
  const auto address = line_address(url);
  if (!address) co_return LineEnd::ended;
  const std::string protocol = "bearer, " + token;
  if (!header_value_ok(protocol)) co_return LineEnd::ended;
  const std::string agent = ctx.config.user_agent ? ctx.config.user_agent() : service::user_agent();

  auto ex = co_await asio::this_coro::executor;
  const auto deadline = steady::now() + scaled(kConnectLimit);

  // Name lookup, bounded by the same deadline as the rest of the opening.
  auto resolver = std::make_shared<tcp::resolver>(ex);
  auto guard = std::make_shared<asio::steady_timer>(ex, deadline);
  guard->async_wait([resolver](const boost::system::error_code& ec) {
    if (!ec) resolver->cancel();
  });
  auto [rec, endpoints] =
      co_await resolver->async_resolve(address->host, address->port, asio::as_tuple(asio::use_awaitable));
  guard->cancel();
  if (rec || ctx.control.stop.load()) co_return LineEnd::ended;

  beast::tcp_stream stream(ex);
  stream.expires_at(deadline);
  auto [cec, where] = co_await stream.async_connect(endpoints, asio::as_tuple(asio::use_awaitable));
  (void)where;
  if (cec || ctx.control.stop.load()) co_return LineEnd::ended;
  stream.socket().set_option(tcp::no_delay(true));

  if (!address->secure) {
    using Ws = websocket::stream<beast::tcp_stream>;
    auto c = std::make_shared<Conn<Ws>>(ex, std::move(stream));
    decorate(c->ws, protocol, agent);
    beast::get_lowest_layer(c->ws).expires_at(deadline);
    auto [hec] = co_await c->ws.async_handshake(address->host_header, address->target, asio::as_tuple(asio::use_awaitable));
    if (hec || ctx.control.stop.load()) co_return LineEnd::ended;
    beast::get_lowest_layer(c->ws).expires_never();
    co_return co_await conn_run(c, ctx);
  }

  // The server's certificate is checked against the system's roots (and the build's extra CA).
  auto tls = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
  tls->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 | asio::ssl::context::no_sslv3 |
                   asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1);
  {
    boost::system::error_code ignored;
    tls->set_default_verify_paths(ignored);
    const std::string extra = service::extra_ca_file();
    if (!extra.empty()) tls->load_verify_file(extra, ignored);
  }
  tls->set_verify_mode(asio::ssl::verify_peer);

  using Ws = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;
  // The TLS context outlives the stream that uses it.
  auto c = std::shared_ptr<Conn<Ws>>(new Conn<Ws>(ex, std::move(stream), *tls), [tls](Conn<Ws>* p) { delete p; });
  auto& ssl = c->ws.next_layer();
  if (!ip_literal(address->host)) SSL_set_tlsext_host_name(ssl.native_handle(), address->host.c_str());
  ssl.set_verify_callback(asio::ssl::host_name_verification(address->host));
  auto [tec] = co_await ssl.async_handshake(asio::ssl::stream_base::client, asio::as_tuple(asio::use_awaitable));
  if (tec || ctx.control.stop.load()) co_return LineEnd::ended;
  decorate(c->ws, protocol, agent);
  auto [hec] = co_await c->ws.async_handshake(address->host_header, address->target, asio::as_tuple(asio::use_awaitable));
  if (hec || ctx.control.stop.load()) co_return LineEnd::ended;
  beast::get_lowest_layer(c->ws).expires_never();
  co_return co_await conn_run(c, ctx);
}

asio::awaitable<void> pause(const Ctx& ctx, std::chrono::milliseconds wait) {
  ctx.observe({LineEvent::Kind::sleep, LineEnd::ended, wait});
  if (ctx.control.stop.load()) co_return;
  asio::steady_timer timer(co_await asio::this_coro::executor, scaled(wait));
  auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  (void)ec;
}

asio::awaitable<void> live_supervisor(LineConfig config, std::shared_ptr<Live> live, std::shared_ptr<TaskControl> control) {
  co_await asio::this_coro::throw_if_cancelled(false);
  Runtime& rt = config.runtime != nullptr ? *config.runtime : runtime();
  const Ctx ctx{*live, config, *control, *config.ports};
  std::chrono::milliseconds backoff = kBackoffFirst;
  while (!control->stop.load()) {
    const service::KeyStore keys = config.keys;
    auto load = [keys]() -> std::optional<service::Session> {
      try {
        auto loaded = service::session_load(keys);
        if (loaded && loaded->has_value()) return **loaded;
      } catch (...) {
        // A worker that fails counts as no session.
      }
      return std::nullopt;
    };
    auto session = co_await rt.run_blocking(std::move(load));
    if (control->stop.load()) break;
    const auto url = line_url(config.api_base ? config.api_base() : service::api_base());
    if (!session || !url) {
      co_await pause(ctx, kNoSessionWait);
      continue;
    }

    ctx.observe({LineEvent::Kind::attempt});
    const LineEnd end = co_await live_connection(*url, session->access_token, ctx);
    session.reset();
    const bool was_up = live->line_up.exchange(false);
    live->sync_wake.notify_one();
    ctx.observe({LineEvent::Kind::end, end});
    if (control->stop.load()) break;

    if (end == LineEnd::ended) {
      if (was_up) backoff = kBackoffFirst;
      co_await pause(ctx, backoff);
      backoff = std::min(backoff * 2, kBackoffCap);
      continue;
    }

    const auto dir = config.data_dir;
    auto renew = [dir, keys]() -> std::optional<std::string> {
      try {
        auto answer = service::session_refresh(dir, keys);
        if (answer) return *answer;
      } catch (...) {
        // A failed worker is one more answer that is not "ok".
      }
      return std::nullopt;
    };
    auto word = co_await rt.run_blocking(std::move(renew));
    ctx.observe({LineEvent::Kind::renewal, LineEnd::refused, {}, word.value_or(std::string())});
    if (word && *word == "ok") {
      backoff = kBackoffFirst;
      continue;
    }
    if (word && (*word == "relink" || *word == "unlinked")) end_word_store(*live, *word);
    co_await pause(ctx, kRenewalWait);
  }
}

}  // namespace

namespace {

// The line's own event loop: one thread, so that a received frame is read, handled and the
// next read started without handing work between threads (with the runtime's workers each
// frame would wake another thread, several times slower under a stream of frames).
struct LineLoop {
  asio::io_context io{1};
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
};

}  // namespace

std::shared_ptr<TaskHandle> live_supervisor_start(LineConfig config, std::shared_ptr<Live> live) {
  if (!config.ports) config.ports = std::make_shared<const Ports>();
  auto loop = std::make_shared<LineLoop>();
  thread_detached([loop] { loop->io.run(); }, kBigThreadStack);
  return task_start(
      loop->io.get_executor(),
      [config = std::move(config), live = std::move(live)](std::shared_ptr<TaskControl> control) {
        return live_supervisor(config, live, std::move(control));
      },
      [loop] { loop->work.reset(); }, loop);
}

}  // namespace melvok_desktop::live
