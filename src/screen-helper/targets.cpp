#include "targets.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <cstring>
#include <optional>

namespace melvok_screen {
namespace {

// Outside text: titles come from other programs. They are shown as plain text, kept valid
// UTF-8 and cut to a length a list row can hold.
constexpr long kTitleChars = 120;
constexpr std::size_t kMostWindows = 256;

std::string shown_text(const char* bytes, std::size_t size) {
  gchar* valid = g_utf8_make_valid(bytes, static_cast<gssize>(size));
  std::string text;
  if (g_utf8_strlen(valid, -1) > kTitleChars) {
    const gchar* end = g_utf8_offset_to_pointer(valid, kTitleChars);
    text.assign(valid, static_cast<std::size_t>(end - valid));
    text += "…";
  } else {
    text = valid;
  }
  g_free(valid);
  for (char& c : text) {
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  }
  return text;
}

std::optional<std::string> utf8_property(Display* display, Window window, Atom property, Atom type) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // At most 4 KiB of a title is read.
  if (XGetWindowProperty(display, window, property, 0, 1024, False, type, &actual, &format, &count, &after,
                         &data) != Success) {
    return std::nullopt;
  }
  std::optional<std::string> text;
  if (data && actual == type && format == 8 && count > 0) {
    text = shown_text(reinterpret_cast<const char*>(data), count);
  }
  if (data) XFree(data);
  return text;
}

std::optional<std::string> legacy_name(Display* display, Window window) {
  XTextProperty property{};
  if (!XGetWMName(display, window, &property) || !property.value) return std::nullopt;
  std::optional<std::string> text;
  char** list = nullptr;
  int count = 0;
  if (Xutf8TextPropertyToTextList(display, &property, &list, &count) >= Success && list && count > 0) {
    text = shown_text(list[0], std::strlen(list[0]));
  }
  if (list) XFreeStringList(list);
  XFree(property.value);
  return text;
}

std::string size_text(int width, int height) { return std::to_string(width) + " × " + std::to_string(height); }

}  // namespace

std::vector<Target> screens_list() {
  std::vector<Target> out;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return out;
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    if (!monitor) continue;
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
    Target t;
    t.kind = Target::Kind::screen;
    t.x = area.x * scale;
    t.y = area.y * scale;
    t.width = area.width * scale;
    t.height = area.height * scale;
    if (t.width <= 0 || t.height <= 0) continue;
    t.label = "Screen " + std::to_string(out.size() + 1) + " — " + size_text(t.width, t.height);
    if (count > 1) t.label += " at " + std::to_string(t.x) + ", " + std::to_string(t.y);
    out.push_back(std::move(t));
  }
  return out;
}

std::vector<Target> windows_list(Display* display) {
  std::vector<Target> out;
  GdkDisplay* gdk = gdk_x11_lookup_xdisplay(display);
  const Window root = DefaultRootWindow(display);
  const Atom client_list = XInternAtom(display, "_NET_CLIENT_LIST", False);
  const Atom net_name = XInternAtom(display, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);

  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, root, client_list, 0, kMostWindows, False, XA_WINDOW, &actual, &format, &count,
                         &after, &data) != Success) {
    return out;
  }
  if (!data || actual != XA_WINDOW || format != 32) {
    if (data) XFree(data);
    return out;
  }
  // Format 32 properties come as longs.
  std::vector<Window> ids(reinterpret_cast<const unsigned long*>(data),
                          reinterpret_cast<const unsigned long*>(data) + count);
  XFree(data);

  for (Window id : ids) {
    // A listed window may be gone by now: its errors are caught, not fatal.
    if (gdk) gdk_x11_display_error_trap_push(gdk);
    XWindowAttributes attributes{};
    const bool known = XGetWindowAttributes(display, id, &attributes) != 0;
    std::optional<std::string> title;
    if (known && attributes.map_state == IsViewable) {
      title = utf8_property(display, id, net_name, utf8);
      if (!title || title->empty()) title = legacy_name(display, id);
    }
    if (gdk) gdk_x11_display_error_trap_pop_ignored(gdk);
    if (!known || attributes.map_state != IsViewable || attributes.width <= 0 || attributes.height <= 0) continue;
    Target t;
    t.kind = Target::Kind::window;
    t.window = id;
    t.width = attributes.width;
    t.height = attributes.height;
    const std::string name = title && !title->empty() ? *title : std::string("Untitled window");
    t.label = name + " — " + size_text(t.width, t.height);
    out.push_back(std::move(t));
  }
  return out;
}

}  // namespace melvok_screen
