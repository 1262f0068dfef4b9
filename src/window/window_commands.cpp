/*
 * Handles commands about the window that sent them: window_drag starts a move or, with `twice`,
 * switches between maximized and normal, while test_do only checks the sender.
 */
#include "window/window_commands.hpp"

#include "commands/sender.hpp"
#include "shell/window_ops.hpp"

namespace melvok_desktop::window {
namespace {

using namespace commands;
using namespace commands::item;

Answer cmd_window_drag(Ctx& cx, bool twice) {
  auto label = sender_window(cx);
  if (!label) return fail(label.error());
  auto& w = *cx.sv.windows;
  if (!twice) {
    // If the maximized state cannot be read, neither branch runs and the answer is still null.
    w.begin_move(*label);
  } else if (auto maximized = w.is_maximized(*label)) {
    if (*maximized) {
      w.unmaximize(*label);
    } else {
      w.maximize(*label);
    }
  }
  return Json(nullptr);
}

Answer cmd_test_do(Ctx& cx) {
  if (auto label = sender_window(cx); !label) return fail(label.error());
  return Json(nullptr);
}

// Both rows carry this value, so they are also answered while the lock is on.
constexpr WhenLocked kRuns = WhenLocked::runs;

const Command kRows[] = {
    {"test_do", at_once<&cmd_test_do>(), kRuns},
    {"window_drag", at_once<&cmd_window_drag, Bool<"twice">>(), kRuns},
};

}  // namespace

Rows window_commands() { return kRows; }

}  // namespace melvok_desktop::window
