// The talk release, the microphone step and the identity guard over the calls interface.
// The calls lock is taken only inside the interface's operations, so it is never held across
// the group check, the end of a call, the microphone change or the start of a task; what a
// step copied is checked again (the room's serial) before anything is written back.
#include <mutex>

#include "calls/calls_port.hpp"

namespace melvok_desktop::calls {
namespace {

// Microphone changes one at a time; taken before the calls lock, let go after it.
std::mutex& mic_mutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

void radio_mic_apply(CallsPort& port) {
  std::lock_guard mic_lock(mic_mutex());
  auto mic = port.radio_mic_read();
  if (!mic) return;
  port.radio_mic_set(*mic);
}

void radio_release_now(CallsPort& port) {
  auto stop = port.radio_talk_stop();
  if (!stop.stopped || !stop.room) return;
  radio_mic_apply(port);
  port.radio_release_send(std::move(stop.room));
}

void blocked_chat_guard(CallsPort& port, const ChatGroupCheck& group_check) {
  if (!group_check) return;
  if (const auto room = port.radio_room()) {
    const bool clear = group_check(room->chat);
    if (port.radio_clear_set(room->serial, clear)) radio_release_now(port);
  }
  const auto call = port.call_slot();
  // A call that only rings here is left to ring: answering it checks again.
  if (!call || call->phase == CallPhase::incoming) return;
  if (!group_check(call->chat)) port.call_finish(call->serial, "blocked");
}

}  // namespace melvok_desktop::calls
