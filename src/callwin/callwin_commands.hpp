#pragma once
// The command rows of the call windows: their layout, showing, full screen and closing, and
// the window of the other side's shared screen.
#include <mutex>
#include <string>
#include <vector>

#include "commands/command.hpp"

namespace melvok_desktop::callwin {

commands::Rows callwin_commands();

// The labels `call_full` has put into full screen (its lock is held across one request).
struct FullWindows {
  std::mutex mutex;
  std::vector<std::string> labels;
};
FullWindows& full_windows();
// Takes a label out of the list (the "callshare" window's destruction does this).
void full_windows_forget(const std::string& label);

}  // namespace melvok_desktop::callwin
