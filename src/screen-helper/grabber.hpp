#pragma once
// Takes pictures of a screen or a window from the X server (through shared memory where the
// server offers it) and turns them into NV12. A window's picture is taken from the screen where
// the window is (a window above it shows too; a window of any depth reads the same way); the
// part of a window beyond the screen's edges is black.
#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>
#include <gdk/gdk.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "targets.hpp"

namespace melvok_screen {

// One NV12 picture: the luma plane (height rows of width bytes), then the chroma plane
// (height / 2 rows of width bytes, U and V alternating). Both sides are even.
struct Picture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> nv12;
};

class Grabber {
 public:
  enum class Outcome {
    taken,    // `out` holds a new picture
    skipped,  // nothing to take now (the window is not shown)
    gone,     // the window was closed
    failed,   // the server refused, or its pixels are not 32-bit BGRX
  };

  explicit Grabber(GdkDisplay* display);
  ~Grabber();
  Grabber(const Grabber&) = delete;
  Grabber& operator=(const Grabber&) = delete;

  // The size, in device pixels, of a window now; none once it is gone.
  std::optional<std::pair<int, int>> window_size(Window window);

  Outcome grab(const Target& target, Picture& out);

 private:
  struct Region {
    int x = 0, y = 0, width = 0, height = 0;
  };
  bool image_for(int width, int height);
  void image_drop();
  Outcome take(const Region& region);  // into image_, from the root window

  GdkDisplay* gdk_;
  Display* display_;
  Window root_;
  Visual* visual_;
  int depth_;
  bool shm_ = false;
  XImage* image_ = nullptr;
  XShmSegmentInfo segment_{};
  std::vector<std::uint8_t> canvas_;  // BGRX, when the region reaches past the root window
};

}  // namespace melvok_screen
