#include "shell/mute_key.hpp"

#include <dlfcn.h>
#include <glib-unix.h>
#include <glib.h>

#include <array>
#include <cstdlib>
#include <optional>

// Types and constants only: the libraries are loaded at run time.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>

namespace melvok_desktop::shell {
namespace {

struct XLibs {
  Display* (*open)(const char*) = nullptr;
  int (*close)(Display*) = nullptr;
  Window (*root)(Display*) = nullptr;
  KeyCode (*keycode_of)(Display*, KeySym) = nullptr;
  Bool (*query_extension)(Display*, const char*, int*, int*, int*) = nullptr;
  int (*pending)(Display*) = nullptr;
  int (*next_event)(Display*, XEvent*) = nullptr;
  Bool (*event_data_get)(Display*, XGenericEventCookie*) = nullptr;
  void (*event_data_free)(Display*, XGenericEventCookie*) = nullptr;
  int (*connection_fd)(Display*) = nullptr;
  int (*sync)(Display*, Bool) = nullptr;
  XErrorHandler (*error_handler_set)(XErrorHandler) = nullptr;
  int (*xi_version)(Display*, int*, int*) = nullptr;
  int (*xi_grab)(Display*, int, int, Window, int, int, Bool, XIEventMask*, int, XIGrabModifiers*) = nullptr;
  int (*xi_ungrab)(Display*, int, int, Window, int, XIGrabModifiers*) = nullptr;
};

template <class F>
bool symbol(void* handle, const char* name, F& out) {
  out = reinterpret_cast<F>(dlsym(handle, name));
  return out != nullptr;
}

// Loaded once and kept: the same libraries GTK's own display uses.
const XLibs* x_libs() {
  static const std::optional<XLibs> libs = []() -> std::optional<XLibs> {
    void* x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
    if (x11 == nullptr) return std::nullopt;
    void* xi = dlopen("libXi.so.6", RTLD_LAZY | RTLD_LOCAL);
    if (xi == nullptr) return std::nullopt;
    XLibs l;
    const bool found = symbol(x11, "XOpenDisplay", l.open) && symbol(x11, "XCloseDisplay", l.close) &&
                       symbol(x11, "XDefaultRootWindow", l.root) && symbol(x11, "XKeysymToKeycode", l.keycode_of) &&
                       symbol(x11, "XQueryExtension", l.query_extension) && symbol(x11, "XPending", l.pending) &&
                       symbol(x11, "XNextEvent", l.next_event) && symbol(x11, "XGetEventData", l.event_data_get) &&
                       symbol(x11, "XFreeEventData", l.event_data_free) &&
                       symbol(x11, "XConnectionNumber", l.connection_fd) && symbol(x11, "XSync", l.sync) &&
                       symbol(x11, "XSetErrorHandler", l.error_handler_set) &&
                       symbol(xi, "XIQueryVersion", l.xi_version) && symbol(xi, "XIGrabKeycode", l.xi_grab) &&
                       symbol(xi, "XIUngrabKeycode", l.xi_ungrab);
    if (!found) return std::nullopt;
    return l;
  }();
  return libs ? &*libs : nullptr;
}

// The shortcut with Caps Lock, Num Lock (Mod2) and both held as well.
constexpr unsigned kBase = ControlMask | ShiftMask;
constexpr std::array<unsigned, 4> kModifiers = {kBase, kBase | LockMask, kBase | Mod2Mask, kBase | LockMask | Mod2Mask};

std::array<XIGrabModifiers, 4> grab_modifiers() {
  std::array<XIGrabModifiers, 4> mods{};
  for (std::size_t i = 0; i < kModifiers.size(); ++i) mods[i].modifiers = static_cast<int>(kModifiers[i]);
  return mods;
}

// Errors of our own requests are expected (a shortcut another program holds); they must not
// reach Xlib's default handler, which ends the process. Set only around our own round trips.
int errors_seen = 0;
int error_count(Display*, XErrorEvent*) {
  ++errors_seen;
  return 0;
}

class XMuteKey final : public MuteKey {
 public:
  XMuteKey(const XLibs& x, Display* display, int opcode, int keycode, std::function<void()> on_press)
      : x_(x), display_(display), opcode_(opcode), keycode_(keycode), on_press_(std::move(on_press)) {}

