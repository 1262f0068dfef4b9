/*
 * Relays call media and signalling between the participants of rooms over WebSocket on TLS, bound
 * to the loopback address. An accepted connection becomes a Peer; session shakes hands, reads its
 * messages and hands text to text_take and binary frames to binary_take, which look up the room
 * and queue output on the other peers. Each peer has a strand that owns its socket, queue and
 * timers, while rooms, publications and the tap are guarded by mutex_, so code holding the mutex
 * reaches a peer's socket by posting. A connection must join with a token before anything else it
 * sends is accepted. Cleanup runs once the session ends, so closing the socket is enough to make a
 * peer leave.
 */
#include "relay.hpp"

#include <openssl/rand.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <algorithm>
#include <fstream>
#include <future>
#include <iostream>
#include <stdexcept>

#include "send_queue.hpp"
#include "token.hpp"

namespace melvok_devservice::room {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// A character's position is its six-bit value: base64_encode indexes the text by value and
// base64_ok searches it for the value.
constexpr std::string_view kStdAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Packs three bytes into 24 bits and writes them as four six-bit characters. The reserve rounds up
// to whole groups, so 4 bytes reserve (4 + 2) / 3 * 4 = 8 characters.
std::string base64_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += kStdAlphabet[(v >> 18) & 63];
    out += kStdAlphabet[(v >> 12) & 63];
    out += kStdAlphabet[(v >> 6) & 63];
    out += kStdAlphabet[v & 63];
  }
  // One or two bytes left over still fill a group of four, with "=" for the missing characters.
  // The single byte 0x4D gives v = 0x4D0000, whose top two six-bit values are 19 and 16, so the
  // text is "TQ==".
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kStdAlphabet[(v >> 18) & 63];
    out += kStdAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kStdAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Canonical standard Base64 (padding only at the end, unused bits zero).
bool base64_ok(std::string_view text) {
  // A multiple of four that is not empty has at least four characters, so reading the last but one
  // below stays in range.
  if (text.size() % 4 != 0) return false;
  if (text.empty()) return true;
  std::size_t pad = 0;
  // At most two "=" count as padding. One anywhere else reaches the lookup, is not in the alphabet
  // and fails the text, as in "A===".
  if (text.back() == '=') pad = text[text.size() - 2] == '=' ? 2 : 1;
  int last = 0;
  for (std::size_t i = 0; i < text.size() - pad; ++i) {
    const auto at = kStdAlphabet.find(text[i]);
    if (at == std::string_view::npos) return false;
    last = static_cast<int>(at);
  }
  // With one "=" the last character carries 2 bits that belong to no byte, with two it carries 4.
  // "TQ==" passes because Q is 16 and 16 & 15 is 0; "TR==" fails because R is 17 and leaves 1.
  if (pad == 1 && (last & 0x03) != 0) return false;
  if (pad == 2 && (last & 0x0f) != 0) return false;
  return true;
}

// Gives "TR_" and 12 random letters or digits, 15 characters in all, which fits the one-byte
// length that leads a binary message. When no random bytes are to be had it throws, which ends the
// publishing client's session through the handler in serve.
std::string track_sid() {
  static constexpr std::string_view kAlnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char random[12];
  if (RAND_bytes(random, sizeof random) != 1) throw std::runtime_error("room: no random bytes");
  std::string sid = "TR_";
  for (unsigned char b : random) sid += kAlnum[b % kAlnum.size()];
  return sid;
}

// Gives -1 for a character that is no hex digit; percent_decode relies on that to tell escapes
// from plain text.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes one query part: "%41" becomes 4 * 16 + 1 = 65, "A", and "+" becomes a space. A broken or
// cut-off escape is not an error; its "%" is kept as it stands.
std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else if (s[i] == '+') {
      out += ' ';
    } else {
      out += s[i];
    }
  }
  return out;
}

