#include "calls/calls_state.hpp"

#include <algorithm>

#include "base/clock.hpp"

namespace melvok_desktop::calls {

Instant calls_now() { return Instant(std::chrono::milliseconds(clock().steady_ms())); }

std::uint64_t whole_seconds(Instant from, Instant to) {
  if (to <= from) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(to - from).count());
}

std::uint64_t serial_take_locked(CallsData& data) { return ++data.next_serial; }

namespace {

std::uint64_t slot_make_locked(CallsData& data, const CallMaking& making) {
  CallSlot slot;
  slot.chat = making.chat;
  slot.room_name = making.room_name;
  slot.outgoing = making.outgoing;
  slot.video = making.video;
  slot.group = making.group;
  slot.phase = making.outgoing ? CallPhase::outgoing : CallPhase::incoming;
  slot.phase_since = calls_now();
  slot.serial = serial_take_locked(data);
  data.last_end_at.reset();
  data.call = std::move(slot);
  return data.call->serial;
}

}  // namespace

std::optional<std::uint64_t> call_slot_make(const Calls& calls, const CallMaking& making) {
  std::lock_guard lock(calls.shared->mutex);
  if (calls.shared->call) return std::nullopt;
  return slot_make_locked(*calls.shared, making);
}

Result<CallPlaced> call_slot_place(const Calls& calls, std::string_view chat, std::string_view fresh_room, bool video,
                                   bool group) {
  std::lock_guard lock(calls.shared->mutex);
  CallsData& data = *calls.shared;
  if (data.call) return fail("in_a_call");
  CallMaking making{std::string(chat), std::string(fresh_room), true, video, group};
  if (group) {
    if (auto known = group_call_room_locked(data, chat, calls_now())) making.room_name = std::move(*known);
  }
  const std::uint64_t serial = slot_make_locked(data, making);
  return CallPlaced{serial, making.room_name};
}

std::optional<CallSlotView> call_slot_view(const Calls& calls) {
  std::lock_guard lock(calls.shared->mutex);
  const auto& call = calls.shared->call;
  if (!call) return std::nullopt;
  return CallSlotView{call->chat, call->room_name, call->phase, call->serial};
}

std::optional<CallBrief> call_brief(const Calls& calls) {
  std::lock_guard lock(calls.shared->mutex);
  const auto& call = calls.shared->call;
  if (!call) return std::nullopt;
  CallBrief brief;
  brief.chat = call->chat;
  brief.phase_word = std::string(call_phase_word(call->phase));
  brief.seconds = call->connected_at ? whole_seconds(*call->connected_at, calls_now()) : 0;
  brief.muted = call->muted;
  brief.group = call->group;
  brief.video = call->video;
  brief.sharing = call->room && call->room->screen.has_value();
  return brief;
}

bool call_accepted(const Calls& calls, std::uint64_t serial) {
  std::lock_guard lock(calls.shared->mutex);
  auto& call = calls.shared->call;
  if (!call || call->serial != serial) return false;
  if (call->phase != CallPhase::outgoing && call->phase != CallPhase::connecting) return false;
  call->phase = CallPhase::active;
  if (!call->connected_at) call->connected_at = calls_now();
  return true;
}

void people_add(std::vector<std::string>& list, std::span<const std::string> names) {
  for (const auto& name : names) {
    if (std::find(list.begin(), list.end(), name) != list.end()) continue;
    if (list.size() >= kPeopleMax) continue;
    list.push_back(name);
  }
}

void group_call_gain(const Calls& calls, std::string_view chat, std::string_view room_name) {
  std::lock_guard lock(calls.shared->mutex);
  calls.shared->group_calls[std::string(chat)] = {std::string(room_name), calls_now()};
}

void group_call_lose(const Calls& calls, std::string_view chat) {
  std::lock_guard lock(calls.shared->mutex);
  calls.shared->group_calls.erase(std::string(chat));
}

std::optional<std::string> group_call_room_locked(const CallsData& data, std::string_view chat, Instant now) {
  const auto it = data.group_calls.find(std::string(chat));
  if (it == data.group_calls.end()) return std::nullopt;
  const Instant seen = it->second.second;
  if (now >= seen && whole_seconds(seen, now) >= static_cast<std::uint64_t>(kGroupCallFreshSeconds)) {
    return std::nullopt;
  }
  return it->second.first;
}

}  // namespace melvok_desktop::calls
