#include "calls/calls_port_real.hpp"

#include <thread>
#include <utility>

#include "calls/call_end.hpp"
#include "calls/calls_state.hpp"
#include "calls/radio_ops.hpp"
#include "messages/locked_readers.hpp"

namespace melvok_desktop::calls {
namespace {

// A "ptt" signal younger than this keeps the chat's entry; an older entry counts as gone.
constexpr std::chrono::seconds kOnAirFresh{60};

class RealCalls final : public CallsPort {
 public:
  explicit RealCalls(CallsPortParts parts) : parts_(std::move(parts)) {}

  std::optional<CallSlotView> call_slot() override { return call_slot_view(state()); }
  bool call_current() override { return state().call_current(); }

  void call_ring(const CallSignal& ring, bool group) override {
    if (hidden(ring.chat)) return;
    (void)call_slot_make(state(), CallMaking{ring.chat, ring.call_id, false, ring.video, group});
  }

  void call_busy(const CallSignal& ring) override {
    if (hidden(ring.chat)) return;
    (void)call_signal_send(parts_.ctx, ring.chat, ring.call_id, "busy", false);
  }

  void call_accepted(std::uint64_t serial) override { (void)calls::call_accepted(state(), serial); }
  void call_finish(std::uint64_t serial, std::string_view reason) override {
    calls::call_finish(state(), serial, reason);
  }
  void call_end_any() override { calls::call_end_any(state()); }

  void group_call_gain(std::string_view chat, std::string_view room_name) override {
    if (hidden(chat)) return;
    calls::group_call_gain(state(), chat, room_name);
  }
  void group_call_lose(std::string_view chat) override { calls::group_call_lose(state(), chat); }

  std::vector<MediaKeyHeld> media_keys() override {
    std::vector<MediaKeyHeld> keys;
    {
      std::lock_guard lock(state().shared->mutex);
      const auto& call = state().shared->call;
      if (call && !call->media_key.empty()) {
        keys.push_back(MediaKeyHeld{call->serial, call->chat, call->room_name, call->media_key});
      }
    }
    if (auto radio = radio_media_key(state())) keys.push_back(std::move(*radio));
    return keys;
  }

  Result<std::string> media_key_derive(std::string_view chat, std::string_view context) override {
    return call_key_derive(parts_.ctx, chat, context);
  }

  void media_key_set(std::uint64_t serial, std::string_view key) override {
    std::shared_ptr<rtc::KeyProvider> provider;
    bool ours = false;
    {
      std::lock_guard lock(state().shared->mutex);
      auto& call = state().shared->call;
      if (call && call->serial == serial) {
        ours = true;
        call->media_key = std::string(key);
        if (call->room) provider = call->room->key_provider;
      }
    }
    if (!ours) {
      (void)radio_media_key_set(state(), serial, key);
      return;
    }
    if (provider) provider->set_shared_key(0, key);
  }

  void on_air_elsewhere(std::string_view chat) override {
    if (hidden(chat)) return;
    const auto radio = radio_room_view(state());
    bool fresh_entry = false;
    {
      std::lock_guard lock(state().shared->mutex);
      const Instant now = calls_now();
      auto& entries = state().shared->on_air_elsewhere;
      const auto it = entries.find(std::string(chat));
      fresh_entry = it == entries.end() || now - it->second >= kOnAirFresh;
      entries[std::string(chat)] = now;
    }
    if (fresh_entry && !(radio && radio->chat == chat) && parts_.on_air_notice) parts_.on_air_notice(chat);
  }

  void call_watch() override {
    if (parts_.watch) parts_.watch();
  }

  std::vector<EndedCall> ended_calls_take() override {
    std::lock_guard lock(state().shared->mutex);
    return std::exchange(state().shared->ended_calls, {});
  }

  void active_call_check() override {
    auto due = active_check_due(state());
    if (!due) return;
    std::thread([calls = state(), ctx = parts_.ctx, due = std::move(*due)] {
      calls::call_active_check(calls, ctx, due.chat, due.serial);
    }).detach();
  }

  void call_view_sync() override {
    if (parts_.view_sync) parts_.view_sync();
  }

  std::optional<RadioRoomView> radio_room() override { return radio_room_view(state()); }
  bool radio_clear_set(std::uint64_t serial, bool clear) override {
    return calls::radio_clear_set(state(), serial, clear);
  }
  RadioTalkStop radio_talk_stop() override { return calls::radio_talk_stop(state()); }
  std::optional<RadioMic> radio_mic_read() override { return calls::radio_mic_read(state()); }
  void radio_mic_set(const RadioMic& mic) override { calls::radio_mic_set(mic); }
  void radio_release_send(std::shared_ptr<RadioRoom> room) override { calls::radio_release_send(std::move(room)); }

 private:
  const Calls& state() const { return parts_.calls; }

  // Whether the open duress view hides the chat (asks the list kept when the view opened).
  bool hidden(std::string_view chat) const {
    if (!parts_.ctx.messenger) return false;
    return messages::duress_hides_chat(*parts_.ctx.messenger, parts_.ctx.layout, parts_.ctx.keys, chat);
  }

  CallsPortParts parts_;
};

}  // namespace

std::shared_ptr<CallsPort> calls_port_real(CallsPortParts parts) { return std::make_shared<RealCalls>(std::move(parts)); }

}  // namespace melvok_desktop::calls
