/*
 * Turns a decrypted message body into a call signal and decides what that signal does to the one
 * call slot. Reading is strict about the type, action and call id, and lenient about the time and
 * the video flag. Deciding first splits off signals of the account's own devices, then rings, and
 * lets the rest act only on the very call they name. The functions keep no state; one overload of
 * the reader asks the clock, the others get the time passed in.
 */
#include "calls/call_signals.hpp"

#include <limits>

#include "base/clock.hpp"

namespace melvok_desktop::calls {
namespace {

// The pointer leads into `object` and is valid only while that stays alive and unchanged; null
// means the key is absent.
const nlohmann::json* member(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A text member of `min`..`max` bytes.
std::optional<std::string> text_member(const nlohmann::json& object, const char* key, std::size_t max) {
  const auto* value = member(object, key);
  if (!value || !value->is_string()) return std::nullopt;
  const auto& text = value->get_ref<const std::string&>();
  if (text.empty() || text.size() > max) return std::nullopt;
  return text;
}

// An integer within the signed 64-bit range; floats and larger numbers are none.
std::optional<std::int64_t> int64_member(const nlohmann::json& object, const char* key) {
  const auto* value = member(object, key);
  if (!value) return std::nullopt;
  // The unsigned case must come first, because is_number_integer is also true for unsigned values.
  // 9223372036854775807 is taken, and one more is refused instead of wrapping to a negative time.
  if (value->is_number_unsigned()) {
    const auto n = value->get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(n);
  }
  if (value->is_number_integer()) return value->get<std::int64_t>();
  return std::nullopt;
}

// False for an empty slot, so a true answer also proves that `slot` may be dereferenced.
bool same_call(const std::optional<CallSlotView>& slot, const CallSignal& signal) {
  return slot && slot->chat == signal.chat && slot->call_id == signal.call_id;
}

CallDecision end_with(std::string reason) { return {CallDecisionKind::end, std::move(reason)}; }

// A signal that another device of this account sent: only the ringing here can be settled by
// it (the call was taken or turned down there).
CallDecision own_decide(const std::optional<CallSlotView>& slot, const CallSignal& signal) {
  const bool settles = signal.action == "ring" || signal.action == "decline" || signal.action == "accept";
  // Only the incoming phase is touched: once the call is answered here, an own device's signal
  // leaves it alone.
  if (slot && slot->phase == CallPhase::incoming && slot->chat == signal.chat && slot->call_id == signal.call_id && settles) {
    return end_with("elsewhere");
  }
  return {};
}

CallDecision ring_decide(const std::optional<CallSlotView>& slot, const CallSignal& signal, bool group,
                         std::int64_t now) {
  // At an age of 44999 ms a ring still counts, at 45000 it does not. A sender's clock that runs
  // ahead gives a negative age, which counts as fresh.
  if (call_signal_age(signal.sent, now) >= kRingFreshMs) return {};
  // This stands before the group test, so a group call does ring on a device that is free.
  if (!slot) return {CallDecisionKind::ring, {}};
  // In a group call one member's ring is no ring against this device's call.
  if (group) return {};
  const bool same = same_call(slot, signal);
  switch (slot->phase) {
    case CallPhase::outgoing:
    case CallPhase::active:
      // A second ring from the same chat with another call id is also answered with busy in these
      // two phases; only the phases below let it replace the call.
      if (!same) return {CallDecisionKind::busy, {}};
      return {};
    case CallPhase::incoming:
    case CallPhase::connecting:
      if (slot->chat != signal.chat) return {CallDecisionKind::busy, {}};
      if (slot->call_id == signal.call_id) return {};  // the same ring again
      // The same chat rings with a new call id, so the old call gives way: as missed if it was
      // still ringing, as failed if it was already connecting.
      return {CallDecisionKind::replace, slot->phase == CallPhase::incoming ? "missed" : "failed"};
  }
  return {};
}

}  // namespace

std::int64_t call_signal_age(std::int64_t sent, std::int64_t now) {
  std::int64_t age = 0;
  if (!__builtin_sub_overflow(now, sent, &age)) return age;
  // Subtraction overflows upward only for a negative `sent`, so its sign tells which limit to
  // give. A hugely negative `sent` thus yields the largest age and the ring is stale, rather than
  // wrapping to a fresh one.
  return sent < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

std::optional<CallSignal> call_signal_read(std::string_view chat, const nlohmann::json& body, bool from_own,
                                           std::int64_t now) {
  if (!body.is_object()) return std::nullopt;
  const auto* type = member(body, "type");
  if (!type || !type->is_string() || type->get_ref<const std::string&>() != "call") return std::nullopt;
  const auto* call = member(body, "call");
  if (!call || !call->is_object()) return std::nullopt;
  auto action = text_member(*call, "action", kCallActionMaxBytes);
  auto call_id = text_member(*call, "callId", kCallIdMaxBytes);
  if (!action || !call_id) return std::nullopt;
  const auto* video = member(*call, "video");
  CallSignal signal;
  signal.chat = std::string(chat);
  signal.action = std::move(*action);
  signal.call_id = std::move(*call_id);
  // A missing or unusable time becomes `now`, so such a signal has an age of 0 at that moment and
  // a ring is not dropped as stale.
  signal.sent = int64_member(body, "sentAt").value_or(now);
  // A missing flag, the number 1 or the text "true" all read as no video, without rejecting the
  // signal.
  signal.video = video && video->is_boolean() && video->get<bool>();
  signal.from_own = from_own;
  return signal;
}

std::optional<CallSignal> call_signal_read(std::string_view chat, const nlohmann::json& body, bool from_own) {
  return call_signal_read(chat, body, from_own, now_ms());
}

std::string_view call_phase_word(CallPhase phase) {
  switch (phase) {
    case CallPhase::incoming: return "incoming";
    case CallPhase::outgoing: return "outgoing";
    case CallPhase::connecting: return "connecting";
    case CallPhase::active: return "active";
  }
  return "incoming";
}

// These are the words for which the decision reads `group`; a new group test there needs its word
// added here, or the caller will pass false.
bool call_action_needs_group(std::string_view action) {
  return action == "ring" || action == "hangup" || action == "cancel" || action == "accept";
}

CallDecision call_signal_decide(const std::optional<CallSlotView>& slot, const CallSignal& signal, bool group,
                                std::int64_t now) {
  // Own signals leave here, so another device's hangup or cancel cannot reach the rules for the
  // other side.
  if (signal.from_own) return own_decide(slot, signal);
  const std::string& action = signal.action;
  if (action == "ring") return ring_decide(slot, signal, group, now);
  // Past this line the slot is filled and names the signal's call, which the dereference below
  // relies on. A late cancel for an earlier call stops here.
  if (!same_call(slot, signal)) return {};
  const CallPhase phase = slot->phase;
  if (action == "decline" && phase == CallPhase::outgoing) return end_with("declined");
  if (action == "accept" && phase == CallPhase::outgoing && !group) return {CallDecisionKind::accepted, {}};
  if (action == "cancel" && phase == CallPhase::incoming) return end_with("missed");
  // A caller may cancel while the answer is still connecting. In a group that does not end this
  // device's call, and neither does one member's hangup below.
  if (action == "cancel" && phase == CallPhase::connecting && !group) return end_with("missed");
  if (action == "hangup" && (phase == CallPhase::connecting || phase == CallPhase::active) && !group) {
    return end_with("hung_up");
  }
  if (action == "busy" && phase == CallPhase::outgoing) return end_with("busy");
  // Unknown words, "ptt" and known words in a phase they do not fit change nothing.
  return {};
}

}  // namespace melvok_desktop::calls
