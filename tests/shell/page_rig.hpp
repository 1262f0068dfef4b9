#pragma once
// A real main window in this process: the shell, the packed page and the bridge exactly as
// the program builds them, with a main loop the test turns by hand.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "app/app_run.hpp"
#include "app/dispatch.hpp"
#include "shell/app.hpp"
#include "shell/bridge.hpp"
#include "shell/keystore.hpp"

namespace melvok_test {

class PageRig {
 public:
  // With no handler given, commands go to the program's own dispatcher.
  explicit PageRig(melvok_desktop::shell::CommandHandler handler = {})
      : app_(melvok_desktop::app_context(), {"melvok"}) {
    key_ = melvok_desktop::shell::bridge_key_draw();
    app_.set_bridge(key_, melvok_desktop::shell::bridge_script(key_));
    melvok_desktop::app_states_register(app_.states());
    if (!handler) {
      handler = melvok_desktop::app::command_gate_handler(melvok_desktop::app::ProgramParts{
          melvok_desktop::DataLayout::resolve().value_or(melvok_desktop::DataLayout()),
          melvok_desktop::system_key_store(), nullptr});
    }
    app_.set_command_handler(std::move(handler));
  }

  // Builds the shell and opens the main window; false when there is no display.
  bool open() {
    if (!app_.build()) return false;
    if (!app_.window_create(app_.context().windows.front(), true)) return false;
    auto* view = app_.webview("main");
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer data) {
                       if (e == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(data) = true;
                     }),
                     &loaded_);
    return spin_until([this] { return loaded_; }, std::chrono::seconds(20));
  }

  bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      // Block in the loop until something happens, but look at the clock every 5 ms.
      bool fired = false;
      const guint tick = g_timeout_add(5, +[](gpointer f) -> gboolean {
        *static_cast<bool*>(f) = true;
        return G_SOURCE_REMOVE;
      }, &fired);
      g_main_context_iteration(nullptr, TRUE);
      if (!fired) g_source_remove(tick);
    }
    return true;
  }

  // Runs an async function body in the page and gives its value as JSON text (or
  // "error: ..." when it threw).
  std::string call(const std::string& body) {
    struct Out {
      bool done = false;
      std::string text;
    } out;
    const std::string wrapped = "try { return JSON.stringify(await (async () => {" + body +
                                "})()); } catch (e) { return 'error: ' + String(e); }";
    webkit_web_view_call_async_javascript_function(
        app_.webview("main"), wrapped.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          auto* o = static_cast<Out*>(data);
          GError* error = nullptr;
          JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
          if (v == nullptr) {
            o->text = std::string("error: ") + (error != nullptr ? error->message : "?");
            if (error != nullptr) g_error_free(error);
          } else {
            char* s = jsc_value_to_string(v);
            o->text = s != nullptr ? s : "";
            g_free(s);
            g_object_unref(v);
          }
          o->done = true;
        },
        &out);
    if (!spin_until([&] { return out.done; }, std::chrono::seconds(20))) return "error: timed out";
    return out.text;
  }

  melvok_desktop::shell::App& app() { return app_; }
  const std::string& key() const { return key_; }

 private:
  melvok_desktop::shell::App app_;
  std::string key_;
  bool loaded_ = false;
};

}  // namespace melvok_test
