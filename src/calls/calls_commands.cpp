#include "calls/calls_commands.hpp"

#include "base/clock.hpp"
#include "calls/calls.hpp"
#include "calls/radio.hpp"
#include "messages/messenger.hpp"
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

    {"call_accept", unbuilt_task<SM, SCalls>()},
    {"call_camera", unbuilt_task<SCalls, On>()},
    {"call_device_set", unbuilt_task<SCalls, Text<"kind">, Text<"id">>()},
    {"call_devices", unbuilt_task<SCalls>()},
    {"call_end", unbuilt_task<SM, SCalls>()},
    // The camera picture travels as the raw request body with the headers x-w and x-h.
    {"call_frame", unbuilt_task<SCalls>(), WhenLocked::refused, Body::raw},
    {"call_look", unbuilt_task<SCalls, Conversation>()},
    {"call_mute", unbuilt_task<SCalls, On>()},
    {"call_ring_again", unbuilt_task<SM, SCalls>()},
    {"call_share", unbuilt_task<SCalls, On>()},
    {"call_start", unbuilt_task<SM, SCalls, Conversation, OptBool<"video">>()},
    {"call_state", unbuilt_task<SM, SCalls>()},
    {"calls_delete", unbuilt_task<SM, Texts<"ids">>()},
    {"calls_list", unbuilt_task<SM>()},
    {"forget", unbuilt_task<SM, SCalls>()},
};
// clang-format on

}  // namespace

Rows calls_commands() { return kRows; }

void calls_states_register(shell::StateRegistry& states) { states.manage(std::make_shared<Calls>()); }

}  // namespace melvok_desktop::calls
