#pragma once
// The walkie-talkie channel as `Calls` holds it (`CallsData::radio`): one chat's push-to-talk
// room, connecting until its session has entered the room and published the microphone, then
// open with its media. Every field is read and written under the calls lock.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "calls/calls.hpp"
#include "calls/calls_port.hpp"
#include "rtc/rtc.hpp"

namespace melvok_desktop::calls {

// The channel's room as the calls interface hands it through.
class RadioRoomHandle final : public RadioRoom {
 public:
  explicit RadioRoomHandle(std::shared_ptr<rtc::Room> r) : room(std::move(r)) {}
  std::shared_ptr<rtc::Room> room;
};

// The channel's published microphone track.
class RadioMicTrack final : public RadioTrack {
 public:
  explicit RadioMicTrack(std::shared_ptr<rtc::LocalAudioTrack> t) : track(std::move(t)) {}
  std::shared_ptr<rtc::LocalAudioTrack> track;
};

// What the session installs once the room runs; moved out whole when the channel ends (the
// room is then closed outside the lock, and the rest dropped after it).
struct RadioMedia {
  std::shared_ptr<RadioRoomHandle> room;
  std::shared_ptr<RadioMicTrack> mic;              // the track "mic", published muted
  std::shared_ptr<rtc::AudioSource> mic_source;
  std::shared_ptr<rtc::KeyProvider> key_provider;  // shared with the room: a new key takes effect at once
  std::string own_id;                              // this account's user id ("" when not linked)
};

struct RadioSlot {
  std::optional<RadioMedia> open;  // none: connecting
  std::string conversation;
  std::string media_key;  // Base64 as the pass carries it; empty until the pass arrived. A secret.
  Instant last_activity{};
  std::optional<Instant> talk_started;
  std::optional<Instant> last_announced;
  // Remote identities ("userId.deviceId") holding the floor, with their claim times (Unix ms
  // of the service's clock).
  std::map<std::string, std::int64_t> claims;
  std::uint64_t serial = 0;
  std::int64_t own_claim = 0;  // 0 while off air
  std::uint64_t limit = 30;    // seconds: 0 (none), 30, 60 or 90
  bool talking = false;
  bool busy = false;
  bool may_set_limit = false;
  bool identity_ok = false;
};

}  // namespace melvok_desktop::calls
