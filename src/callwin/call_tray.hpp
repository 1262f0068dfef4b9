#pragma once
// The call's own tray icon beside the main one: its picture (microphone on or off), the running
// time as its label, a menu that names the call and offers what fits its phase, and the
// process-wide mute shortcut while the call is active.
#include <optional>
#include <string>
#include <string_view>

#include "calls/calls_state.hpp"
#include "shell/app.hpp"

namespace melvok_desktop::callwin {

// Brings the call tray and the mute shortcut in line with the call (none: no call). Main
// thread only.
void call_tray_sync(shell::App& app, const std::optional<calls::CallBrief>& brief, const std::string& title);

// The shown name of the call's chat; empty when it cannot be found. Keeps the last one.
std::string call_chat_title(std::string_view chat);

}  // namespace melvok_desktop::callwin
