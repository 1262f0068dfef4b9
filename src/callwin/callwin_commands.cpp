/*
 * Answers the page's requests about the call windows and keeps the list of windows put into full
 * screen. Showing the call window and opening or closing the shared-screen one go to the window
 * logic through a CallWindowsHost built for the request, without a tray callback; layout, closing
 * and full screen work on the windows directly. The list in full_windows is shared with that
 * logic, and its mutex must be held while reading or changing it.
 */
#include "callwin/callwin_commands.hpp"

#include <algorithm>
#include <cmath>

#include "calls/calls.hpp"
#include "callwin/call_windows.hpp"
#include "callwin/placement.hpp"
#include "commands/sender.hpp"
#include "shell/window_ops.hpp"

namespace melvok_desktop::callwin {
namespace {

using namespace commands;
using namespace commands::item;

// These sizes must match the ones placement.cpp makes the window with, because
// cmd_call_window_layout recognises the card by its measurements.
constexpr int kCardWidth = 340;
constexpr int kCardHeight = 430;
constexpr int kFullWidth = 820;
constexpr int kFullHeight = 600;
constexpr int kCardRight = 16;
constexpr int kCardTop = 40;

Answer cmd_call_window_layout(Ctx& cx, bool card) {
  if (cx.sv.windows == nullptr || !cx.sv.windows->exists(kCallLabel)) return Json(nullptr);
  auto& w = *cx.sv.windows;
  const auto size = w.inner_size(kCallLabel);
  if (size) {
    const double scale = w.scale_factor(kCallLabel).value_or(1.0);
    const double factor = scale > 0 ? scale : 1.0;
    // The inner size is in physical pixels: at scale 2 a card measures 680 x 860. The tolerance
    // below absorbs rounding, as at scale 1.25, where a height of 430 comes to 537.5.
    const double width = size->width / factor;
    const double height = size->height / factor;
    const bool is_card = std::abs(width - kCardWidth) < 1.0 && std::abs(height - kCardHeight) < 1.0;
    // A call window the person has resized keeps its size.
    if (card == is_card) return Json(nullptr);
  } else if (!card) {
    // With the size unknown, only a request for the card goes ahead.
    return Json(nullptr);
  }
  w.set_always_on_top(kCallLabel, card);
  if (card) {
    w.set_logical_size(kCallLabel, kCardWidth, kCardHeight);
    if (auto monitor = w.monitor_of("main")) {
      // On a monitor at 0,0 that is 1920 wide, this gives 1564,40.
      w.set_logical_position(kCallLabel, monitor->x + monitor->width - kCardWidth - kCardRight, monitor->y + kCardTop);
    } else {
      w.center(kCallLabel);
    }
  } else {
    w.set_logical_size(kCallLabel, kFullWidth, kFullHeight);
    w.center(kCallLabel);
    w.show(kCallLabel);
    w.focus(kCallLabel);
  }
  return Json(nullptr);
}

Answer cmd_call_window_close(Ctx& cx) {
  auto calls = cx.sv.states->try_state<calls::Calls>();
  if (!calls) return fail(state_error_text(cx.command, "calls"));
  // While a call exists the window stays, and the answer is still a success.
  if (calls->call_current()) return Json(nullptr);
  if (cx.sv.windows != nullptr && cx.sv.windows->exists(kCallLabel)) cx.sv.windows->destroy(kCallLabel);
  return Json(nullptr);
}

Answer cmd_call_window_show(Ctx& cx) {
  auto calls = cx.sv.states->try_state<calls::Calls>();
  if (!calls) return fail(state_error_text(cx.command, "calls"));
  if (cx.sv.windows == nullptr) return Json(nullptr);
  CallWindowsHost host{*cx.sv.windows, *calls, {}};
  call_window_show(host);
  return Json(nullptr);
}

Answer cmd_call_share_window(Ctx& cx, bool on) {
  if (cx.sv.windows == nullptr) return Json(nullptr);
  // No calls are handed over, since share_window_open works on the windows alone.
  CallWindowsHost host{*cx.sv.windows, std::nullopt, {}};
  share_window_open(host, on);
  return Json(nullptr);
}

Answer cmd_call_full(Ctx& cx, MaybeBool on) {
  auto label = sender_window(cx);
  if (!label) return fail(label.error());
  auto& list = full_windows();
  std::lock_guard guard(list.mutex);
  const bool listed = std::find(list.labels.begin(), list.labels.end(), *label) != list.labels.end();
  // Without a value for `on` the command only reports. When set_fullscreen fails the list stays as
  // it was, so the answer is the listed state and not the one asked for.
  if (on && *on != listed) {
    if (cx.sv.windows->set_fullscreen(*label, *on)) {
      std::erase(list.labels, *label);
      if (*on) list.labels.push_back(*label);
    }
  }
  const bool now = std::find(list.labels.begin(), list.labels.end(), *label) != list.labels.end();
  return Json(now);
}

// clang-format off
const Command kRows[] = {
    {"call_full", at_once<&cmd_call_full, OptBool<"on">>()},
    {"call_window_close", at_once<&cmd_call_window_close>()},
    {"call_window_layout", at_once<&cmd_call_window_layout, Bool<"card">>()},
    {"call_share_window", at_once<&cmd_call_share_window, On>()},
    {"call_window_show", at_once<&cmd_call_window_show>()},
};
// clang-format on

}  // namespace

FullWindows& full_windows() {
  static FullWindows list;
  return list;
}

void full_windows_forget(const std::string& label) {
  // Takes the mutex itself, so the caller must not hold it; a label that is not listed changes
  // nothing.
  auto& list = full_windows();
  std::lock_guard guard(list.mutex);
  std::erase(list.labels, label);
}

Rows callwin_commands() { return kRows; }

}  // namespace melvok_desktop::callwin
