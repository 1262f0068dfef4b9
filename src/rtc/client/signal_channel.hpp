#pragma once
// The room client's line to the room relay: JSON text messages and binary media messages in
// both directions, read one at a time until the line ends. One implementation speaks WebSocket
// over TLS (`wss_connect`); tests put an in-memory pair in its place.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace melvok_desktop::rtc::client {

// The largest messages either side sends; a longer one from the relay ends the line.
inline constexpr std::size_t kTextLimit = 64 * 1024;
inline constexpr std::size_t kBinaryLimit = 1024 * 1024;

struct SignalMessage {
  bool binary = false;
  std::string text;                // a text message
  std::vector<std::uint8_t> bytes;  // a binary message
};

class SignalChannel {
 public:
  virtual ~SignalChannel() = default;
  // Queue a message for sending; an error when the line has ended, the message is over its
  // limit, or (binary only) the line is too far behind to take more media.
  virtual Status send_text(std::string text) = 0;
  virtual Status send_binary(std::vector<std::uint8_t> bytes) = 0;
  // The next message, blocking; none once the line has ended (either side closed it or it failed).
  virtual std::optional<SignalMessage> receive() = 0;
  // Ends the line (a polite close when it is still up); `receive` answers none from then on.
  // Idempotent, callable from any thread.
  virtual void close() = 0;
  // Why the line ended; empty while it is up.
  virtual std::string end_reason() const = 0;
};

struct WssOptions {
  std::chrono::milliseconds connect_timeout{10000};  // name lookup, TCP, TLS and WebSocket opening together
  // What may wait to be sent; media beyond it is refused, so a slow line drops media.
  std::size_t send_queue_bytes = 4 * 1024 * 1024;
  // Received messages not yet taken; media beyond it is dropped, text beyond it ends the line.
  std::size_t receive_queue_messages = 1024;
};

// Opens `url`, which must be `wss://host[:port]/path[?query]`; blocks until the line is open or
// refused. The relay's certificate is checked against the system's roots and the build's extra
// CA, with its host name verified.
Result<std::shared_ptr<SignalChannel>> wss_connect(std::string_view url, WssOptions options = {});

// The parts of a wss URL (exposed for tests): host (IPv6 without brackets), port, and target.
struct WssAddress {
  std::string host;
  std::string port;
  std::string target;
  std::string host_header;
};
Result<WssAddress> wss_address(std::string_view url);

}  // namespace melvok_desktop::rtc::client
