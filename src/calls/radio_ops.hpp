#pragma once
// What the rest of the calls code reaches of the walkie-talkie channel: the operations the
// calls interface (`CallsPort`) hands through for the identity guard, the talk release and the
// sync's re-keying. Each takes the calls lock itself, briefly.
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "calls/calls.hpp"

namespace melvok_desktop::calls {

std::optional<RadioRoomView> radio_room_view(const Calls& calls);
bool radio_clear_set(const Calls& calls, std::uint64_t serial, bool clear);
RadioTalkStop radio_talk_stop(const Calls& calls);
std::optional<RadioMic> radio_mic_read(const Calls& calls);
void radio_mic_set(const RadioMic& mic);
void radio_release_send(std::shared_ptr<RadioRoom> room);
// The open channel's media key, when there is one (chat, "ptt", key, serial).
std::optional<MediaKeyHeld> radio_media_key(const Calls& calls);
// Sets a new media key on the open channel's key provider and in its slot, when the slot still
// has the serial; false when it did not.
bool radio_media_key_set(const Calls& calls, std::uint64_t serial, std::string_view key);
// Lets a channel go that `radio_end` took out of `Calls`: when it was open, its room is closed
// in the background and then its microphone track and key provider are dropped. Never waits
// and takes no calls lock.
void radio_slot_close(std::shared_ptr<RadioSlot> slot);

}  // namespace melvok_desktop::calls
