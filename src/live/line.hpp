#pragma once
// The live line: one WebSocket connection (over TLS for wss) to the service's `/ws`, kept
// open for the life of the process by one supervisor task that loads the session, connects,
// renews the session when the service refuses the token (close code 4401) and waits between
// attempts with a back-off of 1 s doubling to 30 s.
//
// Every wait goes through the process clock's `scale`, so tests run the constants fast.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "live/live.hpp"
#include "live/task.hpp"
#include "service/key_store.hpp"

namespace melvok_desktop {
class Runtime;
struct Ports;
}

namespace melvok_desktop::live {

using namespace std::chrono_literals;

inline constexpr std::chrono::milliseconds kBackoffFirst = 1s;
inline constexpr std::chrono::milliseconds kBackoffCap = 30s;
inline constexpr std::chrono::milliseconds kNoSessionWait = 3s;
inline constexpr std::chrono::milliseconds kRenewalWait = 5s;
inline constexpr std::chrono::milliseconds kConnectLimit = 15s;
inline constexpr std::chrono::milliseconds kKeepAlive = 25s;
inline constexpr std::chrono::milliseconds kReadLimit = 60s;
inline constexpr std::uint16_t kCloseRefused = 4401;
inline constexpr std::string_view kKeepAliveFrame = R"({"type":"ping"})";

// The line's address from the API base: "http" becomes "ws", "https" "wss", the host part
// (with its port) is kept and the path becomes "/ws". None for any other form.
std::optional<std::string> line_url(std::string_view api_base);

// A line URL as the WebSocket client takes it.
struct LineAddress {
  bool secure = true;
  std::string host;  // without brackets for an IPv6 literal
  std::string port;  // "443" or "80" when the URL gives none
  std::string host_header;  // as the URL writes it, with its port when it has one
  std::string target;
};
std::optional<LineAddress> line_address(std::string_view url);

enum class LineEnd { refused, ended };

// What the supervisor tells an observer (tests, benchmarks); it never logs by itself.
struct LineEvent {
  enum class Kind {
    attempt,     // a connection is about to be made
    up,          // the opening handshake succeeded
    end,         // a connection ended (`end` holds how)
    sleep,       // the supervisor waits `wait` (before scaling)
    renewal,     // the session renewal answered `word`
    keep_alive,  // a keep-alive frame went out
    announced,   // both announcements went out
  } kind;
  LineEnd end = LineEnd::ended;
  std::chrono::milliseconds wait{0};
  std::string word;
};
using LineObserver = std::function<void(const LineEvent&)>;

struct LineConfig {
  std::filesystem::path data_dir;
  service::KeyStore keys;
  Runtime* runtime = nullptr;  // whose blocking pool runs the session work; the process runtime when none
  // The API base and the user agent; the service client's when empty.
  std::function<std::string()> api_base;
  std::function<std::string()> user_agent;
  // The hooks the frames call (`link_notice`, `recent_touch`); none: an empty set.
  std::shared_ptr<const Ports> ports;
  LineObserver observe;
};

// Starts the supervisor on an event loop of its own (one thread: the line's reading, frame
// handling and sending); its session work runs on the runtime's blocking pool. It runs until
// the handle's `stop` (which drops the open connection), else for the life of the process.
std::shared_ptr<TaskHandle> live_supervisor_start(LineConfig config, std::shared_ptr<Live> live);

}  // namespace melvok_desktop::live