// The value of `name` in the target's query, decoded.
std::optional<std::string> query_value(std::string_view target, std::string_view name) {
  // The first pair with the name wins. A name without "=" gives an empty text, which differs from
  // no value at all: "/rtc?room" names the empty room, "/rtc" names none.
  const auto q = target.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view rest = target.substr(q + 1);
  while (!rest.empty()) {
    const auto amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    const auto eq = pair.find('=');
    // Pairs are split before decoding, so an escaped "&" or "=" stays part of its name or value.
    // Without "=", eq is npos and the whole pair is the name.
    if (percent_decode(pair.substr(0, eq)) == name) {
      return eq == std::string_view::npos ? std::string() : percent_decode(pair.substr(eq + 1));
    }
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

const std::set<std::string> kSources = {"camera", "microphone", "screen_share", "screen_share_audio", "unknown"};
// Counted in bytes, for each text that text_field reads from a client's message.
constexpr std::size_t kFieldMax = 256;
constexpr std::size_t kDestinationsMax = 256;

// No value means the message is bad: a required field is missing, is no text or is too long. A
// missing optional field gives an empty text instead, so callers need to test only whether there
// is a value.
std::optional<std::string> text_field(const json& m, const char* key, bool required = true) {
  auto it = m.find(key);
  if (it == m.end()) return required ? std::nullopt : std::optional<std::string>(std::string());
  if (!it->is_string() || it->get_ref<const std::string&>().size() > kFieldMax) return std::nullopt;
  return it->get<std::string>();
}

// A missing field takes the fallback, a field of another type gives no value. With an empty
// fallback the field is in effect required.
std::optional<bool> bool_field(const json& m, const char* key, std::optional<bool> fallback) {
  auto it = m.find(key);
  if (it == m.end()) return fallback;
  if (!it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

}  // namespace

using TlsStream = beast::ssl_stream<beast::tcp_stream>;

// One client connection. It is held by shared pointer from the relay's sets, the coroutines and
// each posted handler, so it outlives whichever of them ends first. The stream is declared before
// the timers because they take its executor, the connection's strand.
struct RoomRelay::Peer {
  explicit Peer(TlsStream s) : ws(std::move(s)), wake(ws.get_executor()), alive(ws.get_executor()) {}

  websocket::stream<TlsStream> ws;
  asio::steady_timer wake;
  asio::steady_timer alive;
  // On the peer's strand only.
  SendQueue queue;
  // Set once the session is over. It stops the writer and the watch loops and makes send discard
  // what still arrives.
  bool ended = false;
  bool close_after = false;  // a graceful close once the queue is written
  Clock::time_point heard = Clock::now();

  // Under the relay's mutex.
  bool joined = false;
  std::string identity;
  std::string room;
  // Subscription is the default, so only the exceptions are kept: a sid that is not in here is
  // delivered.
  std::set<std::string> off;  // sids this participant unsubscribed from
  // On the strand: the room the address named ("/rtc?room=..."), when it named one.
  std::optional<std::string> wanted_room;

  // Ends the connection at once (from any thread).
  static void cut(const std::shared_ptr<Peer>& peer) {
    // The socket may be used on its strand alone, hence the post. Closing it makes the pending
    // read fail, which ends the session and runs the cleanup in serve.
    asio::post(peer->ws.get_executor(), [peer] {
      beast::error_code ec;
      beast::get_lowest_layer(peer->ws).socket().shutdown(tcp::socket::shutdown_both, ec);
      beast::get_lowest_layer(peer->ws).close();
    });
  }
  // Queues a message (from any thread); a client whose queue is full of messages that
  // cannot be dropped stopped reading, and its connection ends.
  static void send(const std::shared_ptr<Peer>& peer, Outgoing item, bool close = false) {
    // Posting returns at once, so callers may hold the relay's mutex. Messages queued under that
    // mutex reach a peer in the order they were sent.
    asio::post(peer->ws.get_executor(), [peer, item = std::move(item), close]() mutable {
      // Nothing follows a message that asked for the close, so a refusal is the last thing the
      // client reads.
      if (peer->ended || peer->close_after) return;
      if (peer->queue.push(std::move(item)) == SendQueue::Pushed::overflow) {
        beast::get_lowest_layer(peer->ws).close();
        return;
      }
      // Set after the push and in the same handler, so the writer finds the message before it sees
      // an empty queue with a close pending.
      if (close) peer->close_after = true;
      // Ends the writer's wait. If the writer is in the middle of a write this does nothing, and
      // it finds the message when it looks at the queue again.
      peer->wake.cancel();
    });
  }
  static void send_json(const std::shared_ptr<Peer>& peer, const json& message, bool close = false) {
    send(peer, Outgoing{Outgoing::Kind::text, std::make_shared<const std::string>(message.dump())}, close);
  }
  // Closes the connection once what is queued was written (from any thread).
  static void close_soon(const std::shared_ptr<Peer>& peer) {
    asio::post(peer->ws.get_executor(), [peer] {
      peer->close_after = true;
      peer->wake.cancel();
    });
  }
  // The client gets the error and then a normal close. The peer leaves its room later, when
  // session notices the pending close or the connection ends.
  static void refuse(const std::shared_ptr<Peer>& peer, const std::string& code) {
    send_json(peer, json{{"type", "error"}, {"code", code}}, true);
  }
};

namespace {

using Peer = RoomRelay::Peer;

// Sends the queue one message at a time, as a WebSocket stream allows just one write at once. An
// empty queue leads either to the graceful close, if one was asked for, or to sleep.
asio::awaitable<void> peer_writer(std::shared_ptr<Peer> peer) {
  while (!peer->ended) {
    if (peer->queue.empty()) {
      if (peer->close_after) {
        auto [ec] = co_await peer->ws.async_close(websocket::close_code::normal, asio::as_tuple(asio::use_awaitable));
        (void)ec;
        beast::get_lowest_layer(peer->ws).close();
        break;
      }
      // The timer serves as a signal and is not meant to expire: send and close_soon cancel it. No
      // wake-up is lost, since nothing else runs on the strand between the look at the queue and
      // the start of the wait.
      peer->wake.expires_at(asio::steady_timer::time_point::max());
      auto [ec] = co_await peer->wake.async_wait(asio::as_tuple(asio::use_awaitable));
      (void)ec;
      continue;
    }
    // The item holds a share of the bytes, so the buffer lives until the write is done.
    Outgoing item = peer->queue.pop();
    // The frame type belongs to the stream, not to the message, so it has to be set again before
    // each write.
    peer->ws.binary(item.kind != Outgoing::Kind::text);
    auto [ec, n] = co_await peer->ws.async_write(asio::buffer(*item.bytes), asio::as_tuple(asio::use_awaitable));
    (void)n;
    if (ec) {
      // The reading side fails in turn, and that is what takes the peer out of its room.
      beast::get_lowest_layer(peer->ws).close();
      break;
    }
  }
}

// Drops the client once nothing came from it for `silence`.
asio::awaitable<void> peer_watch(std::shared_ptr<Peer> peer, std::chrono::milliseconds silence) {
  // The deadline is worked out afresh in each round, so reading never touches the timer. With a
  // silence of 15 s and a message at 10 s, the timer fires at 15 s, finds the deadline moved to 25
  // s and sleeps again.
  while (!peer->ended) {
    const auto due = peer->heard + silence;
    if (Clock::now() >= due) {
      beast::get_lowest_layer(peer->ws).close();
      break;
    }
    peer->alive.expires_at(due);
    auto [ec] = co_await peer->alive.async_wait(asio::as_tuple(asio::use_awaitable));
    (void)ec;
  }
}

}  // namespace

// Loads the secret that join checks tokens against but opens no port; run does that. The acceptor
// sits on a strand of its own, through which stop and start reach it.
RoomRelay::RoomRelay(asio::ssl::context& tls, fs::path dir, RelayOptions options, std::function<std::int64_t()> now_s)
    : tls_(tls),
      dir_(std::move(dir)),
      options_(options),
      now_s_(std::move(now_s)),
      secret_(room_secret_load(dir_)),
      accept_strand_(asio::make_strand(io_)),
      acceptor_(accept_strand_),
      limit_(options.participant_limit) {}

// The threads are joined before the members go, because the handlers they run use this object.
RoomRelay::~RoomRelay() {
  {
    std::lock_guard lock(mutex_);
    for (const auto& p : peers_) Peer::cut(p);
  }
  work_.reset();
  io_.stop();
  for (auto& t : threads_) t.join();
}

// Opens the port and starts accepting. Once a port is known it is used again, so after stop and
// start the number in the room_port file still holds. Throws when the port cannot be had.
void RoomRelay::listen_open() {
  const tcp::endpoint where(asio::ip::make_address("127.0.0.1"), port_ != 0 ? port_ : options_.port);
  acceptor_.open(where.protocol());
  acceptor_.set_option(asio::socket_base::reuse_address(true));
  acceptor_.bind(where);
  acceptor_.listen(asio::socket_base::max_listen_connections);
  // Asking for port 0 lets the system pick one, so the real number is read back here.
  port_ = acceptor_.local_endpoint().port();
  accept_next();
}

// Called once, before any relay thread exists, which is why it opens the port and sets listening_
// without the strand or the lock.
void RoomRelay::run() {
  listen_open();
  listening_ = true;
  // The file is written under another name and then renamed, so whoever waits for room_port does
  // not read a half-written number.
  const fs::path part = dir_ / "room_port.part";
  {
    std::ofstream out(part, std::ios::trunc);
    out << port_ << "\n";
  }
  fs::rename(part, dir_ / "room_port");
  // Keeps the threads in io_.run() while there is nothing to do, as after stop; start needs them
  // to run its handler.
  work_.emplace(io_.get_executor());
  for (unsigned i = 0; i < std::max(1u, options_.threads); ++i) threads_.emplace_back([this] { io_.run(); });
}

// Accepts one connection and then calls itself again. Each socket gets a new strand, which is what
// lets several threads serve different peers at once.
void RoomRelay::accept_next() {
  acceptor_.async_accept(asio::make_strand(io_), [this](beast::error_code ec, tcp::socket socket) {
    // Ends the chain when the acceptor was closed; listen_open begins a new one. After other
    // errors accepting goes on.
    if (ec == asio::error::operation_aborted || !acceptor_.is_open()) return;
    if (!ec) {
      auto peer = std::make_shared<Peer>(TlsStream(beast::tcp_stream(std::move(socket)), tls_));
      bool taken = false;
      {
        // stop clears listening_ and cuts the known peers under this same lock. A connection
        // accepted around that moment is therefore either in the set and cut, or not taken at all.
        std::lock_guard lock(mutex_);
        if (listening_) {
          peers_.insert(peer);
          taken = true;
        }
      }
      if (taken) serve(peer);
    }
    accept_next();
  });
}

// The life of one connection: TLS handshake, HTTP request, WebSocket upgrade, then the message
// loop. Returning early at any stage is enough, as serve's completion handler cleans up in each
// case.
asio::awaitable<void> RoomRelay::session(std::shared_ptr<Peer> peer) {
    using namespace std::chrono_literals;
    auto& stream = peer->ws.next_layer();
    // One deadline for the handshake and the request together, since it is not renewed in between.
    beast::get_lowest_layer(stream).expires_after(30s);
    auto [hec] = co_await stream.async_handshake(asio::ssl::stream_base::server, asio::as_tuple(asio::use_awaitable));
    if (hec) co_return;
    beast::flat_buffer buffer;
    http::request_parser<http::empty_body> parser;
    parser.header_limit(16 * 1024);
    auto [rec, rn] = co_await http::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
    (void)rn;
    if (rec) co_return;
    auto request = parser.release();
    const std::string target(request.target());
    const std::string path = target.substr(0, target.find('?'));
    // Another path gets 404, and a plain request for the right path gets 400; both connections end
    // after the answer.
    if (path != "/rtc" || !websocket::is_upgrade(request)) {
      http::response<http::string_body> answer{path != "/rtc" ? http::status::not_found : http::status::bad_request,
                                               request.version()};
      answer.set(http::field::server, "melvok-devservice");
      answer.set(http::field::content_type, "application/json");
      answer.body() = path != "/rtc" ? R"({"code":"not_found"})" : R"({"code":"bad_request"})";
      answer.keep_alive(false);
      answer.prepare_payload();
      auto [wec, wn] = co_await http::async_write(stream, answer, asio::as_tuple(asio::use_awaitable));
      (void)wec;
      (void)wn;
      co_return;
    }
    // Kept for join, which has the token checked against it.
    peer->wanted_room = query_value(target, "room");

    // From here the WebSocket stream's own timeouts count, and the one of the TCP layer must not
    // cut a running call.
    beast::get_lowest_layer(stream).expires_never();
    // 30 s for the opening and closing handshakes and no idle limit, because peer_watch judges
    // silence.
    peer->ws.set_option(websocket::stream_base::timeout{30s, websocket::stream_base::none(), false});
    peer->ws.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& res) { res.set(http::field::server, "melvok-devservice"); }));
    // Our own limits are checked piece by piece below, so the client hears why it is closed.
    peer->ws.read_message_max(4 * kBinaryMax);
    auto [aec] = co_await peer->ws.async_accept(request, asio::as_tuple(asio::use_awaitable));
    if (aec) co_return;
    // The time spent on the handshakes must not count as silence.
    peer->heard = Clock::now();
    // Writer and watch start only now, as nothing may be written before the upgrade is accepted.
    asio::co_spawn(peer->ws.get_executor(), peer_writer(peer), asio::detached);
    asio::co_spawn(peer->ws.get_executor(), peer_watch(peer, options_.silence), asio::detached);

    beast::flat_buffer message;
    bool closing = false;
    for (;;) {
      message.clear();
      bool too_big = false;
      beast::error_code ec;
      do {
        auto [e, n] = co_await peer->ws.async_read_some(message, 64 * 1024, asio::as_tuple(asio::use_awaitable));
        (void)n;
        ec = e;
        if (ec) break;
        // The size is checked after each piece, so an oversized message is given up early and not
        // collected to its end.
        if (message.size() > (peer->ws.got_text() ? kTextMax : kBinaryMax)) too_big = true;
      } while (!too_big && !peer->ws.is_message_done());
      if (ec) break;
      // A refusal or a leave was queued: what comes after it is not read.
      if (peer->close_after) {
        closing = true;
        break;
      }
      // Counts finished or refused messages only; a message still arriving in pieces does not put
      // off the silence limit.
      peer->heard = Clock::now();
      if (too_big) {
        Peer::refuse(peer, "bad_message");
        closing = true;
        break;
      }
      if (peer->ws.got_text()) {
        text_take(peer, beast::buffers_to_string(message.cdata()));
      } else {
        binary_take(peer, std::make_shared<const std::string>(beast::buffers_to_string(message.cdata())));
      }
    }
    if (closing) {
      // A refused or leaving client is out of its room at once; the writer still sends what
      // is queued (the refusal) and closes, and reading meanwhile takes the client's close.
      {
        // Usually the first removal; the later call from peer_gone then finds joined false and
        // does nothing.
        std::lock_guard lock(mutex_);
        remove_locked(peer);
      }
      for (;;) {
        message.clear();
        auto [e, n] = co_await peer->ws.async_read(message, asio::as_tuple(asio::use_awaitable));
        (void)n;
        if (e) break;
      }
    }
}

