#pragma once
// The window a command came from.
#include <functional>
#include <optional>
#include <string>

#include "commands/context.hpp"
#include "shell/app.hpp"
#include "shell/window_ops.hpp"

namespace melvok_desktop::commands {

// The sending window's label, when it is a window of its own.
inline Result<std::string> sender_window(const Ctx& cx) {
  const std::string& label = cx.request.label;
  if (cx.sv.windows == nullptr || label.empty() || !cx.sv.windows->own_window(label)) {
    return fail("the command did not come from a window of its own");
  }
  return label;
}

// Runs `fn` on the window operations where they may be used: on the program's main thread,
// waiting there for its value (so never call it from the main thread's own queue of posted
// work, nor from a runtime worker: a blocking-pool job is the place), or at once where no
// shell runs (the tests' windows). None without window operations, or when the main loop has
// ended.
template <class T>
std::optional<T> windows_read(const Ctx& cx, std::function<T(shell::WindowOps&)> fn) {
  shell::WindowOps* windows = cx.sv.windows;
  if (windows == nullptr) return std::nullopt;
  if (cx.sv.app == nullptr || cx.sv.app->on_main_thread()) return fn(*windows);
  return cx.sv.app->main_call<T>([windows, fn = std::move(fn)] { return fn(*windows); });
}

}  // namespace melvok_desktop::commands
