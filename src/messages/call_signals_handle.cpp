/*
 * Turns a batch of call signals into calls on the CallsPort. A "ptt" signal takes a short path of
 * its own; the others first update what is known of group calls and are then decided against the
 * call slot. The slot is read anew for each of them, so a signal is weighed against what the one
 * before it left behind. The media keys are refreshed last, once per batch, even for an empty one.
 */
#include "messages/call_signals_handle.hpp"

#include "base/clock.hpp"
#include "messages/locked_readers.hpp"

namespace melvok_desktop::messages {
namespace {

using calls::CallDecisionKind;

void ptt_handle(calls::CallsPort& port, const calls::CallSignal& signal, std::int64_t now) {
  if (signal.from_own) return;
  if (calls::call_signal_age(signal.sent, now) >= calls::kPttFreshMs) return;
  port.on_air_elsewhere(signal.chat);
}

void group_calls_follow(calls::CallsPort& port, const calls::CallSignal& signal, bool group, std::int64_t now) {
  if (!group) return;
  // A ring that no longer rings says nothing about a call going on now.
  if (signal.action == "ring" && calls::call_signal_age(signal.sent, now) < calls::kRingFreshMs) {
    port.group_call_gain(signal.chat, signal.call_id);
  } else if (signal.action == "cancel") {
    port.group_call_lose(signal.chat);
  }
}

void decision_handle(calls::CallsPort& port, const calls::CallSignal& signal, bool group, std::int64_t now) {
  // A replaced call empties the slot; the ring is then weighed once more against it.
  for (int pass = 0; pass < 2; ++pass) {
    const auto slot = port.call_slot();
    const auto decision = calls::call_signal_decide(slot, signal, group, now);
    switch (decision.kind) {
      case CallDecisionKind::ignore: return;
      case CallDecisionKind::ring: port.call_ring(signal, group); return;
      case CallDecisionKind::busy: port.call_busy(signal); return;
      // Accepted, end and replace read the slot's serial, so `call_signal_decide` must give these
      // kinds only while a call holds the slot.
      case CallDecisionKind::accepted: port.call_accepted(slot->serial); return;
      case CallDecisionKind::end: port.call_finish(slot->serial, decision.reason); return;
      // This break leaves the switch, not the loop, so replace is the one kind that leads to
      // another pass. A replace on the second pass still finishes its call, but the signal is not
      // weighed a third time.
      case CallDecisionKind::replace: port.call_finish(slot->serial, decision.reason); break;
    }
  }
}

}  // namespace

void call_signals_handle(calls::CallsPort& port, const std::vector<calls::CallSignal>& signals,
                         const ChatIsGroup& is_group, std::int64_t now) {
  for (const auto& signal : signals) {
    if (signal.action == "ptt") {
      ptt_handle(port, signal, now);
      continue;
    }
    // The lookup comes last because it may take the Messenger lock; actions that do not need it
    // skip it. Without an `is_group` function the chat counts as not a group.
    const bool group = is_group && calls::call_action_needs_group(signal.action) && is_group(signal.chat);
    group_calls_follow(port, signal, group, now);
    decision_handle(port, signal, group, now);
  }
  call_media_keys_refresh(port);
}

void call_signals_handle(calls::CallsPort& port, const std::vector<calls::CallSignal>& signals,
                         Messenger& messenger, const DataLayout& layout, const service::KeyStore& keys) {
  call_signals_handle(
      port, signals, [&](std::string_view chat) { return chat_is_group(messenger, layout, keys, chat); }, now_ms());
}

void call_media_keys_refresh(calls::CallsPort& port) {
  for (const auto& held : port.media_keys()) {
    auto key = port.media_key_derive(held.chat, held.context);
    if (key && *key != held.key) port.media_key_set(held.serial, *key);
  }
}

void blocked_chat_guard(calls::CallsPort& port, Messenger& messenger, const DataLayout& layout,
                        const service::KeyStore& keys) {
  calls::blocked_chat_guard(
      port, [&](std::string_view chat) { return chat_group_check(messenger, layout, keys, chat); });
}

}  // namespace melvok_desktop::messages