// Starts the session and holds the one cleanup that follows it, whether it returned or threw.
void RoomRelay::serve(std::shared_ptr<Peer> peer) {
  asio::co_spawn(peer->ws.get_executor(), session(peer), [this, peer](std::exception_ptr e) {
    if (e) {
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& ex) {
        std::cerr << "devservice: room connection: " << ex.what() << "\n";
      }
    }
    // Set before the timers are cancelled, so the two loops see it when they wake and end.
    peer->ended = true;
    peer->wake.cancel();
    peer->alive.cancel();
    beast::get_lowest_layer(peer->ws).close();
    peer_gone(peer);
  });
}

void RoomRelay::peer_gone(const std::shared_ptr<Peer>& peer) {
  std::lock_guard lock(mutex_);
  peers_.erase(peer);
  remove_locked(peer);
}

// The owner is left out because the messages that carry a publication name the participant next to
// it.
json RoomRelay::publication_json(const Publication& p) {
  return json{{"sid", p.sid}, {"name", p.name}, {"kind", p.kind}, {"source", p.source}, {"muted", p.muted}};
}

bool RoomRelay::subscribed_locked(const Peer& peer, const std::string& sid) const { return !peer.off.contains(sid); }

// Takes the peer out of its room with its publications and tells the rest. The caller holds the
// mutex. It may be called repeatedly for one peer, as the joined flag lets only the first call
// work.
void RoomRelay::remove_locked(const std::shared_ptr<Peer>& peer) {
  if (!peer->joined) return;
  peer->joined = false;
  auto room_it = rooms_.find(peer->room);
  if (room_it == rooms_.end()) return;
  Room& room = room_it->second;
  auto it = room.peers.find(peer->identity);
  // The identity's entry goes only if it belongs to this very connection, not to one that took its
  // place.
  if (it == room.peers.end() || it->second != peer) return;
  room.peers.erase(it);
  std::vector<std::string> gone;
  for (auto p = room.publications.begin(); p != room.publications.end();) {
    if (p->second.owner == peer->identity) {
      gone.push_back(p->first);
      p = room.publications.erase(p);
    } else {
      ++p;
    }
  }
  const json left{{"type", "participant_left"}, {"identity", peer->identity}};
  for (auto& [identity, other] : room.peers) {
    // A sid that is gone needs no exception any more. The others get participant_left alone, with
    // no message for each track.
    for (const auto& sid : gone) other->off.erase(sid);
    Peer::send_json(other, left);
  }
  // Ends the room with its last participant. References to the room are dead after this, so
  // callers must look it up again.
  if (room.peers.empty()) rooms_.erase(room_it);
}

