#pragma once
// What the call windows and the call tray need of the program, handed over once at start-up:
// the process's calls, the context of the call operations and the translation of the native
// texts (menu entries, the tray's status). Before the hand-over (and in tests that make none)
// they find nothing and do nothing.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "calls/call_ops.hpp"
#include "calls/calls.hpp"

namespace melvok_desktop::callwin {

struct CallWinParts {
  calls::Calls calls;
  calls::CallCtx ctx;
  // The English text in the page's language.
  std::function<std::string(std::string_view english)> text;
};

// Keeps the parts for the life of the process (a later call replaces them).
void callwin_parts_install(CallWinParts parts);
// A copy of the parts; none before the hand-over.
std::optional<CallWinParts> callwin_parts();

}  // namespace melvok_desktop::callwin
