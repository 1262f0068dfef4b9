// The call watch: the walkie-talkie channel's limits first, then the running call's ring and
// connect limits. Each decision is read under the calls lock; what it leads to (a signal, the
// microphone, the end) happens after the lock is released and is tied to the serial read.
#include "calls/call_watch.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "calls/call_end.hpp"
#include "calls/calls_state.hpp"
#include "calls/radio.hpp"

namespace melvok_desktop::calls {
namespace {

using namespace std::chrono_literals;

// A ring nobody takes is given up after this long; a call of two that does not connect, after
// the second.
constexpr auto kRingLimit = 45s;
constexpr auto kConnectLimit = 30s;

struct Expired {
  std::uint64_t serial = 0;
  CallPhase phase = CallPhase::outgoing;
  Instant phase_since{};
  std::string chat;
  std::string call_id;
  std::string_view reason;
};

// The limit the call's phase has, none for a call the watch never ends.
std::optional<Instant::duration> limit_of(const CallSlot& call) {
  switch (call.phase) {
    case CallPhase::incoming:
    case CallPhase::outgoing:
      return kRingLimit;
    case CallPhase::connecting:
      if (call.group) return std::nullopt;
      return kConnectLimit;
    case CallPhase::active:
      return std::nullopt;
  }
  return std::nullopt;
}

std::string_view reason_of(CallPhase phase) {
  switch (phase) {
    case CallPhase::incoming:
      return "missed";
    case CallPhase::outgoing:
      return "no_answer";
    default:
      return "failed";
  }
}

std::optional<Expired> expired_call(const Calls& calls) {
  std::lock_guard lock(calls.shared->mutex);
  const auto& call = calls.shared->call;
  if (!call) return std::nullopt;
  const auto limit = limit_of(*call);
  if (!limit) return std::nullopt;
  const Instant now = calls_now();
  // Over the limit means strictly longer; a clock that reads earlier than the start is no time.
  if (now <= call->phase_since || now - call->phase_since <= *limit) return std::nullopt;
  return Expired{call->serial, call->phase, call->phase_since, call->chat, call->room_name, reason_of(call->phase)};
}

// Whether the slot still holds the call as it was found: the same serial in the same phase,
// not answered since (an answer stamps the phase anew).
bool still_expired(const Calls& calls, const Expired& e) {
  std::lock_guard lock(calls.shared->mutex);
  const auto& call = calls.shared->call;
  return call && call->serial == e.serial && call->phase == e.phase && call->phase_since == e.phase_since;
}

}  // namespace

void call_watch_with(const Calls& calls, const RingCancel& cancel) {
  radio_watch(calls);

  const auto expired = expired_call(calls);
  if (!expired) return;
  if (expired->phase == CallPhase::outgoing && cancel) cancel(expired->chat, expired->call_id);
  // The signal took time: a call answered or ended meanwhile is not this watch's to end.
  if (!still_expired(calls, *expired)) return;
  call_finish(calls, expired->serial, expired->reason);
}

void call_watch(const Calls& calls, const CallCtx& ctx) {
  call_watch_with(calls, [&ctx](std::string_view chat, std::string_view call_id) {
    (void)call_signal_send(ctx, chat, call_id, "cancel", false);
  });
}

}  // namespace melvok_desktop::calls