// Checks the token before taking the lock, then puts the peer into the room the pass names. Any
// refusal closes the connection.
void RoomRelay::join(const std::shared_ptr<Peer>& peer, const json& message) {
  const std::optional<std::string>& wanted = peer->wanted_room;
  auto token = message.find("token");
  if (token == message.end() || !token->is_string()) {
    Peer::refuse(peer, "bad_token");
    return;
  }
  const TokenCheck checked = token_check(secret_, token->get_ref<const std::string&>(), now_s_(), wanted);
  if (const auto* refusal = std::get_if<std::string>(&checked)) {
    Peer::refuse(peer, *refusal);
    return;
  }
  const Pass& pass = std::get<Pass>(checked);

  std::lock_guard lock(mutex_);
  // The relay may have stopped while the token was being checked.
  if (!listening_) {
    Peer::cut(peer);
    return;
  }
  // Creates the room if it is new, so a refusal further down must take an empty one away again.
  Room& room = rooms_[pass.room];
  auto existing = room.peers.find(pass.identity);
  // The identity's own earlier connection does not count, so a client can come back to a full
  // room. With a limit of 2 and a and b present, a second a sees 1 other and gets in, while c sees
  // 2 and is refused.
  const std::size_t others = room.peers.size() - (existing != room.peers.end() ? 1 : 0);
  if (others >= limit_) {
    if (room.peers.empty()) rooms_.erase(pass.room);
    Peer::refuse(peer, "room_full");
    return;
  }
  if (existing != room.peers.end()) {
    // A second join of the same identity replaces the first connection.
    std::shared_ptr<Peer> old = existing->second;
    // Removing first clears the old peer's joined flag, so its later cleanup cannot touch the new
    // connection. The rest of the room sees the identity leave and then join.
    remove_locked(old);
    Peer::cut(old);
  }
  Room& here = rooms_[pass.room];  // the room entry may have gone with the old connection
  peer->joined = true;
  peer->identity = pass.identity;
  peer->room = pass.room;
  peer->off.clear();

  // Built before the newcomer is entered, so the list holds the others alone, and the newcomer is
  // not told of its own arrival.
  json participants = json::array();
  std::set<std::string> keyframe_owners_sids;
  for (const auto& [identity, other] : here.peers) {
    json pubs = json::array();
    for (const auto& [sid, p] : here.publications) {
      if (p.owner == identity) pubs.push_back(publication_json(p));
    }
    participants.push_back(json{{"identity", identity}, {"publications", std::move(pubs)}});
  }
  Peer::send_json(peer, json{{"type", "joined"}, {"identity", pass.identity}, {"room", pass.room}, {"participants", participants}});
  const json joined{{"type", "participant_joined"}, {"identity", pass.identity}};
  for (const auto& [identity, other] : here.peers) Peer::send_json(other, joined);
  here.peers.emplace(pass.identity, peer);
  // The newcomer is subscribed to every video already there: their publishers start it with
  // a key frame.
  for (const auto& [sid, p] : here.publications) {
    if (p.kind != "video") continue;
    auto owner = here.peers.find(p.owner);
    if (owner != here.peers.end()) Peer::send_json(owner->second, json{{"type", "keyframe_request"}, {"sid", sid}});
  }
}

