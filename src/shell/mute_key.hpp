#pragma once
// The process-wide mute shortcut: Ctrl+Shift+M ("CommandOrControl+Shift+M") grabbed on the X
// root window through XInput2, with its Caps Lock and Num Lock variants, over a display
// connection of its own. Xlib and libXi are loaded at run time. Presses (not releases, nor the
// key's auto-repeat) reach the callback on the main thread. Main thread only.
#include <functional>
#include <memory>

namespace melvok_desktop::shell {

// Holds the grab while it lives; dropping it releases the shortcut.
class MuteKey {
 public:
  virtual ~MuteKey() = default;
};

// Grabs the shortcut. None under Wayland (`WAYLAND_DISPLAY` set, to any value), without an X
// display or XInput2, or when another program holds the shortcut; nothing is said then.
std::unique_ptr<MuteKey> mute_key_grab(std::function<void()> on_press);

}  // namespace melvok_desktop::shell
