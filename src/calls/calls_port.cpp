#include "calls/calls_port.hpp"

namespace melvok_desktop::calls {

std::optional<CallSlotView> CallsPortNone::call_slot() { return std::nullopt; }
bool CallsPortNone::call_current() { return false; }
void CallsPortNone::call_ring(const CallSignal&, bool) {}
void CallsPortNone::call_busy(const CallSignal&) {}
void CallsPortNone::call_accepted(std::uint64_t) {}
void CallsPortNone::call_finish(std::uint64_t, std::string_view) {}
void CallsPortNone::call_end_any() {}
void CallsPortNone::group_call_gain(std::string_view, std::string_view) {}
void CallsPortNone::group_call_lose(std::string_view) {}
std::vector<MediaKeyHeld> CallsPortNone::media_keys() { return {}; }
Result<std::string> CallsPortNone::media_key_derive(std::string_view, std::string_view) { return fail("no call"); }
void CallsPortNone::media_key_set(std::uint64_t, std::string_view) {}
void CallsPortNone::on_air_elsewhere(std::string_view) {}
void CallsPortNone::call_watch() {}
std::vector<EndedCall> CallsPortNone::ended_calls_take() { return {}; }
void CallsPortNone::active_call_check() {}
void CallsPortNone::call_view_sync() {}
std::optional<RadioRoomView> CallsPortNone::radio_room() { return std::nullopt; }
bool CallsPortNone::radio_clear_set(std::uint64_t, bool) { return false; }
RadioTalkStop CallsPortNone::radio_talk_stop() { return {}; }
std::optional<RadioMic> CallsPortNone::radio_mic_read() { return std::nullopt; }
void CallsPortNone::radio_mic_set(const RadioMic&) {}
void CallsPortNone::radio_release_send(std::shared_ptr<RadioRoom>) {}

std::shared_ptr<CallsPort> calls_port_none() { return std::make_shared<CallsPortNone>(); }

}  // namespace melvok_desktop::calls
