#pragma once
// The window a command came from.
#include <string>

#include "commands/context.hpp"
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

}  // namespace melvok_desktop::commands
