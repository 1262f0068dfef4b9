#pragma once
// The live line of the development service: WebSocket over the same TLS listener at "/ws".
//
// A client opens it with `sec-websocket-protocol: bearer, <access token>`. A good token gets
// the line (the answer names the protocol "bearer") and the greeting
// {"type":"hello","serverTime":...}; whenever a device's envelope queue grows its lines get
// {"type":"envelope"}; an unknown, expired or revoked token gets the line and
// at once the close code 4401. The service reads the client's frames "state" ({active}),
// "watch" ({userIds}) and "ping", and sends "presence" frames to the lines that watch a user
// when that user's state changes and when a line starts watching.
//
// Test control (under "/_test/live/"):
//   POST config   {hello? (true), helloSkewMs? (0), closeOnOpen? (close code; -1 drops the
//                  connection; 0 none), closeTimes? (0 = every line)}: how new lines behave
//   POST push     {deviceId? | userId?, frame (JSON) | text, repeat? (1), freshIds? (a member
//                  name that gets a new UUID in each repeat)} -> {lines, frames}
//   POST drop     {deviceId?, code?}: closes the lines with that code, or drops their
//                  connections when no code is given -> {lines}
//   GET  lines    -> {lines: [{id, deviceId, userId, active, watch}], opened}
//   GET  log?since=N -> {events: [{seq, at, line, kind, deviceId, text, code, protocol,
//                  userAgent}], next}; kinds: "open", "refused", "frame" (a client frame),
//                  "end" (with the close code the client sent, when it sent one)
//   POST reset    clears the log and the configuration
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl.hpp>

#include "http.hpp"
#include "store.hpp"

namespace melvok_devservice {

using TlsStream = boost::beast::ssl_stream<boost::beast::tcp_stream>;

class LiveHub {
 public:
  explicit LiveHub(Store& store) : store_(store) {}

  static bool is_line_request(const Request& request);
  // Serves one line on the connection that asked for it, until it ends.
  boost::asio::awaitable<void> serve(TlsStream stream, Request request);

  void add_routes(Router& router);
  // Tells the lines of these devices that their queues grew: the frame {"type":"envelope"}.
  void envelope_announce(const std::vector<std::string>& device_ids);

  // Sends `frame` to every open line of the user's devices but `except_device`'s; gives the
  // number of lines it went to.
  std::size_t push_to_user(const std::string& user_id, const nlohmann::json& frame, const std::string& except_device = {});

  struct Line;

 private:
  struct Config {
    bool hello = true;
    std::int64_t hello_skew_ms = 0;
    int close_on_open = 0;
    int close_times = 0;
  };
  struct Event {
    std::uint64_t seq = 0;
    std::int64_t at = 0;
    std::uint64_t line = 0;
    std::string kind;
    std::string device_id;
    std::optional<std::string> text;
    std::optional<int> code;
    std::optional<std::string> protocol;
    std::optional<std::string> user_agent;
  };

  void log(Event e);
  void line_frame(const std::shared_ptr<Line>& line, const std::string& text);
  void line_end(const std::shared_ptr<Line>& line);
  // Under `mutex_`: whether any line of the user is active.
  bool user_online_locked(const std::string& user_id) const;
  void presence_fan_out(const std::string& user_id);
  std::vector<std::shared_ptr<Line>> lines_matching(const std::optional<std::string>& device_id,
                                                    const std::optional<std::string>& user_id);

  Store& store_;
  mutable std::mutex mutex_;
  Config config_;
  int closes_done_ = 0;
  std::uint64_t next_line_ = 1;
  std::uint64_t opened_ = 0;
  std::map<std::uint64_t, std::shared_ptr<Line>> lines_;
  std::map<std::string, std::int64_t> last_seen_;  // user id -> when their last active line went away
  std::deque<Event> log_;
  std::uint64_t next_seq_ = 1;
  static constexpr std::size_t kLogLimit = 200'000;
};

// POST /conversations/{id}/typing {state: "typing" | "recording"}.
void add_typing_routes(Router& router, Store& store);

}  // namespace melvok_devservice
