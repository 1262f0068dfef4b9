/*
 * Runs the GTK main loop and the WebKit windows, and carries traffic between the page and the
 * program's handlers. build() comes first, then run(), which calls the setup hook from inside the
 * loop. A page request enters at on_scheme, is copied into a SchemeRequest and goes to the handler
 * of its scheme; the answer may come from another thread and then returns through post_to_main.
 * Events go the other way, as script that emit runs in the open views. One mutex guards the job
 * queue, another the link from late answers to the App.
 */
#include "shell/app.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <deque>
#include <mutex>
#include <vector>
#include <set>
#include <thread>

#include "shell/bridge.hpp"
#include "shell/page.hpp"
#include "shell/web_view_setup.hpp"
#include "shell/window_events.hpp"

namespace melvok_desktop::shell {
namespace {

// Set by build() and cleared by the destructor of the same object, so destroying an older App
// leaves a newer one current.
App* g_app = nullptr;
// 67,108,864 bytes. A body of exactly this size still passes, because read_request refuses only
// what goes beyond it.
constexpr std::size_t kMaxRequestBody = 64u << 20;

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(g_ascii_tolower(c));
  return s;
}

}  // namespace

// Answers to the page come from worker threads, and may come after the application object
// that asked for them is gone: they reach it through this, which outlives it.
struct AppLife {
  std::mutex mutex;
  App* app = nullptr;  // null once the application object is being destroyed
};

struct App::Impl {
  App* owner = nullptr;
  std::shared_ptr<AppLife> life = std::make_shared<AppLife>();
  std::thread::id main_thread;
  GMainLoop* loop = nullptr;
  int exit_status = 0;
  WebKitWebContext* web = nullptr;
  std::map<std::string, SchemeHandler> schemes;
  CommandHandler commands;
  WindowEventHook window_hook;
  SetupHook setup;
  std::string bridge_script;

  struct Window {
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
  };
  std::map<std::string, Window> windows;

  // Guards the four fields below. `jobs_scheduled` keeps at most one drain source pending: three
  // posts in a row queue three jobs but add one idle source.
  std::mutex jobs_mutex;
  std::deque<std::function<void()>> jobs;
  bool jobs_scheduled = false;
  guint drain_source = 0;
  // Goes false when run() ends or the App is destroyed and is not set back, so a later post is
  // refused instead of waiting for a loop that has stopped.
  bool accepting = true;

  // The queue is taken out under the lock and run without it, so a job may itself call
  // post_to_main; the new job lands in a later batch with its own idle source.
  static gboolean drain(gpointer data) {
    auto* self = static_cast<Impl*>(data);
    std::deque<std::function<void()>> batch;
    {
      std::lock_guard lock(self->jobs_mutex);
      batch.swap(self->jobs);
      self->jobs_scheduled = false;
      self->drain_source = 0;
    }
    for (auto& job : batch) job();
    return G_SOURCE_REMOVE;
  }

  // Gives an empty label for a view that is not in the map, as after on_destroy has erased it.
  std::string label_of(WebKitWebView* view) const {
    for (const auto& [label, w] : windows) {
      if (w.view == view) return label;
    }
    return {};
  }

  bool hook(const std::string& label, WindowEvent event) {
    return window_hook ? window_hook(*owner, label, event) : false;
  }
};