// Handles one text message. Broken JSON gives a value that is no object instead of an exception,
// and is refused like any other bad message.
void RoomRelay::text_take(const std::shared_ptr<Peer>& peer, const std::string& text) {
  const json m = json::parse(text, nullptr, false);
  if (!m.is_object() || !m.contains("type") || !m["type"].is_string()) {
    Peer::refuse(peer, "bad_message");
    return;
  }
  const std::string type = m["type"].get<std::string>();
  bool joined = false;
  {
    // Held just for this look, because join takes the same lock itself.
    std::lock_guard lock(mutex_);
    joined = peer->joined;
  }
  if (type == "join") {
    if (joined) {
      Peer::refuse(peer, "bad_message");
    } else {
      join(peer, m);
    }
    return;
  }
  if (!joined) {
    Peer::refuse(peer, "bad_message");
    return;
  }
  // Needs no room. Its use to the client is that any message, this one included, puts off the
  // silence limit.
  if (type == "ping") {
    Peer::send_json(peer, json{{"type", "pong"}});
    return;
  }

  std::lock_guard lock(mutex_);
  // Looked at again because a second connection with the same identity may have replaced this one
  // since the first look.
  if (!peer->joined) return;
  auto room_it = rooms_.find(peer->room);
  if (room_it == rooms_.end()) return;
  Room& room = room_it->second;
  auto others = [&](auto&& fn) {
    for (const auto& [identity, other] : room.peers) {
      if (other != peer) fn(identity, other);
    }
  };

  if (type == "leave") {
    remove_locked(peer);
    Peer::close_soon(peer);
    return;
  }
  if (type == "publish") {
    const auto cid = text_field(m, "cid");
    const auto name = text_field(m, "name", false);
    const auto kind = text_field(m, "kind");
    const auto source = text_field(m, "source", false);
    const auto muted = bool_field(m, "muted", false);
    // A wrong field ends the connection, while an empty or missing source is accepted and stored
    // as "unknown".
    if (!cid || !name || !kind || (*kind != "audio" && *kind != "video") || !source || !muted ||
        (!source->empty() && !kSources.contains(*source))) {
      Peer::refuse(peer, "bad_message");
      return;
    }
    Publication p{track_sid(), peer->identity, *name, *kind, source->empty() ? "unknown" : *source, *muted};
    // Returns the client's own cid beside the new sid, so it can tell which of its requests this
    // answers.
    Peer::send_json(peer, json{{"type", "published"}, {"cid", *cid}, {"sid", p.sid}});
    const json told{{"type", "track_published"}, {"identity", peer->identity}, {"publication", publication_json(p)}};
    bool watched = false;
    others([&](const std::string&, const std::shared_ptr<Peer>& other) {
      Peer::send_json(other, told);
      watched = true;
    });
    // Asked for only when somebody is there to watch. In an empty room join asks for it when the
    // first viewer arrives.
    if (watched && p.kind == "video") Peer::send_json(peer, json{{"type", "keyframe_request"}, {"sid", p.sid}});
    // Comes last because the publication is moved into the map, and the messages above still read
    // it.
    room.publications.emplace(p.sid, std::move(p));
    return;
  }
  if (type == "unpublish" || type == "mute" || type == "subscribe") {
    const auto sid = text_field(m, "sid");
    if (!sid) {
      Peer::refuse(peer, "bad_message");
      return;
    }
    auto pub = room.publications.find(*sid);
    if (type == "unpublish") {
      // A sid that is unknown or belongs to somebody else is ignored without an answer, and the
      // connection stays open.
      if (pub == room.publications.end() || pub->second.owner != peer->identity) return;
      room.publications.erase(pub);
      Peer::send_json(peer, json{{"type", "unpublished"}, {"sid", *sid}});
      const json told{{"type", "track_unpublished"}, {"identity", peer->identity}, {"sid", *sid}};
      others([&](const std::string&, const std::shared_ptr<Peer>& other) {
        other->off.erase(*sid);
        Peer::send_json(other, told);
      });
    } else if (type == "mute") {
      const auto muted = bool_field(m, "muted", std::nullopt);
      if (!muted) {
        Peer::refuse(peer, "bad_message");
        return;
      }
      if (pub == room.publications.end() || pub->second.owner != peer->identity) return;
      // Stored so that later joiners learn it from the participant list. The others are told now,
      // and the sender gets no answer.
      pub->second.muted = *muted;
      const json told{{"type", "track_muted"}, {"identity", peer->identity}, {"sid", *sid}, {"muted", *muted}};
      others([&](const std::string&, const std::shared_ptr<Peer>& other) { Peer::send_json(other, told); });
    } else {
      const auto on = bool_field(m, "on", std::nullopt);
      if (!on) {
        Peer::refuse(peer, "bad_message");
        return;
      }
      // Only another participant's publication can be subscribed to.
      if (pub == room.publications.end() || pub->second.owner == peer->identity) {
        Peer::send_json(peer, json{{"type", "subscribed"}, {"sid", *sid}, {"on", false}});
        return;
      }
      // The earlier state decides about the key frame: only a change from off to on asks the
      // publisher for one, so repeating "on" costs it nothing.
      const bool was = subscribed_locked(*peer, *sid);
      if (*on) {
        peer->off.erase(*sid);
      } else {
        peer->off.insert(*sid);
      }
      Peer::send_json(peer, json{{"type", "subscribed"}, {"sid", *sid}, {"on", *on}});
      if (*on && !was && pub->second.kind == "video") {
        auto owner = room.peers.find(pub->second.owner);
        if (owner != room.peers.end()) Peer::send_json(owner->second, json{{"type", "keyframe_request"}, {"sid", *sid}});
      }
    }
    return;
  }
  if (type == "data") {
    const auto topic = text_field(m, "topic", false);
    auto payload = m.find("payload");
    const auto reliable = bool_field(m, "reliable", true);
    auto destinations = m.find("destinations");
    std::set<std::string> to;
    bool destinations_ok = true;
    // Null counts as missing. Both, like an empty list, leave the set empty, which below means
    // everybody else in the room.
    if (destinations != m.end() && !destinations->is_null()) {
      if (!destinations->is_array() || destinations->size() > kDestinationsMax) {
        destinations_ok = false;
      } else {
        for (const auto& d : *destinations) {
          // A single entry that is no text spoils the whole message; a name that is not in the
          // room merely matches nobody.
          if (!d.is_string()) destinations_ok = false;
          else to.insert(d.get<std::string>());
        }
      }
    }
    if (!topic || payload == m.end() || !payload->is_string() || !base64_ok(payload->get_ref<const std::string&>()) ||
        !reliable || !destinations_ok) {
      Peer::refuse(peer, "bad_message");
      return;
    }
    // The sender is the relay's own record of who is on this connection, never what the
    // message says.
    const json out{{"type", "data"}, {"from", peer->identity}, {"topic", *topic}, {"payload", *payload}};
    others([&](const std::string& identity, const std::shared_ptr<Peer>& other) {
      if (to.empty() || to.contains(identity)) Peer::send_json(other, out);
    });
    return;
  }
  Peer::refuse(peer, "bad_message");
}

