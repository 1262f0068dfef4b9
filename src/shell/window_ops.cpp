/*
 * Turns a window label into the GtkWindow the App holds for it and carries out the request through
 * GTK, or hands the request to the App. Methods that call GTK themselves look the label up again
 * on every call and store no window pointer, so a window destroyed in between leads to a no-op, an
 * empty optional, false or a failed status. Positions and sizes are read in physical pixels but
 * set in logical ones, so the two sides do not match on a scaled display. `monitor_of` is looser
 * than the rest: it falls back to other windows and monitors, and `center` builds on it.
 */
#include "shell/window_ops.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <map>
#include <memory>

#include "shell/app.hpp"

namespace melvok_desktop::shell {
namespace {

class GtkWindowOps final : public WindowOps {
 public:
  explicit GtkWindowOps(App& app) : app_(app) {}

  Status create(const WindowConfig& config, bool visible) override { return app_.window_create(config, visible); }

  bool exists(const std::string& label) override { return app_.window(label) != nullptr; }

  // Compares pointers: the web view has to be the direct child of the window. A view placed inside
  // a box or another container gives false, even if it fills the window.
  bool own_window(const std::string& label) override {
    GtkWindow* w = app_.window(label);
    WebKitWebView* view = app_.webview(label);
    if (w == nullptr || view == nullptr) return false;
    return gtk_bin_get_child(GTK_BIN(w)) == GTK_WIDGET(view);
  }

  std::optional<bool> visible(const std::string& label) override {
    GtkWindow* w = app_.window(label);
    if (w == nullptr) return std::nullopt;
    return gtk_widget_get_visible(GTK_WIDGET(w)) != FALSE;
  }

  std::optional<bool> is_maximized(const std::string& label) override {
    GtkWindow* w = app_.window(label);
    if (w == nullptr) return std::nullopt;
    return gtk_window_is_maximized(w) != FALSE;
  }

  void maximize(const std::string& label) override {
    if (GtkWindow* w = app_.window(label)) gtk_window_maximize(w);
  }

  void unmaximize(const std::string& label) override {
    if (GtkWindow* w = app_.window(label)) gtk_window_unmaximize(w);
  }

  // GTK needs a starting point in root coordinates for the move, and no event is passed in here,
  // so the pointer's present position is asked of the default seat. Without a pointer device the
  // request is dropped.
  void begin_move(const std::string& label) override {
    GtkWindow* w = app_.window(label);
    if (w == nullptr) return;
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
    GdkSeat* seat = display != nullptr ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer == nullptr) return;
    gint x = 0;
    gint y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    // Outside the handling of an event, `gtk_get_current_event_time` gives GDK_CURRENT_TIME, so
    // this call also works when no GTK event is being handled.
    gtk_window_begin_move_drag(w, GDK_BUTTON_PRIMARY, x, y, gtk_get_current_event_time());
  }