namespace {

void finish_scheme(WebKitURISchemeRequest* request, SchemeResponse response) {
  // g_bytes_new copies the body, so the response may go away before WebKit has read the stream.
  auto* bytes = g_bytes_new(response.body.data(), response.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* reply =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(response.body.size()));
  webkit_uri_scheme_response_set_status(reply, static_cast<guint>(response.status), nullptr);
  if (!response.content_type.empty()) webkit_uri_scheme_response_set_content_type(reply, response.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  // Replace, not append: `content_type` wins over a header of the same name among the response's
  // own.
  if (!response.content_type.empty()) soup_message_headers_replace(headers, "Content-Type", response.content_type.c_str());
  // The reply takes over the headers here, so they are not released with the other objects below.
  webkit_uri_scheme_response_set_http_headers(reply, headers);
  webkit_uri_scheme_request_finish_with_response(request, reply);
  g_object_unref(reply);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Scheme requests whose answers came after the main loop ended.
std::mutex& unanswered_mutex() {
  static std::mutex mutex;
  return mutex;
}
std::vector<WebKitURISchemeRequest*>& unanswered() {
  static auto* kept = new std::vector<WebKitURISchemeRequest*>();
  return *kept;
}

SchemeRequest read_request(App::Impl& impl, WebKitURISchemeRequest* request) {
  SchemeRequest out;
  out.uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  out.path = path != nullptr ? path : "/";
  // Handlers lean on the leading slash: ipc_scheme_handler cuts the first character off, so
  // `/ui_lang` gives `ui_lang`.
  if (out.path.empty() || out.path[0] != '/') out.path.insert(out.path.begin(), '/');
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  out.method = method != nullptr ? method : "GET";
  // Names are put in lower case because handlers look them up by exact key, such as
  // `x-melvok-too-big`. A name that comes twice keeps its last value.
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    soup_message_headers_foreach(
        headers,
        [](const char* name, const char* value, gpointer data) {
          (*static_cast<std::map<std::string, std::string>*>(data))[lower(name)] = value;
        },
        &out.headers);
  }
  if (GInputStream* body = webkit_uri_scheme_request_get_http_body(request)) {
    char buffer[65536];
    for (;;) {
      const gssize n = g_input_stream_read(body, buffer, sizeof buffer, nullptr, nullptr);
      if (n <= 0) break;
      // An oversized body is not answered here but dropped and marked with a header, which
      // ipc_scheme_handler turns into a 400.
      if (out.body.size() + static_cast<std::size_t>(n) > kMaxRequestBody) {
        out.body.clear();
        out.headers["x-melvok-too-big"] = "1";
        break;
      }
      out.body.append(buffer, static_cast<std::size_t>(n));
    }
    g_object_unref(body);
  }
  out.label = impl.label_of(webkit_uri_scheme_request_get_web_view(request));
  return out;
}

// Holds just the name, since the registration belongs to the web context and serves the whole
// process; the handler is looked up for each request.
struct SchemeBinding {
  std::string name;
};

// The web view of each application object carries that object, so a scheme request reaches
// the application whose page sent it: several application objects may share the process (and
// its one web context), each with its own handlers.
constexpr const char* kOwnerKey = "melvok-app-impl";

void on_scheme(WebKitURISchemeRequest* request, gpointer data) {
  auto* binding = static_cast<SchemeBinding*>(data);
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  auto* owner = view != nullptr ? static_cast<App::Impl*>(g_object_get_data(G_OBJECT(view), kOwnerKey)) : nullptr;
  if (owner == nullptr) {
    finish_scheme(request, SchemeResponse{404, "text/plain", {}, {}});
    return;
  }
  App::Impl& impl = *owner;
  auto it = impl.schemes.find(binding->name);
  if (it == impl.schemes.end()) {
    finish_scheme(request, SchemeResponse{404, "text/plain", {}, {}});
    return;
  }
  SchemeRequest req = read_request(impl, request);
  // This reference keeps the request alive after on_scheme returns. `finish` gives it back, so a
  // handler must respond once: a second answer would finish and release the request again.
  g_object_ref(request);
  std::shared_ptr<AppLife> life = impl.life;
  it->second(std::move(req), [life, request](SchemeResponse response) {
    auto finish = [request, response = std::move(response)]() mutable {
      finish_scheme(request, std::move(response));
      g_object_unref(request);
    };
    // The lock is held across the post as well, so the destructor, which takes the same lock
    // first, cannot free the App between the test and post_to_main.
    std::unique_lock hold(life->mutex);
    App* app = life->app;
    if (app != nullptr && app->on_main_thread()) {
      // The application object is destroyed on this thread only, so it stays whole here.
      hold.unlock();
      finish();
      return;
    }
    if (app == nullptr || !app->post_to_main(std::move(finish))) {
      // The application object or its main loop has ended: nobody waits for the answer any
      // more, and the request can be neither finished nor let go off the main thread. It is
      // kept until the process ends.
      std::lock_guard guard(unanswered_mutex());
      unanswered().push_back(request);
    }
  });
}

// Answers before it returns: 404 for a path without an entry, 500 when the entry cannot be
// unpacked.
SchemeHandler page_scheme_handler() {
  return [](SchemeRequest request, std::function<void(SchemeResponse)> respond) {
    const PageEntry* entry = page_find(request.path);
    if (entry == nullptr) {
      respond(SchemeResponse{404, "text/plain", {}, {}});
      return;
    }
    auto bytes = page_unpack(*entry);
    if (!bytes) {
      respond(SchemeResponse{500, "text/plain", {}, {}});
      return;
    }
    SchemeResponse response{200, std::string(content_type_for(request.path)), {}, std::move(*bytes)};
    response.headers["Cache-Control"] = "no-store";
    response.headers["X-Content-Type-Options"] = "nosniff";
    if (request.path.ends_with(".html")) {
      response.headers["Content-Security-Policy"] = std::string(kPagePolicy);
    }
    respond(std::move(response));
  };
}

// Turns a keyed POST into a CommandRequest. The handler keeps a reference to the App, which holds
// for as long as it sits in that App's own scheme map.
SchemeHandler ipc_scheme_handler(App& app) {
  return [&app](SchemeRequest request, std::function<void(SchemeResponse)> respond) {
    std::map<std::string, std::string> cors{{"Access-Control-Allow-Origin", std::string(kPageOrigin)},
                                            {"Access-Control-Allow-Headers", "content-type, x-melvok-key, x-w, x-h"},
                                            {"Access-Control-Allow-Methods", "POST"},
                                            {"Cache-Control", "no-store"}};
    // A browser's preflight does not carry the values of custom headers, so it has to be answered
    // before the key is asked for.
    if (request.method == "OPTIONS") {
      respond(SchemeResponse{204, "text/plain", cors, {}});
      return;
    }
    auto key = request.headers.find(std::string(kKeyHeader));
    // The method counts as well as the key: a GET with the right key gets 403. The refusal carries
    // the CORS headers, so the page can read its status.
    if (key == request.headers.end() || !key_equal(key->second, app.bridge_key()) || request.method != "POST") {
      respond(SchemeResponse{403, "text/plain", cors, {}});
      return;
    }
    request.headers.erase(key);
    CommandRequest command;
    command.name = request.path.substr(1);
    command.body = std::move(request.body);
    command.headers = std::move(request.headers);
    command.label = std::move(request.label);
    // Checked after the key, so a caller without it gets 403 whatever the size. The sink drops the
    // status and body it is given and sends 400 with a fixed JSON string.
    if (command.headers.contains("x-melvok-too-big")) {
      Reply(Reply::Sink([respond, cors](int, std::string, std::vector<std::uint8_t>) {
        const std::string body = "\"request too large\"";
        respond(SchemeResponse{400, "application/json", cors, {body.begin(), body.end()}});
      })).value("");
      return;
    }
    Reply reply([respond, cors](int status, std::string type, std::vector<std::uint8_t> body) {
      respond(SchemeResponse{status, std::move(type), cors, std::move(body)});
    });
    if (!app.impl().commands) {
      reply.error("not_available");
      return;
    }
    app.impl().commands(app, std::move(command), std::move(reply));
  };
}

// TRUE tells WebKit the decision was made here; FALSE leaves other kinds, such as responses, to
// its default handling.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      const std::string_view u = uri != nullptr ? uri : "";
      // The closing slash matters: without it, a longer origin that merely begins with the same
      // text would match too.
      const std::string prefix = std::string(kPageOrigin) + "/";
      if (u.starts_with(prefix) || u == "about:blank") {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;
  }
}

// Returning null means no view is made for a window the page asks for.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// One binding is shared by the window's four signal handlers and freed with the closure of the
// `destroy` one. The raw Impl pointer holds because ~App destroys its windows while the Impl still
// exists.
struct WindowBinding {
  App::Impl* impl;
  std::string label;
  bool hide_when_kept = true;
};

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  auto* b = static_cast<WindowBinding*>(data);
  b->impl->hook(b->label, WindowEvent{WindowEventKind::focus_in, {}});
  return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  auto* b = static_cast<WindowBinding*>(data);
  b->impl->hook(b->label, WindowEvent{WindowEventKind::focus_out, {}});
  return FALSE;
}