// Forwards one media message unchanged. It starts with a length byte n, then n bytes of sid, then
// the media: with a 15-character sid the first byte is 15 and the media begins at offset 16.
void RoomRelay::binary_take(const std::shared_ptr<Peer>& peer, std::shared_ptr<const std::string> message) {
  std::lock_guard lock(mutex_);
  if (!peer->joined) {
    Peer::refuse(peer, "bad_message");
    return;
  }
  if (message->empty()) return;
  const std::size_t n = static_cast<unsigned char>((*message)[0]);
  // A malformed header is dropped quietly, unlike a bad text message, which ends the connection.
  if (n == 0 || message->size() < 1 + n) return;
  const std::string sid = message->substr(1, n);
  auto room_it = rooms_.find(peer->room);
  if (room_it == rooms_.end()) return;
  Room& room = room_it->second;
  auto pub = room.publications.find(sid);
  // Media goes out only under the sender's own publication.
  if (pub == room.publications.end() || pub->second.owner != peer->identity) return;
  const Outgoing::Kind kind = pub->second.kind == "video" ? Outgoing::Kind::video : Outgoing::Kind::audio;
  std::size_t to = 0;
  for (const auto& [identity, other] : room.peers) {
    if (other == peer || !subscribed_locked(*other, sid)) continue;
    // All receivers share the same bytes; only the pointer is copied.
    Peer::send(other, Outgoing{kind, message});
    ++to;
  }
  // Records only what went to at least one receiver.
  if (tap_on_ && to > 0) {
    tap_.push_back(TapEntry{peer->room, peer->identity, sid, to, message});
    tap_bytes_ += message->size();
    // The oldest entries make room, by count or by bytes. With a maximum of 2, the third message
    // pushes out the first and counts one missed. A message above the byte limit on its own ends
    // up removed too, hence the test for empty.
    while (!tap_.empty() && (tap_.size() > tap_max_ || tap_bytes_ > kTapBytesMax)) {
      tap_bytes_ -= tap_.front().bytes->size();
      tap_.pop_front();
      ++tap_missed_;
    }
  }
}