  ~XMuteKey() override {
    if (source_ != 0) g_source_remove(source_);
    if (grabbed_) {
      auto mods = grab_modifiers();
      XErrorHandler before = x_.error_handler_set(&error_count);
      x_.xi_ungrab(display_, XIAllMasterDevices, keycode_, x_.root(display_), static_cast<int>(mods.size()),
                   mods.data());
      x_.sync(display_, False);
      x_.error_handler_set(before);
    }
    x_.close(display_);
  }
  XMuteKey(const XMuteKey&) = delete;
  XMuteKey& operator=(const XMuteKey&) = delete;

  bool grab() {
    std::array<unsigned char, XIMaskLen(XI_LASTEVENT)> bits{};
    XISetMask(bits.data(), XI_KeyPress);
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(bits.size()), bits.data()};
    auto mods = grab_modifiers();
    errors_seen = 0;
    XErrorHandler before = x_.error_handler_set(&error_count);
    const int failed = x_.xi_grab(display_, XIAllMasterDevices, keycode_, x_.root(display_), XIGrabModeAsync,
                                  XIGrabModeAsync, False, &mask, static_cast<int>(mods.size()), mods.data());
    x_.sync(display_, False);
    x_.error_handler_set(before);
    grabbed_ = true;  // whatever part of it took is released again on drop
    if (failed != 0 || errors_seen != 0) return false;
    source_ = g_unix_fd_add(x_.connection_fd(display_), G_IO_IN, &XMuteKey::readable, this);
    return source_ != 0;
  }

 private:
  static gboolean readable(gint, GIOCondition, gpointer data) {
    auto* self = static_cast<XMuteKey*>(data);
    int presses = 0;
    while (self->x_.pending(self->display_) > 0) {
      XEvent event;
      self->x_.next_event(self->display_, &event);
      XGenericEventCookie* cookie = &event.xcookie;
      if (cookie->type != GenericEvent || cookie->extension != self->opcode_) continue;
      if (!self->x_.event_data_get(self->display_, cookie)) continue;
      if (cookie->evtype == XI_KeyPress) {
        const auto* key = static_cast<const XIDeviceEvent*>(cookie->data);
        if (key->detail == self->keycode_ && (key->flags & XIKeyRepeat) == 0) ++presses;
      }
      self->x_.event_data_free(self->display_, cookie);
    }
    if (presses > 0) {
      // A copy: the callback may drop this grab.
      const std::function<void()> on_press = self->on_press_;
      for (int i = 0; i < presses; ++i) on_press();
    }
    return G_SOURCE_CONTINUE;
  }

  const XLibs& x_;
  Display* display_;
  int opcode_;
  int keycode_;
  std::function<void()> on_press_;
  guint source_ = 0;
  bool grabbed_ = false;
};

}  // namespace

std::unique_ptr<MuteKey> mute_key_grab(std::function<void()> on_press) {
  if (std::getenv("WAYLAND_DISPLAY") != nullptr) return nullptr;
  const XLibs* x = x_libs();
  if (x == nullptr) return nullptr;
  Display* display = x->open(nullptr);
  if (display == nullptr) return nullptr;
  int opcode = 0;
  int first_event = 0;
  int first_error = 0;
  int major = 2;
  int minor = 0;
  const int keycode = x->keycode_of(display, XK_m);
  if (!x->query_extension(display, "XInputExtension", &opcode, &first_event, &first_error) ||
      x->xi_version(display, &major, &minor) != Success || keycode == 0) {
    x->close(display);
    return nullptr;
  }
  auto key = std::make_unique<XMuteKey>(*x, display, opcode, keycode, std::move(on_press));
  if (!key->grab()) return nullptr;
  return key;
}

}  // namespace melvok_desktop::shell