// TRUE stops GTK from destroying the window. When the hook keeps it, the window is hidden or, with
// hide_when_kept false, left as it is. FALSE lets GTK go on to destroy it, which leads to
// on_destroy.
gboolean on_delete(GtkWidget* window, GdkEvent*, gpointer data) {
  auto* b = static_cast<WindowBinding*>(data);
  App::Impl* impl = b->impl;
  const std::string label = b->label;
  if (impl->hook(label, WindowEvent{WindowEventKind::close_requested, {}})) {
    if (b->hide_when_kept) gtk_widget_hide(window);
    return TRUE;
  }
  // With no other way back to the program, closing the main window quits it.
  if (label == "main") {
    impl->owner->quit(0);
    return TRUE;
  }
  return FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* b = static_cast<WindowBinding*>(data);
  App::Impl* impl = b->impl;
  const std::string label = b->label;
  // Erased before the hook is told, so the hook finds the label free and window() returns null for
  // it.
  impl->windows.erase(label);
  impl->hook(label, WindowEvent{WindowEventKind::destroyed, {}});
}

}  // namespace

App* App::current() { return g_app; }

App::App(AppContext context, std::vector<std::string> args)
    : context_(std::move(context)), args_(std::move(args)), impl_(std::make_unique<Impl>()) {
  impl_->owner = this;
  impl_->life->app = this;
  impl_->main_thread = std::this_thread::get_id();
}

