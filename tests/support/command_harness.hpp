#pragma once
// A dispatcher over a state registry, a runtime of four workers and fake windows, with no
// display: commands are sent as the shell sends them and their replies collected.
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/context.hpp"
#include "base/runtime.hpp"
#include "shell/states.hpp"
#include "shell/window_ops.hpp"
#include "support/temp_dir.hpp"

namespace melvok_desktop::testing {

struct Outcome {
  int status = 0;
  std::string body;
  bool answered = false;
  bool ok() const { return answered && status == 200; }
  // The error value's text (the body is a JSON string), or empty for a success.
  std::string error() const;
  nlohmann::json value() const;
};

struct FakeWindow {
  bool own = true;
  bool visible = true;
  std::optional<bool> maximized = false;
  std::optional<shell::PhysicalSize> inner;
  std::optional<double> scale = 1.0;
  bool fullscreen_accepted = true;
  std::optional<shell::PhysicalPosition> outer = shell::PhysicalPosition{};
};

class FakeWindows final : public shell::WindowOps {
 public:
  std::map<std::string, FakeWindow> windows;
  std::optional<shell::MonitorArea> monitor;
  std::vector<std::string> log;  // "request label [values]"
  std::vector<shell::WindowConfig> created;  // every window made, in order
  bool create_ok = true;                     // false: making a window fails

  // A made window's inner size is its configured size at scale 1, at the position 0, 0.
  Status create(const shell::WindowConfig& config, bool visible) override;
  bool exists(const std::string& label) override { return windows.contains(label); }
  bool own_window(const std::string& label) override { return windows.contains(label) && windows[label].own; }
  std::optional<bool> visible(const std::string& label) override {
    if (!windows.contains(label)) return std::nullopt;
    return windows[label].visible;
  }
  std::optional<bool> is_maximized(const std::string& label) override;
  void maximize(const std::string& label) override { note("maximize " + label); }
  void unmaximize(const std::string& label) override { note("unmaximize " + label); }
  void begin_move(const std::string& label) override { note("move " + label); }
  std::optional<shell::PhysicalPosition> outer_position(const std::string& label) override;
  std::optional<shell::PhysicalSize> inner_size(const std::string& label) override;
  std::optional<double> scale_factor(const std::string& label) override;
  void set_always_on_top(const std::string& label, bool on) override;
  void set_logical_size(const std::string& label, int w, int h) override;
  void set_logical_position(const std::string& label, int x, int y) override;
  void center(const std::string& label) override { note("center " + label); }
  void show(const std::string& label) override;
  void hide(const std::string& label) override;
  void unminimize(const std::string& label) override { note("unminimize " + label); }
  void focus(const std::string& label) override { note("focus " + label); }
  void destroy(const std::string& label) override;
  bool set_fullscreen(const std::string& label, bool on) override;
  std::optional<shell::MonitorArea> monitor_of(const std::string& label) override;
  Status set_capture_protected(const std::string& label, bool on) override;
  void launcher_badge_clear(const std::string& label) override { note("badge_clear " + label); }

 private:
  void note(std::string line) { log.push_back(std::move(line)); }
};

class Harness {
 public:
  // `all_states`: registers the fourteen states of the start and `Lock`.
  explicit Harness(bool all_states = true, std::size_t workers = 4);
  ~Harness();

  shell::StateRegistry states;
  FakeWindows windows;
  std::vector<std::vector<std::string>> started;  // programs the commands started
  bool start_ok = true;
  commands::Services services;

  // Sends a command through the gate and the dispatcher, as the shell does.
  std::future<Outcome> send(const std::string& name, const std::string& body = "{}", const std::string& label = "main");
  Outcome call(const std::string& name, const std::string& body = "{}", const std::string& label = "main",
               std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Only the dispatcher: whether it took the name.
  bool dispatch_only(const std::string& name, const std::string& body = "{}");

  template <class T>
  std::shared_ptr<T> state() {
    return states.state<T>();
  }

 private:
  void layout_follow();
  std::unique_ptr<Runtime> runtime_;
};

// A private data directory for the test's lifetime (XDG_DATA_HOME points at it).
class TempData {
 public:
  TempData();
  ~TempData();

 private:
  melvok_test::TempDir temp_;

 public:
  std::filesystem::path root;
  std::filesystem::path dir() const;  // the program's data directory inside it
  std::string read_settings() const;
};

// Shrinks every wait's real time by `divisor` while it lives.
class FastClock {
 public:
  explicit FastClock(std::int64_t divisor = 1000);
  ~FastClock();
};

}  // namespace melvok_desktop::testing
