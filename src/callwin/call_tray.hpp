#pragma once
// The call's own tray icon beside the main one: its picture (microphone on or off), the running
// time as its label, a menu that names the call and offers what fits its phase, and the
// process-wide mute shortcut while the call is active.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "calls/calls_state.hpp"
#include "shell/app.hpp"
#include "shell/mute_key.hpp"
#include "shell/tray.hpp"

namespace melvok_desktop::callwin {

// Brings the call tray and the mute shortcut in line with the call (none: no call). Main
// thread only.
void call_tray_sync(shell::App& app, const std::optional<calls::CallBrief>& brief, const std::string& title);

// Registers the mute shortcut (wanted) or releases it. Main thread only.
void mute_shortcut_sync(shell::App& app, bool wanted);

// The shortcut's state: `registered` while it is held, `given_up` once registering failed or
// is not possible here (Wayland), until the call ends.
struct MuteShortcut {
  std::atomic<bool> registered{false};
  std::atomic<bool> given_up{false};
};
MuteShortcut& mute_shortcut();

// The shown name of the call's chat; empty when it cannot be found. Keeps the last one.
std::string call_chat_title(std::string_view chat);

// Runs one action word ("answer", "end", "mute", "key", "stop", "show") on a detached thread
// of its own; words that fit no action, or whose call is not in the phase they need, do
// nothing.
void call_action_spawn(shell::App& app, std::string word);
// The action itself (blocks), then the tray's refresh posted to the main thread.
void call_action_run(shell::App& app, std::string_view word);

// The action word of a menu entry's id: what follows the first "tray-"; empty without one.
std::string call_tray_action_word(std::string_view id);

// The running time of a call: "0:07", "59:59", then "1:00:00".
std::string call_running_time(std::uint64_t seconds);

// The tray's two pictures, 36 x 36 RGBA, white on transparent: a handset outline (microphone
// on) and a crossed-out microphone (muted).
const shell::TrayPicture& call_tray_picture(bool muted);

// What the call tray is shown with: the desktop's indicators and the shortcut grab unless
// tests put stand-ins here. Main thread, while no call tray exists.
struct CallTrayDesk {
  std::function<shell::TrayFactory&()> tray;
  std::function<std::unique_ptr<shell::MuteKey>(std::function<void()> on_press)> key_grab;
};
void call_tray_desk_set(CallTrayDesk desk);

}  // namespace melvok_desktop::callwin
