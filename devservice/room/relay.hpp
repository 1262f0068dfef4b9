#pragma once
// The room relay of the development service: where calls and walkie-talkie channels meet.
// It listens on a loopback port of its own (DIR/room_port once listening) with the service's
// TLS certificate and runs on threads of its own. Clients open "wss://127.0.0.1:<port>/rtc"
// and speak the protocol of docs/room-protocol.md: the first message joins with a room pass
// token; the relay keeps rooms, participants, publications with their mute flags and who is
// subscribed to what (everybody to everything until they say otherwise), stamps data with the
// sender's identity, and forwards media unchanged: it never holds a media key.
//
// Besides the protocol: a client silent for the silence limit (15 s unless told) is dropped;
// each client's outgoing queue is bounded (SendQueue); tests stop and start the listener,
// drop clients, set the participant limit and tap the forwarded media.
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/strand.hpp>
#include <nlohmann/json.hpp>

namespace melvok_devservice::room {

inline constexpr std::size_t kTextMax = 64 * 1024;
inline constexpr std::size_t kBinaryMax = 1024 * 1024;
inline constexpr std::size_t kDefaultParticipantLimit = 50;

struct RelayOptions {
  unsigned short port = 0;  // 0: a free one
  std::chrono::milliseconds silence{15'000};
  unsigned threads = 2;
  std::size_t participant_limit = kDefaultParticipantLimit;
};

class RoomRelay {
 public:
  // `now_s` is the clock that tokens' `exp` is held against (Unix seconds).
  RoomRelay(boost::asio::ssl::context& tls, std::filesystem::path dir, RelayOptions options,
            std::function<std::int64_t()> now_s);
  ~RoomRelay();
  RoomRelay(const RoomRelay&) = delete;
  RoomRelay& operator=(const RoomRelay&) = delete;

  // Listens, writes DIR/room_port and starts the threads; throws when the port is taken.
  void run();
  unsigned short port() const { return port_; }
  // The room secret that passes are signed with.
  const std::string& secret() const { return secret_; }

  // The identities in a room, sorted; none for a room nobody is in.
  std::vector<std::string> room_identities(const std::string& room) const;
  std::size_t participant_limit() const;
  void participant_limit_set(std::size_t limit);

  // Test control.
  // {listening, limit, rooms: [{room, participants: [{identity, publications: [P], subscriptions: [sid]}]}]}
  nlohmann::json state() const;
  // Ends the connections of that identity (in every room) without a leave; how many.
  std::size_t drop(const std::string& identity);
  // Closes every connection and refuses new ones until start().
  void stop();
  // Listens again on the same port; false when it cannot.
  bool start();
  // The tap keeps the last `max` forwarded binary messages (and at most kTapBytesMax bytes).
  static constexpr std::size_t kTapBytesMax = 32 * 1024 * 1024;
  void tap_start(std::size_t max);
  void tap_stop();
  void tap_clear();
  // {on, entries: [{room, from, sid, to (subscribers it went to), bytes (standard Base64 of
  // the binary message as forwarded)}], missed (entries let go to keep the bound)}
  nlohmann::json tap_read() const;

  struct Peer;

 private:
  struct Publication {
    std::string sid;
    std::string owner;
    std::string name;
    std::string kind;
    std::string source;
    bool muted = false;
  };
  struct Room {
    std::map<std::string, std::shared_ptr<Peer>> peers;  // by identity
    std::map<std::string, Publication> publications;     // by sid
  };
  struct TapEntry {
    std::string room;
    std::string from;
    std::string sid;
    std::size_t to = 0;
    std::shared_ptr<const std::string> bytes;
  };

  void listen_open();
  void accept_next();
  void serve(std::shared_ptr<Peer> peer);
  boost::asio::awaitable<void> session(std::shared_ptr<Peer> peer);
  void text_take(const std::shared_ptr<Peer>& peer, const std::string& text);
  void binary_take(const std::shared_ptr<Peer>& peer, std::shared_ptr<const std::string> message);
  void join(const std::shared_ptr<Peer>& peer, const nlohmann::json& message);
  void peer_gone(const std::shared_ptr<Peer>& peer);

  // Under `mutex_`: takes the peer out of its room and tells the others.
  void remove_locked(const std::shared_ptr<Peer>& peer);
  static nlohmann::json publication_json(const Publication& p);
  bool subscribed_locked(const Peer& peer, const std::string& sid) const;

  boost::asio::ssl::context& tls_;
  std::filesystem::path dir_;
  RelayOptions options_;
  std::function<std::int64_t()> now_s_;
  std::string secret_;

  boost::asio::io_context io_;
  boost::asio::strand<boost::asio::io_context::executor_type> accept_strand_;
  boost::asio::ip::tcp::acceptor acceptor_;
  unsigned short port_ = 0;
  std::vector<std::thread> threads_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;

  mutable std::mutex mutex_;
  bool listening_ = false;
  std::size_t limit_;
  std::map<std::string, Room> rooms_;
  std::set<std::shared_ptr<Peer>> peers_;  // every open connection, joined or not
  bool tap_on_ = false;
  std::size_t tap_max_ = 0;
  std::size_t tap_bytes_ = 0;
  std::size_t tap_missed_ = 0;
  std::deque<TapEntry> tap_;
};

}  // namespace melvok_devservice::room
