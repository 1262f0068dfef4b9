#pragma once
// Our thin desktop shell over GTK 3 and WebKitGTK 4.1: the application object with its state
// registry, windows by label (one web view each), custom URI schemes, the command bridge,
// events to the page and `post_to_main` for workers. Only the main thread touches GTK.
#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "shell/command.hpp"
#include "shell/states.hpp"

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace melvok_desktop::shell {

struct WindowConfig {
  std::string label;
  std::string page;  // path inside the packed page, such as "index.html"
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  // Script run before the page's own scripts in this window only (for example a flag that
  // tells the call windows apart).
  std::string init_script;
  // Whether a close request that the window event hook refuses hides the window; when false
  // the window stays as it is (a window that only the program closes).
  bool hide_when_kept = true;
};

struct AppContext {
  std::string identifier;   // com.melvok.desktop
  std::string product;      // Melvok
  std::string program;      // melvok
  std::string package;      // melvok-desktop
  std::string version;      // 0.1.12+1167
  std::string description;
  std::vector<WindowConfig> windows;
  std::vector<std::uint8_t> icon_rgba;  // 32 x 32, RGBA
  int icon_size = 32;
};

// A request for one of our URI schemes, with what the web view tells of it.
struct SchemeRequest {
  std::string uri;
  std::string path;    // path part, starting with "/"
  std::string method;  // "GET" when the view gives none
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::string label;   // label of the window whose view asked
};

struct SchemeResponse {
  int status = 200;
  std::string content_type;
  std::map<std::string, std::string> headers;
  std::vector<std::uint8_t> body;
};

// Answers a scheme request; the callback may run on any thread.
using SchemeHandler = std::function<void(SchemeRequest request, std::function<void(SchemeResponse)> respond)>;

enum class WindowEventKind { focus_in, focus_out, drag_over, drop, drag_left, close_requested, destroyed };
struct WindowEvent {
  WindowEventKind kind;
  std::vector<std::string> paths;  // for drag_over and drop
};
// Told of every window event on the main thread. For `close_requested` an answer of true keeps
// the window: it is hidden instead of closed (left shown when its `hide_when_kept` is false). The answer is not read for other events.
using WindowEventHook = std::function<bool(class App& app, const std::string& label, const WindowEvent& event)>;
using SetupHook = std::function<Status(class App& app)>;

class App {
 public:
  // The one application object of the process (set by `build`).
  static App* current();

  App(AppContext context, std::vector<std::string> args);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  const AppContext& context() const { return context_; }
  const std::vector<std::string>& args() const { return args_; }
  StateRegistry& states() { return states_; }
  template <class T>
  std::shared_ptr<T> state() const { return states_.state<T>(); }

  // Registrations, before `build`.
  void register_scheme(const std::string& name, SchemeHandler handler);
  void set_command_handler(CommandHandler handler);
  void set_window_event_hook(WindowEventHook hook);
  void set_setup_hook(SetupHook hook);
  // The bridge key the page's requests must carry, and the bridge script with its slots filled.
  void set_bridge(std::string key, std::string script);
  const std::string& bridge_key() const { return bridge_key_; }

  // Starts GTK and the web context; gives the failure's text when there is no display.
  Status build();
  // Runs the main loop: the setup hook on its first turn, then events until `quit`.
  int run();
  void quit(int status = 0);
  bool running() const { return loop_running_.load(); }

  // Hands `job` to the main thread; false when the main loop has ended.
  bool post_to_main(std::function<void()> job);
  // Runs `fn` on the main thread and waits for its value; none when the main loop ended
  // before it ran. Must not be called on the main thread.
  template <class T>
  std::optional<T> main_call(std::function<T()> fn) {
    auto promise = std::make_shared<std::promise<std::optional<T>>>();
    auto future = promise->get_future();
    struct Guard {
      std::shared_ptr<std::promise<std::optional<T>>> p;
      bool done = false;
      ~Guard() { if (!done) p->set_value(std::nullopt); }
    };
    auto guard = std::make_shared<Guard>();
    guard->p = promise;
    if (!post_to_main([guard, fn = std::move(fn)] {
          guard->done = true;
          guard->p->set_value(fn());
        })) {
      return std::nullopt;
    }
    guard.reset();
    return future.get();
  }
  bool on_main_thread() const;

  // Windows, main thread only.
  Status window_create(const WindowConfig& config, bool visible);
  GtkWindow* window(const std::string& label) const;
  WebKitWebView* webview(const std::string& label) const;
  std::vector<std::string> window_labels() const;
  void window_destroy(const std::string& label);
  bool window_has_focus(const std::string& label) const;
  void window_show(const std::string& label);
  void window_unminimize(const std::string& label);
  void window_focus(const std::string& label);
  // Hands `event` of the window `label` to the window event hook (main thread only); gives
  // the hook's answer, false without a hook.
  bool window_event(const std::string& label, const WindowEvent& event);

  // Sends an event with a JSON payload to the pages of every window (any thread).
  void emit(const std::string& event, const std::string& json_payload);

  // Set when the sync gave its one notice while the main window was hidden; showing the
  // main window clears it.
  std::atomic<bool> hidden_notice_given{false};

  // Used by the bridge and the schemes; public for the shell's own glue.
  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  AppContext context_;
  std::vector<std::string> args_;
  StateRegistry states_;
  std::string bridge_key_;
  std::atomic<bool> loop_running_{false};
  std::unique_ptr<Impl> impl_;
};

}  // namespace melvok_desktop::shell
