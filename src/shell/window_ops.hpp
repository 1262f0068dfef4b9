#pragma once
// Window requests the page's window commands make, by window label. The GTK implementation
// runs on the main thread only; the dispatcher reaches windows only through this interface,
// so its logic can be driven without a display.
#include <optional>
#include <string>

#include "base/result.hpp"
#include "shell/app.hpp"

namespace melvok_desktop::shell {

class App;

// A monitor's position and size in logical pixels.
struct MonitorArea {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// Outer position of a window (its frame's top left corner) in physical pixels.
struct PhysicalPosition {
  int x = 0;
  int y = 0;
};

// Inner size of a window in physical pixels.
struct PhysicalSize {
  int width = 0;
  int height = 0;
};

class WindowOps {
 public:
  virtual ~WindowOps() = default;

  // Makes a window of the program showing the packed page (see `App::window_create`); it is
  // shown at once only when `visible`.
  virtual Status create(const WindowConfig& config, bool visible) = 0;

  virtual bool exists(const std::string& label) = 0;
  // The window is one of the program's own: its whole content is the one web view whose page
  // sends commands with this label.
  virtual bool own_window(const std::string& label) = 0;
  // Whether the window is shown (not hidden); none when no window has the label.
  virtual std::optional<bool> visible(const std::string& label) = 0;

  virtual std::optional<bool> is_maximized(const std::string& label) = 0;
  virtual void maximize(const std::string& label) = 0;
  virtual void unmaximize(const std::string& label) = 0;
  // An interactive move by the pointer, as when the title bar is dragged.
  virtual void begin_move(const std::string& label) = 0;

  virtual std::optional<PhysicalPosition> outer_position(const std::string& label) = 0;
  virtual std::optional<PhysicalSize> inner_size(const std::string& label) = 0;
  virtual std::optional<double> scale_factor(const std::string& label) = 0;
  virtual void set_always_on_top(const std::string& label, bool on) = 0;
  virtual void set_logical_size(const std::string& label, int width, int height) = 0;
  virtual void set_logical_position(const std::string& label, int x, int y) = 0;
  virtual void center(const std::string& label) = 0;
  virtual void show(const std::string& label) = 0;
  virtual void hide(const std::string& label) = 0;
  virtual void unminimize(const std::string& label) = 0;
  virtual void focus(const std::string& label) = 0;
  virtual void destroy(const std::string& label) = 0;
  // Gives whether the request was taken.
  virtual bool set_fullscreen(const std::string& label, bool on) = 0;

  // The monitor that shows the window (the main window's when that label has no window), else
  // the primary monitor; none when no monitor is known.
  virtual std::optional<MonitorArea> monitor_of(const std::string& label) = 0;

  // Whether the window's content may be captured by screenshots and screen recordings.
  virtual Status set_capture_protected(const std::string& label, bool on) = 0;

  // Clears the launcher badge of the desktop entry of the application.
  virtual void launcher_badge_clear(const std::string& label) = 0;
};

// The GTK implementation over the application's windows (main thread only).
WindowOps& gtk_window_ops(App& app);

}  // namespace melvok_desktop::shell
