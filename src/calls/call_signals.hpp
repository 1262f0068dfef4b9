#pragma once
// Call signals as they arrive: small sealed chat messages whose body has `type` "call" and
// whose action word says what the sender did. The message processing reads each one into a
// `CallSignal` instead of filing it; after the batch every signal is weighed against the one
// call this device may be in, and the decision tells the round what to do with the call.
//
// Everything here is pure: the caller reads the call slot under the calls lock and acts on
// the decision after letting the lock go.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace melvok_desktop::calls {

// The longest action word and call id a signal may carry, in bytes.
inline constexpr std::size_t kCallActionMaxBytes = 16;
inline constexpr std::size_t kCallIdMaxBytes = 64;
// A ring this old or older (sender's time against ours) no longer rings.
inline constexpr std::int64_t kRingFreshMs = 45'000;
// A "ptt" signal younger than this says the chat's walkie-talkie is on air.
inline constexpr std::int64_t kPttFreshMs = 60'000;

struct CallSignal {
  std::string chat;         // the conversation the message arrived in
  std::string action;       // "ring", "accept", "decline", "cancel", "hangup", "busy", "ptt", or another word
  std::string call_id;      // the call's room name; the chat id for "ptt"
  std::int64_t sent = 0;    // the sender's time, Unix ms
  bool video = false;
  bool from_own = false;    // sent by another device of this same account
  bool operator==(const CallSignal&) const = default;
};

// Reads a decrypted message body into a call signal: `type` must be "call" and `call` an
// object whose `action` is a text of 1 to 16 bytes and whose `callId` is a text of 1 to 64
// bytes; `video` counts only when it is the boolean true; `sentAt` is taken when it is an
// integer in the signed 64-bit range, else `now` stands in for it. None for anything else.
std::optional<CallSignal> call_signal_read(std::string_view chat, const nlohmann::json& body, bool from_own,
                                           std::int64_t now);
// The same with `now_ms` (the service's clock) for a missing `sentAt`.
std::optional<CallSignal> call_signal_read(std::string_view chat, const nlohmann::json& body, bool from_own);

enum class CallPhase { incoming, outgoing, connecting, active };

// The phase's word ("incoming", "outgoing", "connecting", "active").
std::string_view call_phase_word(CallPhase phase);

// The running call as the decisions and the guards see it: a copy taken under the calls lock.
struct CallSlotView {
  std::string chat;
  std::string call_id;       // the call's room name
  CallPhase phase = CallPhase::incoming;
  std::uint64_t serial = 0;  // tells one call from the next
  bool operator==(const CallSlotView&) const = default;
};

enum class CallDecisionKind {
  ignore,    // nothing
  ring,      // take the chat as a new incoming call
  busy,      // answer the sender with "busy"
  accepted,  // the other side took the call: it goes on to active
  end,       // end the running call with `reason`
  replace,   // end the running call with `reason` at once; the new ring then rings by itself
};

struct CallDecision {
  CallDecisionKind kind = CallDecisionKind::ignore;
  std::string reason;  // for end and replace: "elsewhere", "declined", "missed", "hung_up", "busy", "failed"
  bool operator==(const CallDecision&) const = default;
};

// What a received signal does to the call slot. `group` tells whether the signal's chat is a
// group (the caller asks it for "ring", "hangup", "cancel" and "accept" and passes false for
// the others); `now` is `now_ms`.
CallDecision call_signal_decide(const std::optional<CallSlotView>& slot, const CallSignal& signal, bool group,
                                std::int64_t now);

// Whether the chat's group must be known to decide this action.
bool call_action_needs_group(std::string_view action);

// `now - sent`, saturated at the 64-bit limits.
std::int64_t call_signal_age(std::int64_t sent, std::int64_t now);

}  // namespace melvok_desktop::calls
