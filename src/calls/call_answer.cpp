// The person's own actions on the call (answer, hang up, mute) and the check of a ringing
// group call at the service.
#include "calls/call_end.hpp"
#include "calls/call_ops.hpp"
#include "calls/calls_state.hpp"
#include "calls/session.hpp"
#include "chat/ids.hpp"
#include "service/rest.hpp"

namespace melvok_desktop::calls {
namespace {

constexpr std::chrono::milliseconds kFirstCheckAfter{2000};
constexpr std::chrono::milliseconds kCheckEvery{4000};

Status answer_failed(const Calls& calls, std::uint64_t serial, const std::string& error) {
  call_finish(calls, serial, call_failure_reason(error));
  return fail(error);
}

}  // namespace

std::string_view call_failure_reason(std::string_view error) {
  if (error == "call_full") return "full";
  if (error == "identity_held") return "blocked";
  return "failed";
}

Status call_answer(const Calls& calls, const CallCtx& ctx) {
  radio_end(calls);
  std::uint64_t serial = 0;
  std::string chat;
  std::string room_name;
  bool group = false;
  {
    std::lock_guard lock(calls.shared->mutex);
    auto& call = calls.shared->call;
    if (!call || call->phase != CallPhase::incoming) return fail("no_call");
    call->phase = CallPhase::connecting;
    call->phase_since = calls_now();
    serial = call->serial;
    chat = call->chat;
    room_name = call->room_name;
    group = call->group;
  }
  if (!chat_group_check(ctx, chat)) {
    call_finish(calls, serial, "blocked");
    return fail("identity_held");
  }
  const std::string own_id = chat::own_user_id(ctx.keys).value_or(std::string());
  auto accepted = call_signal_send(ctx, chat, room_name, "accept", false);
  if (!accepted && !group) return answer_failed(calls, serial, accepted.error());
  auto pass = call_pass_get(ctx, chat, room_name);
  if (!pass) return answer_failed(calls, serial, pass.error());
  {
    std::lock_guard lock(calls.shared->mutex);
    auto& call = calls.shared->call;
    if (call && call->serial == serial) call->media_key = pass->media_key;
  }
  call_session_spawn(calls, serial, *pass, own_id);
  return {};
}

void call_hang_up(const Calls& calls, const CallCtx& ctx) {
  std::uint64_t serial = 0;
  CallPhase phase = CallPhase::incoming;
  std::string chat;
  std::string room_name;
  bool group = false;
  bool others = false;
  {
    std::lock_guard lock(calls.shared->mutex);
    const auto& call = calls.shared->call;
    if (!call) return;
    serial = call->serial;
    phase = call->phase;
    chat = call->chat;
    room_name = call->room_name;
    group = call->group;
    if (call->room && call->room->room) others = !room_people(*call->room->room, call->room->own_id).empty();
  }
  std::string_view signal;
  switch (phase) {
    case CallPhase::incoming: signal = group ? "" : "decline"; break;
    case CallPhase::outgoing: signal = "cancel"; break;
    case CallPhase::connecting:
    case CallPhase::active:
      if (!group) signal = "hangup";
      else if (!others) signal = "cancel";
      break;
  }
  if (signal == "cancel") group_call_lose(calls, chat);
  call_finish(calls, serial, "ended");
  if (!signal.empty()) (void)call_signal_send(ctx, chat, room_name, signal, false);
}

void call_set_muted(const Calls& calls, bool muted) {
  std::shared_ptr<rtc::LocalAudioTrack> mic;
  std::shared_ptr<rtc::AudioSource> source;
  {
    std::lock_guard lock(calls.shared->mutex);
    auto& call = calls.shared->call;
    if (!call) return;
    call->muted = muted;
    if (call->room) {
      mic = call->room->mic;
      source = call->room->mic_source;
    }
  }
  if (mic) track_set_muted(*mic, muted);
}

void call_active_check(const Calls& calls, const CallCtx& ctx, std::string_view chat, std::uint64_t serial) {
  if (!chat::uuid_shaped(chat)) return;
  auto answer = service::api_call(ctx.layout.root(), ctx.keys, "GET",
                                  "/conversations/" + std::string(chat) + "/call/active");
  if (!answer || answer->status != 200 || !answer->body.is_object()) return;
  const auto mine = answer->body.find("mine");
  if (mine == answer->body.end() || !mine->is_boolean() || !mine->get<bool>()) return;
  bool still = false;
  {
    std::lock_guard lock(calls.shared->mutex);
    const auto& call = calls.shared->call;
    still = call && call->serial == serial && call->phase == CallPhase::incoming;
  }
  if (still) call_finish(calls, serial, "elsewhere");
}

std::optional<ActiveCheckDue> active_check_due(const Calls& calls) {
  std::lock_guard lock(calls.shared->mutex);
  auto& call = calls.shared->call;
  if (!call || call->phase != CallPhase::incoming || !call->group) return std::nullopt;
  const Instant now = calls_now();
  const bool due = call->checked_at ? now - *call->checked_at >= kCheckEvery : now - call->phase_since >= kFirstCheckAfter;
  if (!due) return std::nullopt;
  call->checked_at = now;
  return ActiveCheckDue{call->chat, call->serial};
}

}  // namespace melvok_desktop::calls