  std::optional<PhysicalPosition> outer_position(const std::string& label) override {
    GtkWindow* w = app_.window(label);
    if (w == nullptr) return std::nullopt;
    gint x = 0;
    gint y = 0;
    gtk_window_get_position(w, &x, &y);
    // GTK 3 reports logical pixels; the scale factor makes them physical. At scale 2, a window at
    // (100, 50) is reported as (200, 100).
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w));
    return PhysicalPosition{x * scale, y * scale};
  }

  // The size leaves out the window manager's frame. At scale 2, a logical 800 x 600 gives 1600 x
  // 1200.
  std::optional<PhysicalSize> inner_size(const std::string& label) override {
    GtkWindow* w = app_.window(label);
    if (w == nullptr) return std::nullopt;
    gint width = 0;
    gint height = 0;
    gtk_window_get_size(w, &width, &height);
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w));
    return PhysicalSize{width * scale, height * scale};
  }

  std::optional<double> scale_factor(const std::string& label) override {
    GtkWindow* w = app_.window(label);
    if (w == nullptr) return std::nullopt;
    return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(w)));
  }

  void set_always_on_top(const std::string& label, bool on) override {
    if (GtkWindow* w = app_.window(label)) gtk_window_set_keep_above(w, on ? TRUE : FALSE);
  }

  // Passes logical pixels straight to GTK. A caller that starts from `inner_size` has to divide by
  // `scale_factor` first; at scale 2 the window would otherwise double in size.
  void set_logical_size(const std::string& label, int width, int height) override {
    if (GtkWindow* w = app_.window(label)) gtk_window_resize(w, width, height);
  }

  // Logical pixels as well: a value from `outer_position` needs dividing by the scale factor
  // before it comes back here.
  void set_logical_position(const std::string& label, int x, int y) override {
    if (GtkWindow* w = app_.window(label)) gtk_window_move(w, x, y);
  }

  void center(const std::string& label) override {
    GtkWindow* w = app_.window(label);
    if (w == nullptr) return;
    auto area = monitor_of(label);
    if (!area) {
      // With no monitor area to calculate from, the placing is left to GTK.
      gtk_window_set_position(w, GTK_WIN_POS_CENTER);
      return;
    }
    gint width = 0;
    gint height = 0;
    gtk_window_get_size(w, &width, &height);
    // The monitor's own origin is added because monitors share one coordinate space. For an area
    // at (1920, 0) of 1920 x 1080 and a window of 800 x 600, this gives x = 1920 + 560 = 2480 and
    // y = 240. A window wider than the area gets a negative offset, so it sticks out equally on
    // both sides.
    gtk_window_move(w, area->x + (area->width - width) / 2, area->y + (area->height - height) / 2);
  }

  void show(const std::string& label) override { app_.window_show(label); }
  void hide(const std::string& label) override {
    if (GtkWindow* w = app_.window(label)) gtk_widget_hide(GTK_WIDGET(w));
  }
  void unminimize(const std::string& label) override { app_.window_unminimize(label); }
  void focus(const std::string& label) override { app_.window_focus(label); }
  void destroy(const std::string& label) override { app_.window_destroy(label); }

  // True means that the window exists and GTK was asked. The window manager makes the change later
  // and may refuse it, so the result does not prove that the window is fullscreen.
  bool set_fullscreen(const std::string& label, bool on) override {
    GtkWindow* w = app_.window(label);
    if (w == nullptr) return false;
    if (on) {
      gtk_window_fullscreen(w);
    } else {
      gtk_window_unfullscreen(w);
    }
    return true;
  }

  std::optional<MonitorArea> monitor_of(const std::string& label) override {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return std::nullopt;
    GtkWindow* w = app_.window(label);
    // A label without a window borrows the main window, so an area can be had before the window
    // exists.
    if (w == nullptr) w = app_.window("main");
    GdkMonitor* monitor = nullptr;
    if (w != nullptr) {
      // A window that is not yet realized has no GdkWindow. It then goes on to the primary
      // monitor, not to the monitor of the main window.
      if (GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w))) monitor = gdk_display_get_monitor_at_window(display, gw);
    }
    if (monitor == nullptr) monitor = gdk_display_get_primary_monitor(display);
    // A display may name no primary monitor, so the first one listed is the last resort.
    if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (monitor == nullptr) return std::nullopt;
    // GTK 3 gives monitor geometry in application (logical) pixels already.
    GdkRectangle r{};
    gdk_monitor_get_geometry(monitor, &r);
    return MonitorArea{r.x, r.y, r.width, r.height};
  }

  Status set_capture_protected(const std::string& label, bool on) override {
    if (app_.window(label) == nullptr) return fail("no window labelled " + label);
    // X11 and Wayland offer no way to keep one window out of screen captures: content can
    // always be captured, so only the request to allow it can be granted.
    if (on) return fail("unsupported");
    return {};
  }

  // The label decides just whether anything is sent; the signal itself concerns the whole
  // application, whichever window asked.
  void launcher_badge_clear(const std::string& label) override {
    if (app_.window(label) == nullptr) return;
    // This gives a reference to the shared session connection, which is why the end of the method
    // drops the reference and does not close the connection.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr) return;
    const std::string app_uri = "application://" + app_.context().identifier + ".desktop";
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&props, "{sv}", "count-visible", g_variant_new_boolean(FALSE));
    g_variant_builder_add(&props, "{sv}", "count", g_variant_new_int64(0));
    // The null destination makes this a broadcast. `g_variant_new` uses up the builder behind
    // `props`, so it needs no clearing afterwards.
    g_dbus_connection_emit_signal(bus, nullptr, "/com/canonical/unity/launcherentry/melvok",
                                  "com.canonical.Unity.LauncherEntry", "Update",
                                  g_variant_new("(sa{sv})", app_uri.c_str(), &props), nullptr);
    // Emitting puts the signal in a queue; the flush blocks the calling thread until it has been
    // written out.
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
  }

 private:
  // Borrowed: the App has to outlive every call made through this object.
  App& app_;
};

}  // namespace

WindowOps& gtk_window_ops(App& app) {
  // One set of operations per application object; the program has exactly one.
  static std::map<App*, std::unique_ptr<GtkWindowOps>> ops;
  // A first request for this App creates an empty slot, filled below. The map is static, so the
  // returned reference stays valid until the program exits; it has no lock and relies on calls
  // from one thread.
  auto& slot = ops[&app];
  if (!slot) slot = std::make_unique<GtkWindowOps>(app);
  return *slot;
}

}  // namespace melvok_desktop::shell
