// The command bridge's round trip in the real web view: the packed page calls
// `invoke('clock')` over and over (page -> ipc scheme -> gate -> dispatcher -> reply -> page)
// and measures it with the page's own clock. Needs a display (scripts/desktop-env).
//
//   bridge_bench [--calls N]
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/app_run.hpp"
#include "app/dispatch.hpp"
#include "shell/app.hpp"
#include "shell/bridge.hpp"
#include "shell/keystore.hpp"

namespace {

using namespace melvok_desktop;

// The page's clock ticks in whole milliseconds, so calls are timed in runs of 20 and each
// run's mean stands for one round trip; the figures are the median and 90th percentile of
// those means, and the mean over all calls.
constexpr const char* kScript = R"JS(
const invoke = window.__MELVOK__.invoke;
for (let i = 0; i < 50; i++) await invoke('clock', {});
const per = 20;
const runs = [];
const begin = performance.now();
for (let r = 0; r < Math.max(5, Math.floor(calls / per)); r++) {
  const start = performance.now();
  for (let i = 0; i < per; i++) await invoke('clock', {});
  runs.push((performance.now() - start) / per);
}
const total = performance.now() - begin;
runs.sort((x, y) => x - y);
const at = (q) => runs[Math.min(runs.length - 1, Math.floor(runs.length * q))];
return JSON.stringify({
  calls: runs.length * per,
  median_ms: at(0.5),
  p90_ms: at(0.9),
  mean_ms: total / (runs.length * per),
});
)JS";

struct Run {
  shell::App* app = nullptr;
  int calls = 1000;
  bool started = false;
  int status = 1;
};

void on_result(GObject* source, GAsyncResult* result, gpointer data) {
  auto* run = static_cast<Run*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value == nullptr) {
    std::fprintf(stderr, "bridge_bench: the page failed: %s\n", error != nullptr ? error->message : "?");
    if (error != nullptr) g_error_free(error);
    run->app->quit(1);
    return;
  }
  char* text = jsc_value_to_string(value);
  std::printf("bridge round trip (page -> backend -> page, command clock): %s\n", text);
  std::printf("goal: median at most 1 ms\n");
  g_free(text);
  g_object_unref(value);
  run->status = 0;
  run->app->quit(0);
}

void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* run = static_cast<Run*>(data);
  if (event != WEBKIT_LOAD_FINISHED || run->started) return;
  run->started = true;
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  g_variant_dict_insert(&args, "calls", "i", run->calls);
  webkit_web_view_call_async_javascript_function(view, kScript, -1, g_variant_dict_end(&args), nullptr, nullptr,
                                                 nullptr, on_result, run);
}

}  // namespace

int main(int argc, char** argv) {
  Run run;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--calls") run.calls = std::max(10, std::atoi(argv[i + 1]));
  }
  shell::WindowConfig window{"main", "index.html", "Melvok", 640, 480, 0, 0, ""};
  shell::AppContext context;
  context.identifier = "com.melvok.desktop";
  context.product = "Melvok";
  context.program = "melvok";
  context.windows = {window};
  shell::App app(context, {argv[0]});
  run.app = &app;
  const std::string key = shell::bridge_key_draw();
  app.set_bridge(key, shell::bridge_script(key));
  // The page starts as in the program, so the states its start-up commands read are there.
  app_states_register(app.states());
  app.set_command_handler(app::command_gate_handler(app::ProgramParts{DataLayout::resolve().value_or(DataLayout()), system_key_store(), nullptr}));
  app.set_setup_hook([&run, window](shell::App& a) -> Status {
    if (auto made = a.window_create(window, false); !made) return made;
    g_signal_connect(a.webview("main"), "load-changed", G_CALLBACK(on_load), &run);
    g_timeout_add_seconds(
        90,
        [](gpointer data) -> gboolean {
          std::fprintf(stderr, "bridge_bench: no result in 90 s\n");
          static_cast<Run*>(data)->app->quit(1);
          return G_SOURCE_REMOVE;
        },
        &run);
    return {};
  });
  if (auto built = app.build(); !built) {
    std::fprintf(stderr, "bridge_bench: %s (run it under scripts/desktop-env)\n", built.error().c_str());
    return 1;
  }
  const int status = app.run();
  return status != 0 ? status : run.status;
}
