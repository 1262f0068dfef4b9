// The WebSocket-over-TLS line to the room relay, on Boost.Beast with its own io thread.
#include <openssl/ssl.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "rtc/client/signal_channel.hpp"
#include "service/http_client.hpp"

namespace melvok_desktop::rtc::client {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// Tells addresses from names, because the TLS server name extension carries only names.
bool ip_literal(const std::string& host) {
  boost::system::error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

// The five-character cap keeps `value` at 99999 or less, so the sum cannot overflow before the
// range check. "65535" passes; "0" and "65536" do not.
bool port_ok(std::string_view port) {
  if (port.empty() || port.size() > 5) return false;
  unsigned value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value >= 1 && value <= 65535;
}

bool host_char_ok(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

struct Outgoing {
  bool binary = false;
  std::string text;
  std::vector<std::uint8_t> bytes;
};

// One WebSocket line driven by one io_context. The opening thread runs that context until the
// handshakes finish, then `io_` takes it over and does all reads and writes. Callers meet it at
// two points: sends are posted to the io thread, and received messages pass through `inbox_` under
// `mutex_`. Handlers capture a bare `this`, so the io thread is joined before the members go away
// when the channel is destroyed from another thread.
class WssChannel final : public SignalChannel, public std::enable_shared_from_this<WssChannel> {
 public:
  explicit WssChannel(WssOptions options) : options_(options), tls_(asio::ssl::context::tls_client), ws_(ioc_, tls_) {}

  ~WssChannel() override {
    close();
    if (io_.joinable()) {
      if (io_.get_id() == std::this_thread::get_id()) {
        io_.detach();
      } else {
        io_.join();
      }
    }
  }

  Status open(const WssAddress& address) {
    tls_.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                     asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1);
    {
      // Load errors are ignored because they can only leave fewer roots: with peer verification
      // on, a missing root makes the handshake fail.
      boost::system::error_code ignored;
      tls_.set_default_verify_paths(ignored);
      const std::string extra = service::extra_ca_file();
      if (!extra.empty()) tls_.load_verify_file(extra, ignored);
    }
    tls_.set_verify_mode(asio::ssl::verify_peer);

    // Every step of the opening runs on this thread, bounded by one deadline.
    const auto deadline = std::chrono::steady_clock::now() + options_.connect_timeout;
    std::string failure;
    tcp::resolver resolver(ioc_);
    // The stream's own deadline does not cover name lookup, so this timer cancels the resolver
    // when time runs out.
    asio::steady_timer guard(ioc_, deadline);
    guard.async_wait([&](const boost::system::error_code& ec) {
      if (!ec) resolver.cancel();
    });
    auto& lowest = beast::get_lowest_layer(ws_);
    auto& ssl = ws_.next_layer();
    if (!ip_literal(address.host) && !SSL_set_tlsext_host_name(ssl.native_handle(), address.host.c_str())) {
      return fail("the room relay's name cannot be used for TLS");
    }
    // The stream was made before the context was set up: its own verify mode is set here too.
    ssl.set_verify_mode(asio::ssl::verify_peer);
    ssl.set_verify_callback(asio::ssl::host_name_verification(address.host));
    // This cap applies to both kinds of message; the lower one for text is checked in `read_next`.
    ws_.read_message_max(kBinaryLimit);

    // Each step starts the next from its handler. A failing step sets `failure` and starts
    // nothing, so the context runs out of work and `run` returns.
    resolver.async_resolve(address.host, address.port, [&](const boost::system::error_code& ec, tcp::resolver::results_type results) {
      // Left waiting, the timer would keep `run` from returning until the deadline.
      guard.cancel();
      if (ec) {
        failure = "the room relay's address was not found";
        return;
      }
      // Set once, this deadline spans the connect and both handshakes.
      lowest.expires_at(deadline);
      lowest.async_connect(results, [&](const boost::system::error_code& ec, const tcp::endpoint&) {
        if (ec) {
          failure = ec == beast::error::timeout ? "the room relay did not answer in time" : "the room relay cannot be reached";
          return;
        }
        boost::system::error_code ignored;
        lowest.socket().set_option(tcp::no_delay(true), ignored);
        ssl.async_handshake(asio::ssl::stream_base::client, [&](const boost::system::error_code& ec) {
          if (ec) {
            failure = ec == beast::error::timeout ? "the room relay did not answer in time"
                                                  : "the room relay's certificate or TLS was refused";
            return;
          }
          ws_.async_handshake(address.host_header, address.target, [&](const boost::system::error_code& ec) {
            if (ec) {
              failure = ec == beast::error::timeout ? "the room relay did not answer in time"
                                                    : "the room relay refused the connection";
              return;
            }
            // The opening deadline would otherwise cut the line later; from here the WebSocket
            // timeouts set below take over.
            lowest.expires_never();
          });
        });
      });
    });
    // Blocks until no handler is left, which is why the handlers above may capture locals by
    // reference.
    ioc_.run();
    if (!failure.empty()) return fail(failure);

    websocket::stream_base::timeout timeouts = websocket::stream_base::timeout::suggested(beast::role_type::client);
    timeouts.handshake_timeout = std::chrono::seconds(5);  // also bounds the closing handshake
    ws_.set_option(timeouts);

    // The first `run` ended for lack of work and left the context stopped; without a restart the
    // second would return at once.
    ioc_.restart();
    // Keeps the io thread running when no read or write is pending. `close` also takes its
    // presence as the sign that the line was opened.
    work_.emplace(asio::make_work_guard(ioc_));
    read_next();
    io_ = std::thread([this] { ioc_.run(); });
    return {};
  }

  // Success means the message was queued, not that it reached the relay.
  Status send_text(std::string text) override {
    if (text.size() > kTextLimit) return fail("the message is too long for the room relay");
    return enqueue(Outgoing{false, std::move(text), {}});
  }

  Status send_binary(std::vector<std::uint8_t> bytes) override {
    if (bytes.size() > kBinaryLimit) return fail("the media message is too long for the room relay");
    return enqueue(Outgoing{true, {}, std::move(bytes)});
  }

  std::optional<SignalMessage> receive() override {
    std::unique_lock lock(mutex_);
    // Messages that arrived before the end are still handed out; none comes only when the inbox is
    // empty as well.
    wake_.wait(lock, [&] { return ended_ || !inbox_.empty(); });
    if (inbox_.empty()) return std::nullopt;
    auto m = std::move(inbox_.front());
    inbox_.pop_front();
    return m;
  }

  // Only the first caller goes on to stop the io thread; later ones return at once. Receivers are
  // woken before the closing handshake starts, so they do not wait for it.
  void close() override {
    bool first = false;
    {
      std::lock_guard lock(mutex_);
      first = !closing_;
      closing_ = true;
      if (!ended_) end_locked("closed");
    }
    wake_.notify_all();
    // Without a work guard the opening never finished, and there is no io thread to stop.
    if (!first || !work_) return;
    // The polite close runs on the io thread; whatever happens, the io thread stops soon after.
    asio::post(ioc_, [this] {
      // The handler holds the timer's own pointer, keeping it alive until it fires. It bounds the
      // shutdown at three seconds if the relay never answers or a write hangs.
      auto stopper = std::make_shared<asio::steady_timer>(ioc_, std::chrono::seconds(3));
      stopper->async_wait([this, stopper](const boost::system::error_code&) { ioc_.stop(); });
      if (ws_.is_open() && !writing_) {
        ws_.async_close(websocket::close_code::normal, [this](const boost::system::error_code&) { ioc_.stop(); });
      } else if (!ws_.is_open()) {
        ioc_.stop();
      } else {
        // A write is under way: the close waits for it (Beast allows one write at a time).
        close_after_write_ = true;
      }
    });
    work_.reset();
    // Waits for the posted handlers, since they use this object. On the io thread itself a join
    // would wait for its own end.
    if (io_.joinable() && io_.get_id() != std::this_thread::get_id()) io_.join();
  }

  std::string end_reason() const override {
    std::lock_guard lock(mutex_);
    return reason_;
  }

 private:
  // The caller must hold `mutex_`. The first reason wins: after `close` records "closed", the read
  // it aborts cannot replace that with a failure.
  void end_locked(std::string reason) {
    if (ended_) return;
    ended_ = true;
    reason_ = std::move(reason);
  }

  void end(std::string reason) {
    {
      std::lock_guard lock(mutex_);
      end_locked(std::move(reason));
    }
    wake_.notify_all();
  }

  // Bytes are counted here, before the post, so senders on other threads see them at once. With
  // the default limit of 4194304 and 4000000 bytes waiting, 200000 bytes of media are refused and
  // 100000 accepted. Text is counted too but not refused for size.
  Status enqueue(Outgoing m) {
    const std::size_t size = m.binary ? m.bytes.size() : m.text.size();
    {
      std::lock_guard lock(mutex_);
      if (ended_) return fail("the room connection has ended");
      // Media gives way when the line is behind; control messages are small and always go.
      if (m.binary && queued_bytes_ + size > options_.send_queue_bytes) return fail("the room connection is behind");
      queued_bytes_ += size;
    }
    // Posting moves the message to the io thread, so `outbox_` and `writing_` need no lock.
    asio::post(ioc_, [this, m = std::move(m)]() mutable {
      outbox_.push_back(std::move(m));
      if (!writing_) write_next();
    });
    return {};
  }

  // On the io thread only.
  void write_next() {
    if (outbox_.empty()) {
      writing_ = false;
      if (close_after_write_) {
        close_after_write_ = false;
        ws_.async_close(websocket::close_code::normal, [this](const boost::system::error_code&) { ioc_.stop(); });
      }
      return;
    }
    // A close is waiting: drop what has not been started, then call again so that the empty branch
    // above sends the close.
    if (close_after_write_) {
      outbox_.clear();
      write_next();
      return;
    }
    writing_ = true;
    // The write does not copy the payload, so the message stays at the front until `done` pops it.
    // Adding to the back of a deque leaves this reference valid.
    Outgoing& m = outbox_.front();
    ws_.binary(m.binary);
    auto done = [this](const boost::system::error_code& ec, std::size_t) {
      const auto& sent = outbox_.front();
      const std::size_t size = sent.binary ? sent.bytes.size() : sent.text.size();
      outbox_.pop_front();
      {
        std::lock_guard lock(mutex_);
        queued_bytes_ -= size;
      }
      if (ec) {
        end("the room connection failed");
        // The byte count is not lowered for the dropped messages; `enqueue` refuses on `ended_`
        // before it looks at the count.
        outbox_.clear();
        writing_ = false;
        return;
      }
      write_next();
    };
    if (m.binary) {
      ws_.async_write(asio::buffer(m.bytes), std::move(done));
    } else {
      ws_.async_write(asio::buffer(m.text), std::move(done));
    }
  }

  // Keeps exactly one read pending by calling itself after each message. A return without that
  // call ends reading for good.
  void read_next() {
    buffer_.clear();
    ws_.async_read(buffer_, [this](const boost::system::error_code& ec, std::size_t) {
      if (ec) {
        end(ec == websocket::error::closed ? "the room relay closed the connection" : "the room connection failed");
        return;
      }
      SignalMessage m;
      m.binary = ws_.got_binary();
      const auto data = buffer_.cdata();
      const auto* p = static_cast<const char*>(data.data());
      // The stream lets text through up to the larger binary limit, so it is checked here: 65536
      // bytes pass, 65537 end the line.
      if (!m.binary && data.size() > kTextLimit) {
        end("the room relay sent a message over the limit");
        return;
      }
      if (m.binary) {
        m.bytes.assign(reinterpret_cast<const std::uint8_t*>(p), reinterpret_cast<const std::uint8_t*>(p) + data.size());
      } else {
        m.text.assign(p, data.size());
      }
      bool overflow = false;
      {
        std::lock_guard lock(mutex_);
        if (ended_) return;
        // With the default of 1024 messages waiting, one more binary message is dropped and
        // reading goes on, while one more text message ends the line.
        if (inbox_.size() < options_.receive_queue_messages) {
          inbox_.push_back(std::move(m));
        } else if (!m.binary) {
          overflow = true;  // control messages are never dropped: a reader that far behind ends the line
        }
      }
      if (overflow) {
        end("the room client fell behind");
        return;
      }
      wake_.notify_all();
      read_next();
    });
  }

  WssOptions options_;
  // Declared before the stream and the work guard so that it is built first and destroyed after
  // them.
  asio::io_context ioc_;
  asio::ssl::context tls_;
  websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::thread io_;
  beast::flat_buffer buffer_;

  // The io thread's own.
  std::deque<Outgoing> outbox_;
  bool writing_ = false;
  bool close_after_write_ = false;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<SignalMessage> inbox_;
  // Payload bytes accepted but not yet written, including the message now being sent. Guarded by
  // `mutex_`.
  std::size_t queued_bytes_ = 0;
  bool ended_ = false;
  // Separate from `ended_` because a failed line has ended but still needs one `close` to stop its
  // io thread.
  bool closing_ = false;
  std::string reason_;
};

}  // namespace

Result<WssAddress> wss_address(std::string_view url) {
  constexpr std::string_view scheme = "wss://";
  if (url.size() < scheme.size() || url.substr(0, scheme.size()) != scheme) {
    return fail("the room address must start with wss://");
  }
  std::string_view rest = url.substr(scheme.size());
  const auto slash = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, slash);
  // No path at all means "/", but a query or fragment straight after the host is refused below.
  std::string_view target = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
  if (const auto hash = target.find('#'); hash != std::string_view::npos) target = target.substr(0, hash);
  if (target.empty() || target.front() == '?') return fail("the room address has no path");
  // Spaces, control characters and non-ASCII bytes would break the HTTP request line, so they must
  // arrive percent-encoded.
  for (char c : target) {
    if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7f) {
      return fail("the room address holds characters a request line cannot carry");
    }
  }
  if (authority.find('@') != std::string_view::npos) return fail("the room address must not carry a user name");
  WssAddress a;
  std::string_view port = "443";
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return fail("the room address's host is not valid");
    a.host = std::string(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return fail("the room address's host is not valid");
      port = after.substr(1);
    }
    boost::system::error_code ec;
    const auto ip = asio::ip::make_address(a.host, ec);
    if (ec || !ip.is_v6()) return fail("the room address's host is not valid");
  } else {
    // An IPv6 address without brackets fails here: "::1" splits into port "1" and host ":", and a
    // colon is not a valid host character.
    const auto colon = authority.rfind(':');
    if (colon != std::string_view::npos) {
      port = authority.substr(colon + 1);
      authority = authority.substr(0, colon);
    }
    a.host = std::string(authority);
    for (char c : a.host) {
      if (!host_char_ok(c)) return fail("the room address's host is not valid");
    }
  }
  if (a.host.empty()) return fail("the room address has no host");
  if (!port_ok(port)) return fail("the room address's port is not valid");
  a.port = std::string(port);
  a.target = std::string(target);
  // Brackets return for the header only; the resolver and the certificate check use the bare
  // address. The default port is left out of the header.
  const std::string host_part = a.host.find(':') != std::string::npos ? "[" + a.host + "]" : a.host;
  a.host_header = port == "443" ? host_part : host_part + ":" + a.port;
  return a;
}

// If opening fails, the channel is dropped here without ever having started its io thread.
Result<std::shared_ptr<SignalChannel>> wss_connect(std::string_view url, WssOptions options) {
  auto address = wss_address(url);
  if (!address) return fail(address.error());
  auto channel = std::make_shared<WssChannel>(options);
  auto opened = channel->open(*address);
  if (!opened) return fail(opened.error());
  return channel;
}

}  // namespace melvok_desktop::rtc::client
