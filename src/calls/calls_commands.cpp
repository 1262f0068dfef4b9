#include "calls/calls_commands.hpp"

#include "base/clock.hpp"
#include "calls/call_end.hpp"
#include "calls/call_media_commands.hpp"
#include "calls/call_history.hpp"
#include "calls/call_ops.hpp"
#include "calls/call_state.hpp"
#include "calls/call_watch.hpp"
#include "calls/calls.hpp"
#include "calls/calls_state.hpp"
#include "calls/session.hpp"
#include "calls/share.hpp"
#include "chat/chat_list.hpp"
#include "chat/ids.hpp"
#include "commands/sender.hpp"
#include "chat/readers.hpp"
#include "live/live.hpp"
#include "live/ports.hpp"
#include "melvok-crypto/lib/store/state.hpp"
#include "messages/history_file.hpp"
#include "messages/locked_readers.hpp"
#include "calls/radio.hpp"
#include "messages/messenger.hpp"
#include "messages/posting.hpp"
#include "messages/sending/send_check.hpp"
#include "people/sign_out_local.hpp"
#include "service/rest.hpp"
#include "service/settings.hpp"
#include "settings/settings_commands.hpp"

namespace melvok_desktop::calls {
namespace {

using namespace commands;
using namespace commands::item;

using SM = State<messages::Messenger, "m">;
using SCalls = State<Calls, "calls">;

Answer cmd_calls_seen(Ctx& cx) {
  const std::int64_t at = now_ms();
  return settings::settings_update(cx, [at](service::Settings& s) { s.calls_seen_at = at; });
}

Answer cmd_radio_settings_set(Ctx& cx, MaybeBool tones, MaybeBool sound, MaybeBool headset, MaybeBool tap) {
  return settings::settings_update(cx, [&](service::Settings& s) {
    if (tones) s.no_radio_tones = !*tones;
    if (sound) s.no_radio_sound = !*sound;
    if (headset) s.no_radio_headset = !*headset;
    if (tap) s.radio_tap = *tap;
  });
}

// A hook of the page's check runs; an ordinary run has none.
Answer cmd_test_headset(Ctx&) { return fail("not here"); }


// ---- call_start, call_accept, call_end, call_mute, call_ring_again, call_look, forget ----

// The call commands block on the history lock, the crypto state and the service, so their work
// runs on the runtime's blocking pool.
template <class F>
boost::asio::awaitable<Answer> on_worker(Ctx& cx, F job) {
  Answer answer = co_await cx.sv.runtime->run_blocking(std::move(job));
  co_return answer;
}

Answer null_or(const Status& status) {
  if (!status) return fail(status.error());
  return Json(nullptr);
}

std::shared_ptr<CallsPort> port_of(const Ctx& cx) { return cx.sv.ports ? cx.sv.ports->calls : nullptr; }

// The extra word to the service that a chat is rung (its answer does not matter).
void ring_post(const CallCtx& ctx, std::string_view chat) {
  const nlohmann::json body{{"action", "ring"}};
  (void)service::api_call(ctx.layout.root(), ctx.keys, "POST", "/conversations/" + std::string(chat) + "/call/signal",
                          &body);
}

Status call_place(const Calls& calls, const CallCtx& ctx, const std::shared_ptr<CallsPort>& port,
                  const std::string& chat, bool video) {
  if (!chat::uuid_shaped(chat)) return fail("bad_id");
  auto allowed = messages::send_allowed_check(*ctx.messenger, ctx.layout, ctx.keys, chat);
  if (!allowed) return fail(allowed.error());
  const bool group = messages::chat_is_group(*ctx.messenger, ctx.layout, ctx.keys, chat);
  auto fresh = chat::random_uuid();
  if (!fresh) return fail(fresh.error());
  radio_end(calls);
  auto placed = call_slot_place(calls, chat, *fresh, video, group);
  if (!placed) return fail(placed.error());
  const std::string own_id = chat::own_user_id(ctx.keys).value_or(std::string());

  auto rung = call_signal_send(ctx, chat, placed->room_name, "ring", video);
  if (!rung) {
    call_finish(calls, placed->serial, call_failure_reason(rung.error()));
    return fail(rung.error());
  }
  ring_post(ctx, chat);
  auto pass = call_pass_get(ctx, chat, placed->room_name);
  if (!pass) {
    if (!group) (void)call_signal_send(ctx, chat, placed->room_name, "cancel", false);
    call_finish(calls, placed->serial, call_failure_reason(pass.error()));
    return fail(pass.error());
  }
  {
    std::lock_guard lock(calls.shared->mutex);
    auto& call = calls.shared->call;
    if (call && call->serial == placed->serial) call->media_key = pass->media_key;
  }
  call_session_spawn(calls, placed->serial, *pass, own_id);
  if (port) port->call_view_sync();
  return {};
}

boost::asio::awaitable<Answer> cmd_call_start(Ctx& cx, Sp<messages::Messenger> m, Sp<Calls> calls,
                                              std::string conversation, MaybeBool video) {
  auto layout = cx.layout();
  if (!layout) co_return fail(layout.error());
  auto job = [ctx = CallCtx{std::move(m), *layout, cx.sv.keys}, calls = std::move(calls), port = port_of(cx),
              chat = std::move(conversation), video = video.value_or(false)]() -> Answer {
    return null_or(call_place(*calls, ctx, port, chat, video));
  };
  co_return co_await on_worker(cx, std::move(job));
}

boost::asio::awaitable<Answer> cmd_call_accept(Ctx& cx, Sp<messages::Messenger> m, Sp<Calls> calls) {
  auto layout = cx.layout();
  if (!layout) co_return fail(layout.error());
  auto job = [ctx = CallCtx{std::move(m), *layout, cx.sv.keys}, calls = std::move(calls)]() -> Answer {
    return null_or(call_answer(*calls, ctx));
  };
  co_return co_await on_worker(cx, std::move(job));
}

boost::asio::awaitable<Answer> cmd_call_end(Ctx& cx, Sp<messages::Messenger> m, Sp<Calls> calls) {
  auto layout = cx.layout();
  if (!layout) co_return fail(layout.error());
  auto job = [ctx = CallCtx{std::move(m), *layout, cx.sv.keys}, calls = std::move(calls)]() -> Answer {
    call_hang_up(*calls, ctx);
    return Json(nullptr);
  };
  co_return co_await on_worker(cx, std::move(job));
}

boost::asio::awaitable<Answer> cmd_call_mute(Ctx& cx, Sp<Calls> calls, bool on) {
  auto job = [calls = std::move(calls), on]() -> Answer {
    call_set_muted(*calls, on);
    return Json(nullptr);
  };
  co_return co_await on_worker(cx, std::move(job));
}

Status ring_again(const Calls& calls, const CallCtx& ctx) {
  std::string chat;
  std::string room_name;
  bool video = false;
  {
    std::lock_guard lock(calls.shared->mutex);
    const auto& call = calls.shared->call;
    if (!call || !call->group || call->phase == CallPhase::incoming) return fail("no_call");
    chat = call->chat;
    room_name = call->room_name;
    video = call->video;
  }
  auto rung = call_signal_send(ctx, chat, room_name, "ring", video);
  if (!rung) return rung;
  ring_post(ctx, chat);
  return {};
}

boost::asio::awaitable<Answer> cmd_call_ring_again(Ctx& cx, Sp<messages::Messenger> m, Sp<Calls> calls) {
  auto layout = cx.layout();
  if (!layout) co_return fail(layout.error());
  auto job = [ctx = CallCtx{std::move(m), *layout, cx.sv.keys}, calls = std::move(calls)]() -> Answer {
    return null_or(ring_again(*calls, ctx));
  };
  co_return co_await on_worker(cx, std::move(job));
}

// Sharing the screen waits until the person has picked a screen or a window (or closed the
// chooser), so it runs on the blocking pool: true when a share started.
boost::asio::awaitable<Answer> cmd_call_share(Ctx& cx, Sp<Calls> calls, bool on) {
  auto job = [calls = std::move(calls), on]() -> Answer {
    auto started = share_set(*calls, on);
    if (!started) return fail(started.error());
    return Json(*started);
  };
  co_return co_await on_worker(cx, std::move(job));
}

// The page's view of the call. The watch may send a signal and the window facts are read on
// the main thread, so the work runs on the blocking pool.
boost::asio::awaitable<Answer> cmd_call_state(Ctx& cx, Sp<messages::Messenger> m, Sp<Calls> calls) {
  auto layout = cx.layout();
  if (!layout) co_return fail(layout.error());
  // `cx` outlives the job: this body waits for it.
  auto job = [&cx, ctx = CallCtx{std::move(m), *layout, cx.sv.keys}, calls = std::move(calls)]() -> Answer {
    call_watch(*calls, ctx);
    const std::string label = cx.request.label;
    const auto asker = windows_read<CallAsker>(
        cx, [label](shell::WindowOps& windows) { return call_asker_of(&windows, label); });
    return call_state_view(*calls, ctx, asker.value_or(call_asker_of(nullptr, label)));
  };
  co_return co_await on_worker(cx, std::move(job));
}

// ---- call_camera, call_frame, call_devices, call_device_set ----

// Publishing the camera track waits for the room, so it runs on the blocking pool.
boost::asio::awaitable<Answer> cmd_call_camera(Ctx& cx, Sp<Calls> calls, bool on) {
  auto job = [calls = std::move(calls), on]() -> Answer {
    auto camera = call_camera_set(*calls, on);
    if (!camera) return fail(camera.error());
    return Json(*camera);
  };
  co_return co_await on_worker(cx, std::move(job));
}

// One camera picture: the pixels are the raw body, the size comes in the headers. Converted
// on this task, outside the calls lock; never an error, only whether the picture was taken.
Answer cmd_call_frame(Ctx& cx, Sp<Calls> calls) {
  const auto& request = cx.request;
  const std::uint32_t w = frame_side(request.headers, "x-w");
  const std::uint32_t h = frame_side(request.headers, "x-h");
  const auto* pixels = reinterpret_cast<const std::uint8_t*>(request.body.data());
  return Json(call_frame_take(*calls, w, h, std::span<const std::uint8_t>(pixels, request.body.size())));
}

// The audio layer may ask the sound system, so both run on the blocking pool.
boost::asio::awaitable<Answer> cmd_call_devices(Ctx& cx, Sp<Calls> calls) {
  auto job = [calls = std::move(calls)]() -> Answer { return call_devices_json(call_devices_list(*calls)); };
  co_return co_await on_worker(cx, std::move(job));
}

boost::asio::awaitable<Answer> cmd_call_device_set(Ctx& cx, Sp<Calls> calls, std::string kind, std::string id) {
  // The job runs while this task waits for it, so the context it reads stays alive.
  auto job = [&cx, calls = std::move(calls), kind = std::move(kind), id = std::move(id)]() -> Answer {
    return call_device_set(cx, *calls, kind, id);
  };
  co_return co_await on_worker(cx, std::move(job));
}

// A group call rung at least this long ago is asked about at the service.
constexpr std::uint64_t kLookAfterSeconds = 5;

Status call_look(const Calls& calls, const DataLayout& layout, const service::KeyStore& keys, const std::string& chat) {
  if (!chat::uuid_shaped(chat)) return {};
  {
    std::lock_guard lock(calls.shared->mutex);
    const auto& rings = calls.shared->group_calls;
    const auto it = rings.find(chat);
    if (it == rings.end() || whole_seconds(it->second.second, calls_now()) < kLookAfterSeconds) return {};
  }
  auto answer = service::api_call(layout.root(), keys, "GET", "/conversations/" + chat + "/call/active");
  if (!answer) return fail(answer.error());
  if (answer->status == 200 && answer->body.is_object()) {
    const auto people = answer->body.find("people");
    if (people != answer->body.end() && people->is_number_integer() && people->get<std::int64_t>() == 0) {
      group_call_lose(calls, chat);
    }
  }
  return {};
}

boost::asio::awaitable<Answer> cmd_call_look(Ctx& cx, Sp<Calls> calls, std::string conversation) {
  auto layout = cx.layout();
  if (!layout) co_return fail(layout.error());
  auto job = [calls = std::move(calls), layout = *layout, keys = cx.sv.keys, chat = std::move(conversation)]() -> Answer {
    return null_or(call_look(*calls, layout, keys, chat));
  };
  co_return co_await on_worker(cx, std::move(job));
}

// Forgetting this computer's link ends the running call before anything else.
boost::asio::awaitable<Answer> cmd_forget(Ctx& cx, Sp<messages::Messenger> m, Sp<Calls> calls) {
  auto job = [m = std::move(m), calls = std::move(calls), port = port_of(cx),
              live = cx.sv.states->try_state<live::Live>(), layout = cx.layout(), keys = cx.sv.keys]() -> Answer {
    call_end_any(*calls);
    return null_or(people::sign_out_local(layout, *m, port.get(), live.get(), keys));
  };
  co_return co_await on_worker(cx, std::move(job));
}

// ---- calls_list, calls_delete ----

// The moment up to which missed calls count as seen; the first list on this computer sets it
// to now (a failed save is let go).
std::int64_t calls_seen_at_read(const DataLayout& layout, std::int64_t now) {
  std::optional<std::int64_t> seen;
  (void)service::settings_change(layout.root(), [&](service::Settings& s) {
    const bool first = s.calls_seen_at == 0;
    if (first) s.calls_seen_at = now;
    seen = s.calls_seen_at;
    return first;
  });
  if (!seen) seen = service::settings_load(layout.root()).calls_seen_at;
  return *seen == 0 ? now : *seen;
}

Answer calls_list(messages::Messenger& messenger, const DataLayout& layout, const service::KeyStore& keys) {
  Result<chat::History> history = [&] {
    auto held = messages::messenger_lock(messenger);
    return messages::history_load(layout, keys, messenger.history);
  }();
  if (!history) return fail(std::move(history.error()));
  std::vector<CallRow> rows = call_rows_build(*history);
  // The duress view lists only the calls of the chats it shows (the list kept when it opened).
  if (chat::duress_active.load()) call_rows_hide(rows, chat::duress_hides);
  const std::int64_t seen_at = calls_seen_at_read(layout, now_ms());
  return Json(call_rows_json(rows, calls_missed(rows, seen_at)));
}

boost::asio::awaitable<Answer> cmd_calls_list(Ctx& cx, Sp<messages::Messenger> m) {
  auto layout = cx.layout();
  if (!layout) co_return fail(layout.error());
  auto job = [m = std::move(m), layout = *layout, keys = cx.sv.keys]() -> Answer { return calls_list(*m, layout, keys); };
  co_return co_await on_worker(cx, std::move(job));
}

// The deletion is one load, change and save under the history lock, which stays held until
// the account's other devices have been told.
Answer calls_delete(messages::Messenger& messenger, const DataLayout& layout, const service::KeyStore& keys,
                    const std::vector<std::string>& ids) {
  auto held = messages::messenger_lock(messenger);
  auto opened = messages::crypto_open(held, layout, keys);
  if (!opened) return fail(std::move(opened.error()));
  auto history = messages::history_load(layout, keys, messenger.history);
  if (!history) return fail(std::move(history.error()));
  const CallsDeleted done = calls_delete_apply(*history, ids, now_ms());
  if (done.count == 0) return Json(0);
  if (auto saved = messages::history_save(layout, keys, *history, messenger.history); !saved) {
    return fail(std::move(saved.error()));
  }
  const auto self = chat::conversation_find(*history);
  if (self && melvok_crypto::conversation_known(opened->crypto, *self)) {
    const messages::ApiCtx api{layout.root(), keys};
    for (const nlohmann::json& item : done.items) {
      const nlohmann::json body{{"v", 1}, {"type", "sync"}, {"sync", item}};
      (void)messages::message_post(api, opened->crypto, *self, body, "sync");
    }
  }
  return Json(done.count);
}

boost::asio::awaitable<Answer> cmd_calls_delete(Ctx& cx, Sp<messages::Messenger> m, std::vector<std::string> ids) {
  auto layout = cx.layout();
  if (!layout) co_return fail(layout.error());
  auto job = [m = std::move(m), layout = *layout, keys = cx.sv.keys, ids = std::move(ids)]() -> Answer {
    return calls_delete(*m, layout, keys, ids);
  };
  co_return co_await on_worker(cx, std::move(job));
}

// clang-format off
const Command kRows[] = {
    {"calls_seen", at_once<&cmd_calls_seen>()},
    {"radio_settings_set", at_once<&cmd_radio_settings_set, OptBool<"tones">, OptBool<"sound">, OptBool<"headset">,
                                   OptBool<"tap">>()},
    {"test_headset", at_once<&cmd_test_headset>()},

    {"radio_join", task<&cmd_radio_join, SM, SCalls, Conversation>()},
    {"radio_leave", task<&cmd_radio_leave, SCalls>()},
    {"radio_limit", task<&cmd_radio_limit, SM, SCalls, Whole<"seconds">>()},
    {"radio_press", task<&cmd_radio_press, SM, SCalls>()},
    {"radio_release", task<&cmd_radio_release, SCalls>()},
    {"radio_state", task<&cmd_radio_state, SCalls>()},
    {"radio_toggle", task<&cmd_radio_toggle, SM, SCalls>()},

    {"call_accept", task<&cmd_call_accept, SM, SCalls>()},
    {"call_camera", task<&cmd_call_camera, SCalls, On>()},
    {"call_device_set", task<&cmd_call_device_set, SCalls, Text<"kind">, Text<"id">>()},
    {"call_devices", task<&cmd_call_devices, SCalls>()},
    {"call_end", task<&cmd_call_end, SM, SCalls>()},
    // The camera picture travels as the raw request body with the headers x-w and x-h.
    {"call_frame", task<&cmd_call_frame, SCalls>(), WhenLocked::refused, Body::raw},
    {"call_look", task<&cmd_call_look, SCalls, Conversation>()},
    {"call_mute", task<&cmd_call_mute, SCalls, On>()},
    {"call_ring_again", task<&cmd_call_ring_again, SM, SCalls>()},
    {"call_share", task<&cmd_call_share, SCalls, On>()},
    {"call_start", task<&cmd_call_start, SM, SCalls, Conversation, OptBool<"video">>()},
    {"call_state", task<&cmd_call_state, SM, SCalls>()},
    {"calls_delete", task<&cmd_calls_delete, SM, Texts<"ids">>()},
    {"calls_list", task<&cmd_calls_list, SM>()},
    {"forget", task<&cmd_forget, SM, SCalls>()},
};
// clang-format on

}  // namespace

Rows calls_commands() { return kRows; }

void calls_states_register(shell::StateRegistry& states) { states.manage(std::make_shared<Calls>()); }

}  // namespace melvok_desktop::calls
