#include "calls/calls_port.hpp"

namespace melvok_desktop::calls {
namespace {

// No call, no room, nothing to do.
class NoCalls final : public CallsPort {
 public:
  std::optional<CallSlotView> call_slot() override { return std::nullopt; }
  bool call_current() override { return false; }
  void call_ring(const CallSignal&, bool) override {}
  void call_busy(const CallSignal&) override {}
  void call_accepted(std::uint64_t) override {}
  void call_finish(std::uint64_t, std::string_view) override {}
  void call_end_any() override {}
  void group_call_gain(std::string_view, std::string_view) override {}
  void group_call_lose(std::string_view) override {}
  std::vector<MediaKeyHeld> media_keys() override { return {}; }
  Result<std::string> media_key_derive(std::string_view, std::string_view) override { return fail("no call"); }
  void media_key_set(std::uint64_t, std::string_view) override {}
  void on_air_elsewhere(std::string_view) override {}
  void call_watch() override {}
  std::vector<EndedCall> ended_calls_take() override { return {}; }
  void active_call_check() override {}
  void call_view_sync() override {}
  std::optional<RadioRoomView> radio_room() override { return std::nullopt; }
  bool radio_clear_set(std::uint64_t, bool) override { return false; }
  RadioTalkStop radio_talk_stop() override { return {}; }
  std::optional<RadioMic> radio_mic_read() override { return std::nullopt; }
  void radio_mic_set(const RadioMic&) override {}
  void radio_release_send(std::shared_ptr<RadioRoom>) override {}
};

}  // namespace

std::shared_ptr<CallsPort> calls_port_none() { return std::make_shared<NoCalls>(); }

}  // namespace melvok_desktop::calls