App::~App() {
  {
    // Answers still on their way find the object gone and are not posted to it.
    std::lock_guard hold(impl_->life->mutex);
    impl_->life->app = nullptr;
  }
  // Jobs are moved out so that their captures are destroyed without the lock; a capture whose
  // destructor posts would otherwise lock jobs_mutex twice.
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(impl_->jobs_mutex);
    impl_->accepting = false;
    // The pending source holds a raw Impl pointer and would run on freed memory if left in the
    // loop.
    if (impl_->drain_source != 0) g_source_remove(impl_->drain_source);
    impl_->drain_source = 0;
    impl_->jobs_scheduled = false;
    dropped.swap(impl_->jobs);
  }
  dropped.clear();
  // Windows still open would keep signal handlers that point at this object: they go with it
  // (their destroy handlers run now, while it is whole). The window event hook is not told.
  impl_->window_hook = nullptr;
  // Copied first, because gtk_widget_destroy leads to on_destroy, which erases from the map being
  // walked.
  std::vector<GtkWidget*> open;
  for (auto& [label, w] : impl_->windows) open.push_back(w.window);
  for (GtkWidget* w : open) gtk_widget_destroy(w);
  if (g_app == this) g_app = nullptr;
  if (impl_->loop != nullptr) g_main_loop_unref(impl_->loop);
}

void App::register_scheme(const std::string& name, SchemeHandler handler) { impl_->schemes[name] = std::move(handler); }
void App::set_command_handler(CommandHandler handler) { impl_->commands = std::move(handler); }
void App::set_window_event_hook(WindowEventHook hook) { impl_->window_hook = std::move(hook); }
bool App::window_event(const std::string& label, const WindowEvent& event) { return impl_->hook(label, event); }
void App::set_setup_hook(SetupHook hook) { impl_->setup = std::move(hook); }
// Call before window_create, which builds the script into the view; existing windows keep the one
// they were made with.
void App::set_bridge(std::string key, std::string script) {
  bridge_key_ = std::move(key);
  impl_->bridge_script = std::move(script);
}

bool App::on_main_thread() const { return std::this_thread::get_id() == impl_->main_thread; }

