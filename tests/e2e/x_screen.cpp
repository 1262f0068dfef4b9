#include "e2e/x_screen.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace melvok_test {
namespace {

// Windows come and go under other tests of the run on the same display, so X errors (a
// window gone between two calls) are passed over: the failed call just gives nothing.
int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

Display* dpy(void* d) { return static_cast<Display*>(d); }

// A colour channel of a pixel scaled to 0..255.
unsigned channel(unsigned long pixel, unsigned long mask) {
  if (mask == 0) return 0;
  int shift = 0;
  while (((mask >> shift) & 1UL) == 0) ++shift;
  const unsigned long top = mask >> shift;
  return static_cast<unsigned>(((pixel & mask) >> shift) * 255 / top);
}

}  // namespace

XScreen::XScreen(const std::string& name) : display_(XOpenDisplay(name.empty() ? nullptr : name.c_str())) {
  if (display_ == nullptr) return;
  XSetErrorHandler(&ignore_x_errors);
  pid_atom_ = XInternAtom(dpy(display_), "_NET_WM_PID", False);
}

XScreen::~XScreen() {
  if (display_ != nullptr) XCloseDisplay(dpy(display_));
}

std::optional<unsigned long> XScreen::window_of(pid_t pid) {
  std::optional<unsigned long> best;
  long best_area = 0;
  for (const auto& w : windows_of(pid)) {
    const long area = static_cast<long>(w.width) * w.height;
    if (area > best_area) {
      best_area = area;
      best = w.id;
    }
  }
  return best;
}

std::vector<XWindowBox> XScreen::windows_of(pid_t pid) {
  std::vector<XWindowBox> out;
  Display* d = dpy(display_);
  if (d == nullptr) return out;
  // There is no window manager on the test display, so top-levels are the root's children.
  const Window root = DefaultRootWindow(d);
  Window root_back = 0, parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (XQueryTree(d, root, &root_back, &parent, &children, &count) == 0) return out;
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes a{};
    if (XGetWindowAttributes(d, children[i], &a) == 0 || a.map_state != IsViewable) continue;
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    bool mine = false;
    if (XGetWindowProperty(d, children[i], pid_atom_, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after, &data) ==
        Success) {
      // 32-bit properties come back as longs.
      mine = data != nullptr && type == XA_CARDINAL && format == 32 && items == 1 &&
             static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid;
    }
    if (data != nullptr) XFree(data);
    if (!mine) continue;
    int x = 0, y = 0;
    Window child = 0;
    if (!XTranslateCoordinates(d, children[i], root, 0, 0, &x, &y, &child)) continue;
    out.push_back(XWindowBox{children[i], x, y, a.width, a.height});
  }
  if (children != nullptr) XFree(children);
  return out;
}

std::optional<Grey> XScreen::capture(unsigned long window) {
  Display* d = dpy(display_);
  XRaiseWindow(d, window);
  XSync(d, False);
  // A moment for the server to expose the window and the program to paint it.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  XWindowAttributes a{};
  if (XGetWindowAttributes(d, window, &a) == 0 || a.map_state != IsViewable) return std::nullopt;
  const Window root = DefaultRootWindow(d);
  int x = 0, y = 0;
  Window child = 0;
  if (!XTranslateCoordinates(d, window, root, 0, 0, &x, &y, &child)) return std::nullopt;
  // Only the part on the screen can be read from the root window.
  const int left = std::max(x, 0), top = std::max(y, 0);
  const int right = std::min(x + a.width, DisplayWidth(d, DefaultScreen(d)));
  const int bottom = std::min(y + a.height, DisplayHeight(d, DefaultScreen(d)));
  if (right - left < 21 || bottom - top < 21) return std::nullopt;
  XImage* image = XGetImage(d, root, left, top, static_cast<unsigned>(right - left), static_cast<unsigned>(bottom - top),
                            AllPlanes, ZPixmap);
  if (image == nullptr) return std::nullopt;
  Grey out;
  out.width = static_cast<unsigned>(image->width);
  out.height = static_cast<unsigned>(image->height);
  out.luma.resize(static_cast<std::size_t>(out.width) * out.height);
  for (unsigned row = 0; row < out.height; ++row) {
    for (unsigned col = 0; col < out.width; ++col) {
      const unsigned long p = XGetPixel(image, static_cast<int>(col), static_cast<int>(row));
      const unsigned r = channel(p, image->red_mask), g = channel(p, image->green_mask), b = channel(p, image->blue_mask);
      out.luma[static_cast<std::size_t>(row) * out.width + col] = static_cast<std::uint8_t>((299 * r + 587 * g + 114 * b) / 1000);
    }
  }
  XDestroyImage(image);
  return out;
}

}  // namespace melvok_test