std::vector<std::string> RoomRelay::room_identities(const std::string& room) const {
  std::vector<std::string> out;
  std::lock_guard lock(mutex_);
  auto it = rooms_.find(room);
  if (it == rooms_.end()) return out;
  for (const auto& [identity, peer] : it->second.peers) out.push_back(identity);
  return out;
}

std::size_t RoomRelay::participant_limit() const {
  std::lock_guard lock(mutex_);
  return limit_;
}

// Takes effect at the next join; participants already in a room stay, even if they are more than
// the new limit.
void RoomRelay::participant_limit_set(std::size_t limit) {
  std::lock_guard lock(mutex_);
  limit_ = limit;
}

// A snapshot under one lock. Subscriptions are not stored but derived: each publication of the
// others that the participant has not switched off.
json RoomRelay::state() const {
  std::lock_guard lock(mutex_);
  json rooms = json::array();
  for (const auto& [name, room] : rooms_) {
    json participants = json::array();
    for (const auto& [identity, peer] : room.peers) {
      json pubs = json::array();
      json subs = json::array();
      for (const auto& [sid, p] : room.publications) {
        if (p.owner == identity) pubs.push_back(publication_json(p));
        else if (subscribed_locked(*peer, sid)) subs.push_back(sid);
      }
      participants.push_back(json{{"identity", identity}, {"publications", std::move(pubs)}, {"subscriptions", std::move(subs)}});
    }
    rooms.push_back(json{{"room", name}, {"participants", std::move(participants)}});
  }
  return json{{"listening", listening_}, {"port", port_}, {"limit", limit_}, {"rooms", std::move(rooms)}};
}

