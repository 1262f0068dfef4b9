// The walkie-talkie channel's operations that the calls interface hands through (see
// radio_ops.hpp). Each takes the calls lock for a short read or write only; the microphone
// change, the room's data and the key's stretching happen with the lock let go.
#include "calls/radio_ops.hpp"

#include <chrono>
#include <string>

#include "base/runtime.hpp"
#include "calls/radio.hpp"
#include "calls/radio_slot.hpp"
#include "calls/session.hpp"

namespace melvok_desktop::calls {

std::optional<RadioRoomView> radio_room_view(const Calls& calls) {
  std::lock_guard lock(calls.shared->mutex);
  const auto& slot = calls.shared->radio;
  if (!slot) return std::nullopt;
  return RadioRoomView{slot->conversation, slot->serial};
}

bool radio_clear_set(const Calls& calls, std::uint64_t serial, bool clear) {
  std::lock_guard lock(calls.shared->mutex);
  const auto& slot = calls.shared->radio;
  if (!slot || slot->serial != serial) return false;
  slot->identity_ok = clear;
  return !clear && slot->talking;
}

RadioTalkStop radio_talk_stop(const Calls& calls) {
  std::lock_guard lock(calls.shared->mutex);
  const auto& slot = calls.shared->radio;
  if (!slot || !slot->talking) return {};
  slot->talking = false;
  slot->own_claim = 0;
  slot->talk_started.reset();
  slot->last_activity = std::chrono::steady_clock::now();
  RadioTalkStop stop;
  stop.stopped = true;
  if (slot->open) stop.room = slot->open->room;
  return stop;
}

std::optional<RadioMic> radio_mic_read(const Calls& calls) {
  std::lock_guard lock(calls.shared->mutex);
  const auto& slot = calls.shared->radio;
  if (!slot || !slot->open) return std::nullopt;
  return RadioMic{slot->open->room, slot->open->mic, slot->talking};
}

void radio_mic_set(const RadioMic& mic) {
  const auto* track = dynamic_cast<const RadioMicTrack*>(mic.track.get());
  if (track == nullptr || !track->track) return;
  track_set_muted(*track->track, !mic.talking);
}

void radio_release_send(std::shared_ptr<RadioRoom> room) {
  const auto* handle = dynamic_cast<const RadioRoomHandle*>(room.get());
  if (handle == nullptr) return;
  radio_data_send(handle->room, std::string(kRadioRelease));
}

std::optional<MediaKeyHeld> radio_media_key(const Calls& calls) {
  std::lock_guard lock(calls.shared->mutex);
  const auto& slot = calls.shared->radio;
  if (!slot || slot->media_key.empty()) return std::nullopt;
  return MediaKeyHeld{slot->serial, slot->conversation, "ptt", slot->media_key};
}

bool radio_media_key_set(const Calls& calls, std::uint64_t serial, std::string_view key) {
  std::shared_ptr<rtc::KeyProvider> provider;
  {
    std::lock_guard lock(calls.shared->mutex);
    const auto& slot = calls.shared->radio;
    if (!slot || slot->serial != serial) return false;
    slot->media_key = std::string(key);
    if (slot->open) provider = slot->open->key_provider;
  }
  // Stretching the key takes a while: never under the calls lock. The running room re-keys.
  if (provider) provider->set_shared_key(0, key);
  return true;
}

}  // namespace melvok_desktop::calls
