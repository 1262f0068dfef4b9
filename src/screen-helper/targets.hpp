#pragma once
// What the person can share: the screens (monitors) of the display and its top-level windows.
#include <X11/Xlib.h>

#include <string>
#include <vector>

namespace melvok_screen {

struct Target {
  enum class Kind { screen, window } kind = Kind::screen;
  std::string label;   // as the chooser lists it
  Window window = 0;   // a window's id; 0 for a screen
  int x = 0, y = 0;    // a screen's place on the root window, in device pixels
  int width = 0, height = 0;
};

// The monitors, in the display's order, with their geometry in device pixels.
std::vector<Target> screens_list();

// The windows the window manager lists (_NET_CLIENT_LIST of the root window) that are shown
// now, with their titles (_NET_WM_NAME, else WM_NAME). Empty without a window manager.
std::vector<Target> windows_list(Display* display);

}  // namespace melvok_screen
