#pragma once
// The real room client: `rtc::Connector` and `rtc::Room` over the room relay's protocol
// (docs/room-protocol.md), with the media of its tracks: microphone capture, Opus, frame
// encryption, the mix of remote audio played out, and VP8 video both ways.
#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

#include "base/result.hpp"
#include "rtc/client/signal_channel.hpp"
#include "rtc/rtc.hpp"

namespace melvok_desktop::rtc::client {

struct ClientOptions {
  // How the line to the relay is opened; empty: `wss_connect` with its defaults.
  std::function<Result<std::shared_ptr<SignalChannel>>(std::string_view url)> open;
  std::chrono::milliseconds join_timeout{10000};     // from the join to `joined`
  std::chrono::milliseconds reply_timeout{10000};    // from a publish to `published`
  std::chrono::milliseconds ping_interval{5000};
  // A relay heard from for this long is taken as gone: the room ends with "lost".
  std::chrono::milliseconds silence_limit{15000};
};

// The reasons a room's Disconnected event carries.
inline constexpr std::string_view kReasonClosed = "closed";  // close() was called
inline constexpr std::string_view kReasonLost = "lost";      // the line ended or the relay went silent
// A relay `error` ends the room with its code as the reason ("room_full", "bad_message", ...).

std::shared_ptr<Connector> make_connector(ClientOptions options = {});

}  // namespace melvok_desktop::rtc::client
