/*
 * Turns the state of the call into windows that are made, raised or destroyed. The timer runs
 * view_sync_tick, which takes a snapshot through view_sync_read and posts it; call_view_sync then
 * compares it with the windows that exist and opens or destroys only what differs. The overloads
 * that take the App build a fresh CallWindowsHost with host_of and pass it on, so the logic itself
 * works without an App. Close requests come in separately, through call_window_event. Sizes,
 * positions and the closing rules are taken from the placement functions.
 */
#include "callwin/call_windows.hpp"

#include <algorithm>
#include <mutex>

#include "base/threads.hpp"
#include "calls/call_ops.hpp"
#include "calls/pictures.hpp"
#include "callwin/call_tray.hpp"
#include "callwin/callwin_commands.hpp"
#include "callwin/callwin_parts.hpp"
#include "callwin/placement.hpp"

namespace melvok_desktop::callwin {
namespace {

// None stands both for missing calls and for calls without a current summary, so callers need a
// single check.
std::optional<std::string> phase_now(const std::optional<calls::Calls>& calls) {
  if (!calls) return std::nullopt;
  auto brief = calls::call_brief(*calls);
  if (!brief) return std::nullopt;
  return brief->phase_word;
}

// Makes the window hidden, puts it where it goes and then shows it, so that it never shows up
// elsewhere first. A window that cannot be made is left out; the next sync or request tries
// again.
bool window_place_and_show(shell::WindowOps& windows, const Placement& placement) {
  if (!windows.create(placement.config, false)) return false;
  const std::string& label = placement.config.label;
  if (placement.position) {
    windows.set_logical_position(label, placement.position->x, placement.position->y);
  } else {
    windows.center(label);
  }
  windows.show(label);
  return true;
}

// The labels listed as full screen keep only those whose windows are still there.
void full_windows_prune(shell::WindowOps& windows) {
  // A label left here after its window went would make call_full take a new window of that name
  // for full screen already and skip the request. The lock is held while the windows are asked.
  auto& list = full_windows();
  std::lock_guard guard(list.mutex);
  std::erase_if(list.labels, [&windows](const std::string& label) { return !windows.exists(label); });
}

void mini_window_open(shell::WindowOps& windows) {
  full_windows_prune(windows);
  // window_find gives none when the call window is missing or cannot be measured; the bar is then
  // centred.
  const Placement placement = mini_window_placement(window_find(windows, kCallLabel));
  if (!window_place_and_show(windows, placement)) return;
  // The bar stays above the windows being shared.
  windows.set_always_on_top(kMiniLabel, true);
}

// The tray callback holds app by reference, so a host must not outlive it; the hosts built here
// last for one call only.
CallWindowsHost host_of(shell::App& app) {
  auto parts = callwin_parts();
  return CallWindowsHost{shell::gtk_window_ops(app), parts ? std::optional(parts->calls) : std::nullopt,
                         [&app](const std::optional<calls::CallBrief>& brief, const std::string& title) {
                           call_tray_sync(app, brief, title);
                         }};
}

}  // namespace

void call_window_open(CallWindowsHost& host) {
  const auto phase = phase_now(host.calls);
  if (!phase) return;
  if (host.windows.exists(kCallLabel)) return;
  // Only an incoming call is placed by the main window's box, as a 340 x 430 card; any other phase
  // gets 820 x 600 in the centre, so the main window is not looked up.
  const bool incoming = *phase == "incoming";
  window_place_and_show(host.windows,
                        call_window_placement(incoming, incoming ? window_find(host.windows, kMainLabel) : std::nullopt));
}

void call_window_open(shell::App& app) {
  auto host = host_of(app);
  call_window_open(host);
}

void call_window_show(CallWindowsHost& host) {
  call_window_open(host);
  // The window can be there without a call, while it still shows how the last one ended, and is
  // then brought forward too. It is missing when there is no call or when making it failed.
  if (!host.windows.exists(kCallLabel)) return;
  host.windows.show(kCallLabel);
  host.windows.unminimize(kCallLabel);
  host.windows.focus(kCallLabel);
}

void call_window_show(shell::App& app) {
  auto host = host_of(app);
  call_window_show(host);
}

void share_window_open(CallWindowsHost& host, bool on) {
  auto& windows = host.windows;
  if (!on) {
    if (!windows.exists(kShareLabel)) return;
    windows.destroy(kShareLabel);
    // Without this, the next window of this label would count as full screen from the start.
    full_windows_forget(kShareLabel);
    return;
  }
  if (windows.exists(kShareLabel)) {
    windows.unminimize(kShareLabel);
    windows.show(kShareLabel);
    windows.focus(kShareLabel);
    return;
  }
  // The monitor of the call window (else the main window's, else the primary one).
  window_place_and_show(windows, share_window_placement(windows.monitor_of(kCallLabel)));
}

void share_window_open(shell::App& app, bool on) {
  auto host = host_of(app);
  share_window_open(host, on);
}

void call_view_sync(CallWindowsHost& host, const ViewSyncMessage& message) {
  auto& windows = host.windows;
  // This comes first because the bar is placed from the call window's box. It reads the phase anew
  // from host.calls, while the steps below go by the message, which may be older.
  call_window_open(host);

  const bool sharing = sharing_now(message.brief);
  if (sharing && !windows.exists(kMiniLabel)) {
    mini_window_open(windows);
  } else if (!sharing && windows.exists(kMiniLabel)) {
    windows.destroy(kMiniLabel);
  }

  if (windows.exists(kShareLabel) && !share_window_keeps(message.brief, message.remote_screen)) {
    share_window_open(host, false);
  }

  // The call window shows how the call ended for a few seconds, then goes.
  if (after_call_over(message.empty_for) && windows.exists(kCallLabel)) windows.destroy(kCallLabel);

  // Runs on every sync, also without a brief, so that the tray is told when the call is over. The
  // callback may be empty, and calling an empty std::function would throw.
  if (host.tray) host.tray(message.brief, message.title);
}

void call_view_sync(const ViewSyncMessage& message) {
  if (message.app == nullptr) return;
  auto host = host_of(*message.app);
  call_view_sync(host, message);
}

ViewSyncMessage view_sync_read(const std::optional<calls::Calls>& calls) {
  ViewSyncMessage message;
  if (!calls) return message;
  message.brief = calls::call_brief(*calls);
  const calls::Instant now = calls::calls_now();
  std::lock_guard lock(calls->shared->mutex);
  const calls::CallsData& data = *calls->shared;
  if (!data.call && data.last_end_at) {
    // The end can be stamped after `now` was taken but before the lock was: an end at 10.2 s
    // against a `now` of 10.1 s gives 0 instead of a negative time.
    message.empty_for = now > *data.last_end_at ? std::chrono::duration_cast<std::chrono::nanoseconds>(now - *data.last_end_at)
                                                : std::chrono::nanoseconds(0);
  }
  message.remote_screen = std::any_of(data.pictures.begin(), data.pictures.end(),
                                      [](const auto& entry) { return calls::picture_key_is_screen(entry.first); });
  return message;
}

void view_sync_tick(shell::App& app) {
  auto parts = callwin_parts();
  ViewSyncMessage message = view_sync_read(parts ? std::optional(parts->calls) : std::nullopt);
  // The posted closure carries only this pointer, so the App must live until the main thread has
  // run it.
  message.app = &app;
  if (message.brief) message.title = call_chat_title(message.brief->chat);
  app.post_to_main([message = std::move(message)] { call_view_sync(message); });
}

std::optional<bool> call_window_close_take(const std::string& label, const std::optional<calls::Calls>& calls,
                                           const std::function<void()>& decline) {
  // For the call window, the phase "incoming" runs decline and returns false, so the window
  // closes; any other phase of a call returns true and declines nothing.
  const auto rule = close_rule(label, phase_now(calls));
  if (!rule) return std::nullopt;
  if (rule->decline && decline) decline();
  return rule->keep;
}

std::optional<bool> call_window_event(shell::App&, const std::string& label, const shell::WindowEvent& event) {
  if (event.kind != shell::WindowEventKind::close_requested) return std::nullopt;
  if (label != kCallLabel && label != kMiniLabel) return std::nullopt;
  auto parts = callwin_parts();
  std::optional<calls::Calls> calls;
  if (parts) calls = parts->calls;
  // The lambda may refer to parts because call_window_close_take calls it before returning; the
  // detached thread can outlive this function and so takes copies of its own.
  return call_window_close_take(label, calls, [&parts] {
    if (!parts) return;
    // Declining tells the caller over the service: never on the main thread.
    thread_detached([calls = parts->calls, ctx = parts->ctx] { calls::call_hang_up(calls, ctx); });
  });
}

}  // namespace melvok_desktop::callwin
