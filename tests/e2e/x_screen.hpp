#pragma once
// The X display as an end-to-end test looks at it: a process's top-level window, found by
// the process id its toolkit puts on the window, and what the screen shows of that window
// as a grey picture. Xlib's own names stay inside x_screen.cpp (its macros clash with
// other headers).
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace melvok_test {

// One byte per pixel, 0 black and 255 white, rows from the top.
struct Grey {
  unsigned width = 0;
  unsigned height = 0;
  std::vector<std::uint8_t> luma;
};

// A top-level window and where it sits: its position on the root window and its size, in
// the display's pixels.
struct XWindowBox {
  unsigned long id = 0;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const XWindowBox&) const = default;
};

class XScreen {
 public:
  // Opens the display `name` (":N"), or the one DISPLAY names when it is empty; open() says
  // whether that worked.
  explicit XScreen(const std::string& name = "");
  ~XScreen();
  XScreen(const XScreen&) = delete;
  XScreen& operator=(const XScreen&) = delete;
  bool open() const { return display_ != nullptr; }

  // The largest viewable top-level window whose _NET_WM_PID is `pid`, as an X window id.
  std::optional<unsigned long> window_of(pid_t pid);
  // Every viewable top-level window whose _NET_WM_PID is `pid`, in the server's stacking order
  // (bottom first).
  std::vector<XWindowBox> windows_of(pid_t pid);

  // What the screen shows of `window` (raised above every other window first), in grey;
  // none when the window is gone, unmapped or not on the screen.
  std::optional<Grey> capture(unsigned long window);

 private:
  void* display_;
  unsigned long pid_atom_ = 0;
};

}  // namespace melvok_test