Status App::build() {
  // The thread that calls build() becomes the main one, so run() has to be called on it too.
  impl_->main_thread = std::this_thread::get_id();
  g_set_prgname(context_.program.c_str());
  g_set_application_name(context_.product.c_str());
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");
  g_app = this;
  impl_->loop = g_main_loop_new(nullptr, FALSE);

  // Four bytes for each pixel: a 32 by 32 icon needs 4,096 bytes and has rows of 128. Another
  // length leaves the default icon unset.
  if (!context_.icon_rgba.empty() &&
      context_.icon_rgba.size() == static_cast<std::size_t>(context_.icon_size * context_.icon_size * 4)) {
    GBytes* bytes = g_bytes_new(context_.icon_rgba.data(), context_.icon_rgba.size());
    GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, context_.icon_size,
                                                context_.icon_size, context_.icon_size * 4);
    gtk_window_set_default_icon(icon);
    g_object_unref(icon);
    g_bytes_unref(bytes);
  }

  impl_->web = webkit_web_context_get_default();
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl_->web);
  // These two replace handlers registered under the same names. Other schemes should be registered
  // before this point, since the loop below hands the web context the names that are in the map
  // now.
  impl_->schemes[std::string(kPageScheme)] = page_scheme_handler();
  impl_->schemes[std::string(kIpcScheme)] = ipc_scheme_handler(*this);
  // The process's web context takes each scheme once; later application objects find their
  // handlers through their own web views.
  static std::set<std::string> registered;
  for (const auto& [name, handler] : impl_->schemes) {
    if (!registered.insert(name).second) continue;
    webkit_web_context_register_uri_scheme(impl_->web, name.c_str(), on_scheme, new SchemeBinding{name},
                                           [](gpointer p) { delete static_cast<SchemeBinding*>(p); });
    webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
  }
  return {};
}

int App::run() {
  // No loop means that build() was not called or could not open the display.
  if (impl_->loop == nullptr) return 101;
  loop_running_ = true;
  // Setup waits for the loop because g_main_loop_quit has no effect before g_main_loop_run, so a
  // failed setup could not end the program. Posted jobs have a higher priority than this idle
  // call, so those queued before run() go first.
  g_idle_add(
      [](gpointer data) -> gboolean {
        auto* self = static_cast<App*>(data);
        if (self->impl_->setup) {
          auto ok = self->impl_->setup(*self);
          if (!ok) {
            std::fprintf(stderr, "Melvok could not start: %s\n", ok.error().c_str());
            self->quit(101);
          }
        }
        return G_SOURCE_REMOVE;
      },
      this);
  g_main_loop_run(impl_->loop);
  loop_running_ = false;
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(impl_->jobs_mutex);
    impl_->accepting = false;
    dropped.swap(impl_->jobs);
  }
  dropped.clear();  // waiters of `main_call` get their fall-back here
  return impl_->exit_status;
}

// From another thread the stop is queued, so jobs ahead of it run first. When the post is refused,
// the loop has already ended and there is nothing left to stop.
void App::quit(int status) {
  auto job = [this, status] {
    impl_->exit_status = status;
    if (impl_->loop != nullptr) g_main_loop_quit(impl_->loop);
  };
  if (on_main_thread()) {
    job();
  } else {
    post_to_main(job);
  }
}

bool App::post_to_main(std::function<void()> job) {
  std::lock_guard lock(impl_->jobs_mutex);
  if (!impl_->accepting) return false;
  impl_->jobs.push_back(std::move(job));
  if (!impl_->jobs_scheduled) {
    impl_->jobs_scheduled = true;
    // Added while the lock is held: drain may start on the main thread at once, and it must not
    // clear drain_source before the new id is stored.
    impl_->drain_source = g_idle_add_full(G_PRIORITY_DEFAULT, &Impl::drain, impl_.get(), nullptr);
  }
  return true;
}