// Cuts the identity in every room that has it and gives their number. The cut is only posted, so
// the peer still shows in its room until its session has ended.
std::size_t RoomRelay::drop(const std::string& identity) {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (const auto& [name, room] : rooms_) {
    auto it = room.peers.find(identity);
    if (it == room.peers.end()) continue;
    Peer::cut(it->second);
    ++n;
  }
  return n;
}

// Returns once the port is closed; the peers' own cleanup may still be running. Call it after run
// and not from a relay thread, since it waits for a handler that those threads must execute.
void RoomRelay::stop() {
  std::promise<void> done;
  {
    std::lock_guard lock(mutex_);
    // Cleared before the acceptor closes, so no connection or join gets in meanwhile.
    listening_ = false;
    for (const auto& p : peers_) Peer::cut(p);
  }
  // The promise is captured by reference, which holds because the function waits for it before
  // returning.
  asio::post(accept_strand_, [this, &done] {
    beast::error_code ec;
    acceptor_.close(ec);
    done.set_value();
  });
  done.get_future().wait();
}

// Opens the port again after stop and gives false when that fails. It waits on a relay thread just
// as stop does, and an open port counts as success.
bool RoomRelay::start() {
  std::promise<bool> done;
  asio::post(accept_strand_, [this, &done] {
    if (acceptor_.is_open()) {
      done.set_value(true);
      return;
    }
    try {
      listen_open();
      done.set_value(true);
    } catch (const std::exception& e) {
      beast::error_code ec;
      // Leaves the acceptor closed after a half-done opening, so a later start can try from the
      // beginning.
      acceptor_.close(ec);
      std::cerr << "devservice: room relay: cannot listen again: " << e.what() << "\n";
      done.set_value(false);
    }
  });
  const bool ok = done.get_future().get();
  if (ok) {
    std::lock_guard lock(mutex_);
    listening_ = true;
  }
  return ok;
}

// Entries from before are kept, and a maximum of 0 is taken as 1. A smaller maximum trims the list
// when the next message is recorded.
void RoomRelay::tap_start(std::size_t max) {
  std::lock_guard lock(mutex_);
  tap_on_ = true;
  tap_max_ = std::max<std::size_t>(1, max);
}

// Ends the recording only; what was taken can still be read until tap_clear.
void RoomRelay::tap_stop() {
  std::lock_guard lock(mutex_);
  tap_on_ = false;
}

// Also starts the missed count anew, but leaves the tap on or off as it was.
void RoomRelay::tap_clear() {
  std::lock_guard lock(mutex_);
  tap_.clear();
  tap_bytes_ = 0;
  tap_missed_ = 0;
}

// Reading takes nothing out. The bytes are the whole message with its sid header, and "to" is the
// number of receivers.
json RoomRelay::tap_read() const {
  std::lock_guard lock(mutex_);
  json entries = json::array();
  for (const auto& e : tap_) {
    entries.push_back(json{{"room", e.room}, {"from", e.from}, {"sid", e.sid}, {"to", e.to}, {"bytes", base64_encode(*e.bytes)}});
  }
  return json{{"on", tap_on_}, {"entries", std::move(entries)}, {"missed", tap_missed_}};
}

}  // namespace melvok_devservice::room
