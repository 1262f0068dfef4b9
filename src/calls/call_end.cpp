// The end of a call: the slot is emptied under the calls lock, the call is queued for the
// history, and its room is left by a task that holds only the room part it was given.
#include "calls/call_end.hpp"
#include "calls/radio_slot.hpp"

#include <algorithm>

#include "base/runtime.hpp"
#include "calls/calls_state.hpp"
#include "calls/helper_stop.hpp"
#include "calls/radio_ops.hpp"

namespace melvok_desktop::calls {
namespace {

// Closes the room, then drops the room part: the room, the tracks, the key provider and the
// screen part (whose share is told to stop and whose helper is let go).
void after_call(CallRoom part) {
  if (part.room) part.room->close();
  if (part.screen) {
    if (part.screen->stop) part.screen->stop->store(true);
    if (part.screen->helper) helper_stop(std::move(*part.screen->helper));
  }
  part = CallRoom{};
}

void after_call_start(CallRoom part) {
  runtime().blocking().submit([part = std::move(part)]() mutable { after_call(std::move(part)); });
}

}  // namespace

void call_finish(const Calls& calls, std::uint64_t serial, std::string_view reason) {
  std::shared_ptr<rtc::Room> room;
  std::string own_id;
  {
    std::lock_guard lock(calls.shared->mutex);
    const auto& call = calls.shared->call;
    if (call && call->serial == serial && call->room && call->group) {
      room = call->room->room;
      own_id = call->room->own_id;
    }
  }
  std::vector<std::string> seen;
  if (room) {
    seen = room_people(*room, own_id);
    room.reset();
  }

  std::optional<CallSlot> slot;
  {
    std::lock_guard lock(calls.shared->mutex);
    CallsData& data = *calls.shared;
    if (!data.call || data.call->serial != serial) return;
    data.last_end_reason = std::string(reason);
    const Instant now = calls_now();
    data.last_end_at = now;
    data.pictures.clear();
    if (data.picker) {
      helper_stop(std::move(*data.picker));
      data.picker.reset();
    }
    slot = std::move(data.call);
    data.call.reset();

    EndedCall ended;
    ended.chat = slot->chat;
    ended.room_name = slot->room_name;
    ended.outgoing = slot->outgoing;
    ended.seconds = slot->connected_at ? whole_seconds(*slot->connected_at, now) : 0;
    ended.reason = std::string(reason);
    if (slot->group) {
      ended.people = slot->people;
      people_add(ended.people, seen);
    }
    data.ended_calls.push_back(std::move(ended));
  }
  if (slot->room) after_call_start(std::move(*slot->room));
}

void call_end_any(const Calls& calls) {
  std::optional<std::uint64_t> serial;
  {
    std::lock_guard lock(calls.shared->mutex);
    if (calls.shared->call) serial = calls.shared->call->serial;
  }
  if (serial) call_finish(calls, *serial, "ended");
}

std::vector<std::string> room_people(const rtc::Room& room, std::string_view own_id) {
  const auto participants = room.remote_participants();
  std::vector<std::string> people;
  people.reserve(participants.size());
  for (const auto& participant : participants) {
    const std::string_view user = rtc::identity_user(participant.identity);
    if (user.empty() || user == own_id) continue;
    people.emplace_back(user);
  }
  std::sort(people.begin(), people.end());
  people.erase(std::unique(people.begin(), people.end()), people.end());
  return people;
}

void radio_end(const Calls& calls) {
  std::shared_ptr<RadioSlot> slot;
  {
    std::lock_guard lock(calls.shared->mutex);
    slot = std::move(calls.shared->radio);
    calls.shared->radio.reset();
  }
  if (slot) radio_slot_close(std::move(slot));
}

// The channel's room is closed on the blocking pool (closing waits for the relay); the
// microphone track and the key provider go only after it.
void radio_slot_close(std::shared_ptr<RadioSlot> slot) {
  if (!slot || !slot->open) return;
  auto media = std::make_shared<RadioMedia>(std::move(*slot->open));
  slot->open.reset();
  runtime().blocking().submit([media]() mutable {
    if (media->room && media->room->room) media->room->room->close();
    *media = RadioMedia{};
  });
}

}  // namespace melvok_desktop::calls