Status App::window_create(const WindowConfig& config, bool visible) {
  if (impl_->windows.contains(config.label)) return fail("a window labelled " + config.label + " exists");
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string allow = std::string(kPageOrigin) + "/*";
  const char* allow_list[] = {allow.c_str(), nullptr};
  // The window's own script comes first, so the bridge script can use what it defines. Both run at
  // document start, in the top frame, on pages of our origin.
  std::string script = config.init_script + "\n" + impl_->bridge_script;
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);

  // Every view shows our own page, whose sounds (the walkie-talkie's tones of another's turn)
  // start without a click, so its media may play without one.
  WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl_->web, "user-content-manager",
                                            content, "website-policies", policies, nullptr));
  g_object_unref(policies);
  g_object_unref(content);
  // Without this mark on_scheme answers the view's requests with 404, so it is set before the page
  // loads.
  g_object_set_data(G_OBJECT(view), kOwnerKey, impl_.get());
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  web_view_setup(view);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
  if (config.width > 0 && config.height > 0) gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height);
  if (config.min_width > 0 || config.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = config.min_width;
    hints.min_height = config.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

  auto* binding = new WindowBinding{impl_.get(), config.label, config.hide_when_kept};
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), binding);
  g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus_out), binding);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), binding);
  g_signal_connect_data(window, "destroy", G_CALLBACK(on_destroy), binding,
                        [](gpointer p, GClosure*) { delete static_cast<WindowBinding*>(p); }, G_CONNECT_DEFAULT);
  // label_of reads this map, so the entry must be in place before the page's first request is
  // served.
  impl_->windows[config.label] = Impl::Window{window, view};
  drop_target_connect(*this, config.label);

  const std::string uri = std::string(kPageOrigin) + "/" + config.page;
  webkit_web_view_load_uri(view, uri.c_str());
  // The view is shown even in a hidden window, so a later gtk_window_present brings up the page
  // with it.
  gtk_widget_show_all(GTK_WIDGET(view));
  if (visible) gtk_widget_show_all(window);
  return {};
}

GtkWindow* App::window(const std::string& label) const {
  auto it = impl_->windows.find(label);
  return it == impl_->windows.end() ? nullptr : GTK_WINDOW(it->second.window);
}

WebKitWebView* App::webview(const std::string& label) const {
  auto it = impl_->windows.find(label);
  return it == impl_->windows.end() ? nullptr : it->second.view;
}

std::vector<std::string> App::window_labels() const {
  std::vector<std::string> out;
  for (const auto& [label, w] : impl_->windows) out.push_back(label);
  return out;
}

// The map entry is erased by on_destroy during this call. An unknown label does nothing.
void App::window_destroy(const std::string& label) {
  if (GtkWindow* w = window(label)) gtk_widget_destroy(GTK_WIDGET(w));
}

bool App::window_has_focus(const std::string& label) const {
  GtkWindow* w = window(label);
  return w != nullptr && gtk_widget_get_visible(GTK_WIDGET(w)) && gtk_window_has_toplevel_focus(w);
}

void App::window_show(const std::string& label) {
  if (GtkWindow* w = window(label)) gtk_widget_show_all(GTK_WIDGET(w));
}

void App::window_unminimize(const std::string& label) {
  if (GtkWindow* w = window(label)) gtk_window_deiconify(w);
}

void App::window_focus(const std::string& label) {
  if (GtkWindow* w = window(label)) gtk_window_present(w);
}

// The event name is escaped for a quoted string, but the payload goes in as it stands, so it must
// be one whole JSON value: event `lang` with payload `null` runs `window.__melvokEvent("lang",
// null)`. A page that has not defined the function ignores the event.
void App::emit(const std::string& event, const std::string& json_payload) {
  auto job = [this, event, json_payload] {
    gchar* name = g_strescape(event.c_str(), nullptr);
    const std::string script =
        "window.__melvokEvent && window.__melvokEvent(\"" + std::string(name) + "\", " + json_payload + ");";
    g_free(name);
    for (const auto& [label, w] : impl_->windows) {
      webkit_web_view_evaluate_javascript(w.view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    }
  };
  if (on_main_thread()) {
    job();
  } else {
    post_to_main(std::move(job));
  }
}

}  // namespace melvok_desktop::shell
