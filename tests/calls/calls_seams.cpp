// Test-only definitions of what the session, the walkie-talkie and the room layer give the
// calls code, so the calls' own operations can be tested before those parts are here. They
// record what they are asked and do nothing else.
#include "calls/radio_ops.hpp"
#include "calls/session.hpp"
#include "calls_seams.hpp"
#include "rtc/rtc.hpp"

namespace calls_test {

// Answers the calls and rtc functions from test state, so that the operations under test link and
// run without a session or a microphone. The recording functions write what they are given into
// one record, under that record's mutex. The channel functions read and change the calls' own
// shared state under its separate mutex. The record is a function-local static, built at first use
// and shared by the whole process, so what one test leaves there stays until seams_clear().
SeamRecord& seams() {
  static SeamRecord record;
  return record;
}

// The record holds a mutex and so can't be assigned afresh; a field added to it needs its own
// reset here.
void seams_clear() {
  std::lock_guard lock(seams().mutex);
  seams().spawned.clear();
  seams().radios_closed = 0;
  seams().keys_set.clear();
}

}  // namespace calls_test

namespace melvok_desktop::calls {

void call_session_spawn(const Calls&, std::uint64_t serial, const RoomPass& pass, std::string own_id) {
  std::lock_guard lock(calls_test::seams().mutex);
  calls_test::seams().spawned.push_back({serial, pass.room, pass.media_key, std::move(own_id)});
}

void track_set_muted(rtc::LocalAudioTrack& track, bool muted) { track.set_muted(muted); }

std::optional<RadioRoomView> radio_room_view(const Calls& calls) {
  std::lock_guard lock(calls.shared->mutex);
  if (!calls.shared->radio) return std::nullopt;
  return RadioRoomView{calls.shared->radio->chat, calls.shared->radio->serial};
}
bool radio_clear_set(const Calls&, std::uint64_t, bool) { return false; }
RadioTalkStop radio_talk_stop(const Calls&) { return {}; }
std::optional<RadioMic> radio_mic_read(const Calls&) { return std::nullopt; }
void radio_mic_set(const RadioMic&) {}
void radio_release_send(std::shared_ptr<RadioRoom>) {}
// A channel whose key is still empty counts as holding no key.
std::optional<MediaKeyHeld> radio_media_key(const Calls& calls) {
  std::lock_guard lock(calls.shared->mutex);
  const auto& radio = calls.shared->radio;
  if (!radio || radio->media_key.empty()) return std::nullopt;
  return MediaKeyHeld{radio->serial, radio->chat, "ptt", radio->media_key};
}
// The serial ties the key to one channel: a key meant for serial 2 is refused once serial 4 is in
// the slot.
bool radio_media_key_set(const Calls& calls, std::uint64_t serial, std::string_view key) {
  std::lock_guard lock(calls.shared->mutex);
  auto& radio = calls.shared->radio;
  if (!radio || radio->serial != serial) return false;
  radio->media_key = std::string(key);
  return true;
}
void radio_slot_close(std::shared_ptr<RadioSlot>) {
  std::lock_guard lock(calls_test::seams().mutex);
  ++calls_test::seams().radios_closed;
}

}  // namespace melvok_desktop::calls

namespace melvok_desktop::rtc {

KeyProvider::KeyProvider(KeyProviderOptions options) : options_(std::move(options)) {
  ring_.resize(static_cast<std::size_t>(options_.key_ring_size));
}
KeyProvider::~KeyProvider() = default;
// An index outside the ring returns before anything is recorded, so keys_set lists accepted keys.
// The inner block lets go of the provider's mutex before the record's is taken, so the two are not
// held together.
void KeyProvider::set_shared_key(int index, std::string_view key) {
  {
    std::lock_guard lock(mutex_);
    if (index < 0 || index >= static_cast<int>(ring_.size())) return;
    ring_[static_cast<std::size_t>(index)] = std::vector<std::uint8_t>(key.begin(), key.end());
    current_ = index;
    ++generation_;
  }
  std::lock_guard lock(calls_test::seams().mutex);
  calls_test::seams().keys_set.emplace_back(key);
}
std::uint64_t KeyProvider::generation() const {
  std::lock_guard lock(mutex_);
  return generation_;
}

}  // namespace melvok_desktop::rtc
