#pragma once
// The call's windows ("call", "callmini", "callshare"), all showing the packed page, told apart
// by the flag script each runs before the page's scripts, and the once-a-second sync that keeps
// them and the call tray in line with the call. Window work runs on the main thread only.
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "calls/calls.hpp"
#include "calls/calls_state.hpp"
#include "shell/app.hpp"
#include "shell/window_ops.hpp"

namespace melvok_desktop::callwin {

// What the window logic works over: the windows, the process's calls (none before the
// hand-over: no call) and the call tray's sync.
struct CallWindowsHost {
  shell::WindowOps& windows;
  std::optional<calls::Calls> calls;
  std::function<void(const std::optional<calls::CallBrief>& brief, const std::string& title)> tray;
};

// What the sync is told once a second.
struct ViewSyncMessage {
  shell::App* app = nullptr;
  // The call chat's shown name; empty without a call.
  std::string title;
  std::optional<calls::CallBrief> brief;
  // How long the call slot has been empty; none while a call exists and before the first one
  // ended.
  std::optional<std::chrono::nanoseconds> empty_for;
  // The call receives the other side's shared screen (a track whose name ends in "/screen").
  bool remote_screen = false;
};

// When a call exists and no call window does, makes it (sized and placed by the phase) and
// shows it; otherwise nothing.
void call_window_open(CallWindowsHost& host);
void call_window_open(shell::App& app);

// Makes sure the call window exists (when a call does) and brings it forward.
void call_window_show(CallWindowsHost& host);
void call_window_show(shell::App& app);

// On: raises the shared-screen window, or makes it on the call window's monitor. Off: closes
// it when it exists.
void share_window_open(CallWindowsHost& host, bool on);
void share_window_open(shell::App& app, bool on);

// The once-a-second sync: the call window, the small bar while this computer shares its
// screen, the shared-screen window while that screen still comes in, the call window's end
// after the call, then the call tray.
void call_view_sync(CallWindowsHost& host, const ViewSyncMessage& message);
void call_view_sync(const ViewSyncMessage& message);

// The sync's reading of the calls (the title left empty); everything absent without calls.
ViewSyncMessage view_sync_read(const std::optional<calls::Calls>& calls);

// The timer's side of the sync (any thread but the main one): reads the call's summary, its
// chat's title and how long the call slot has been empty, and posts the sync to the main
// thread.
void view_sync_tick(shell::App& app);

// The call windows' part of the window event hook: the answer to a close request of the call
// window or the small bar (true keeps the window); none for other windows and events.
// `decline` ends the ringing call; it is called only when the close declines it.
std::optional<bool> call_window_close_take(const std::string& label, const std::optional<calls::Calls>& calls,
                                           const std::function<void()>& decline);
// The same for the program: the call is declined on a thread of its own.
std::optional<bool> call_window_event(shell::App& app, const std::string& label, const shell::WindowEvent& event);

}  // namespace melvok_desktop::callwin
