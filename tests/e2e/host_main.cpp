// The end-to-end host: the program's own start-up, its client pointed at a test's development
// service, with a driver socket through which the test runs script in the pages of its windows
// and takes snapshots of the main window (the protocol is told in driver.hpp). Keys come from outside,
// through the X server (xdotool), as a person's would.
//
// Usage: melvok_e2e_host --service ORIGIN --ca FILE --driver SOCKET [ARGS...]
//
// With MELVOK_E2E_TONE_HZ set in its environment the host's calls use the null sound backend
// of the tests: its microphone plays a sine of that frequency and its speaker keeps what it was
// given, which the driver's "sound" request measures.
#include <cairo.h>
#include <gtk/gtk.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_run.hpp"
#include "calls/calls.hpp"
#include "calls/radio_slot.hpp"
#include "rtc/media/audio_backend.hpp"
#include "service/http_client.hpp"
#include "service/rest.hpp"
#include "service/strict_json.hpp"
#include "shell/app.hpp"
#include "support/null_audio.hpp"

namespace {

using nlohmann::json;
namespace md = melvok_desktop;

// Longest request line the socket takes.
constexpr std::size_t kLineMax = 4u << 20;
// A request the main loop has not answered within this is answered as failed.
constexpr auto kMainLimit = std::chrono::seconds(45);

// Put in every page of the main window before the page's own scripts: keeps each policy
// violation, uncaught error and unhandled rejection, in the tab's session storage too, so a
// reload of the page does not lose what an earlier load met.
constexpr const char* kWatchScript = R"JS((function () {
  'use strict';
  const KEY = 'melvok-e2e-events';
  let kept = [];
  try { kept = JSON.parse(sessionStorage.getItem(KEY) || '[]'); } catch (e) { kept = []; }
  if (!Array.isArray(kept)) kept = [];
  const record = (event) => {
    kept.push(Object.assign({ page: String(location.href) }, event));
    try { sessionStorage.setItem(KEY, JSON.stringify(kept)); } catch (e) { /* kept in memory */ }
  };
  document.addEventListener('securitypolicyviolation', (e) => record({
    kind: 'violation', directive: String(e.violatedDirective), blocked: String(e.blockedURI),
    source: String(e.sourceFile), line: e.lineNumber, sample: String(e.sample || '') }), true);
  window.addEventListener('error', (e) => record({
    kind: 'error', message: String(e.message), source: String(e.filename || ''), line: e.lineno || 0 }));
  window.addEventListener('unhandledrejection', (e) => record({
    kind: 'rejection', message: String(e.reason && e.reason.message ? e.reason.message : e.reason) }));
  Object.defineProperty(window, '__melvokE2e', { value: Object.freeze({ events: () => kept.slice() }) });
})();)JS";

// Runs `job` on the main thread (GLib's default context takes sources from any thread).
void on_main(std::function<void()> job) {
  auto* held = new std::function<void()>(std::move(job));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      held, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

using Reply = std::shared_ptr<std::promise<json>>;

json failure(std::string text) { return json{{"error", std::move(text)}}; }

// The web view of the window labelled `label` ("main", "call", "callmini", "callshare").
WebKitWebView* view_of(const std::string& label) {
  md::shell::App* app = md::shell::App::current();
  return app != nullptr ? app->webview(label) : nullptr;
}

json no_window(const std::string& label) { return failure(label == "main" ? "no main window" : "no " + label + " window"); }

// The watch script goes into a view's content before its first navigation is let through, so
// it runs in the first document already; the mock capture devices are switched on then too.
gboolean on_navigation_decided(GSignalInvocationHint*, guint count, const GValue* params, gpointer) {
  if (count < 1) return TRUE;
  GObject* object = static_cast<GObject*>(g_value_get_object(&params[0]));
  if (object == nullptr || !WEBKIT_IS_WEB_VIEW(object) || g_object_get_data(object, "melvok-e2e-watch") != nullptr) {
    return TRUE;
  }
  g_object_set_data(object, "melvok-e2e-watch", GINT_TO_POINTER(1));
  // The test desktop has no camera and no microphone: WebKit's own mock devices stand in for
  // them, in this host only (the program never turns them on).
  webkit_settings_set_enable_mock_capture_devices(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(object)), TRUE);
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(object));
  WebKitUserScript* script = webkit_user_script_new(kWatchScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  return TRUE;
}

void watch_views() {
  g_type_class_unref(g_type_class_ref(WEBKIT_TYPE_WEB_VIEW));
  const guint signal = g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW);
  g_signal_add_emission_hook(signal, 0, &on_navigation_decided, nullptr, nullptr);
}

// Main thread: runs `body` in the page of the window `label`, answers {"value"} or {"error"}.
void eval_start(const std::string& label, const std::string& body, Reply reply) {
  WebKitWebView* view = view_of(label);
  if (view == nullptr) {
    reply->set_value(no_window(label));
    return;
  }
  // A thrown value that is no Error (a bridge failure is a plain object) is told as its JSON.
  const std::string wrapped =
      "let melvokE2eValue;\ntry {\n  melvokE2eValue = await (async () => {\n" + body +
      "\n})();\n} catch (e) {\n  if (e instanceof Error) throw e;\n"
      "  let told; try { told = JSON.stringify(e); } catch (f) { told = undefined; }\n"
      "  throw new Error(told === undefined ? String(e) : told);\n}\n"
      "const melvokE2eText = JSON.stringify(melvokE2eValue);\n"
      "return melvokE2eText === undefined ? 'null' : melvokE2eText;";
  webkit_web_view_call_async_javascript_function(
      view, wrapped.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Reply> r(static_cast<Reply*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value == nullptr) {
          (*r)->set_value(failure(error != nullptr ? error->message : "the script failed"));
          if (error != nullptr) g_error_free(error);
          return;
        }
        char* text = jsc_value_to_string(value);
        const std::string got = text != nullptr ? text : "null";
        g_free(text);
        g_object_unref(value);
        auto parsed = md::service::json_read_value(got);
        (*r)->set_value(parsed ? json{{"value", std::move(*parsed)}} : failure("the value is not JSON: " + got));
      },
      new Reply(std::move(reply)));
}

// Main thread: writes a PNG of the view's visible part to `path`.
void shot_start(const std::string& path, Reply reply) {
  WebKitWebView* view = view_of("main");
  if (view == nullptr) {
    reply->set_value(no_window("main"));
    return;
  }
  struct Shot {
    std::string path;
    Reply reply;
  };
  webkit_web_view_get_snapshot(
      view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Shot> s(static_cast<Shot*>(data));
        GError* error = nullptr;
        cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (surface == nullptr) {
          s->reply->set_value(failure(error != nullptr ? error->message : "no snapshot"));
          if (error != nullptr) g_error_free(error);
          return;
        }
        const cairo_status_t written = cairo_surface_write_to_png(surface, s->path.c_str());
        const int width = cairo_image_surface_get_width(surface), height = cairo_image_surface_get_height(surface);
        cairo_surface_destroy(surface);
        if (written != CAIRO_STATUS_SUCCESS) {
          s->reply->set_value(failure(std::string("cannot write the PNG: ") + cairo_status_to_string(written)));
        } else {
          s->reply->set_value(json{{"width", width}, {"height", height}});
        }
      },
      new Shot{path, std::move(reply)});
}

// The null sound backend the host's calls use, when the environment asked for it.
std::shared_ptr<melvok_test::NullAudio>& null_audio() {
  static std::shared_ptr<melvok_test::NullAudio> audio;
  return audio;
}

// {"sound": MS}: what the speaker was given in the last MS milliseconds.
json sound_answer(const json& ms) {
  const auto& audio = null_audio();
  if (!audio) return failure("the host has no null sound backend (MELVOK_E2E_TONE_HZ is not set)");
  if (!ms.is_number_unsigned() || ms.get<std::uint64_t>() == 0 || ms.get<std::uint64_t>() > 3000) {
    return failure("sound takes a number of milliseconds, 1 to 3000");
  }
  const std::chrono::milliseconds window(ms.get<std::uint64_t>());
  return json{{"hz", audio->dominant_hz(window)},
              {"rms", audio->rms(window)},
              {"samples", audio->heard(window).size()},
              {"heard", audio->heard_samples()},
              {"playing", audio->playout_open()},
              {"capturing", audio->capture_open()}};
}

std::string_view kind_word(md::rtc::TrackKind kind) { return kind == md::rtc::TrackKind::video ? "video" : "audio"; }

std::string_view source_word(md::rtc::TrackSource source) {
  switch (source) {
    case md::rtc::TrackSource::camera: return "camera";
    case md::rtc::TrackSource::microphone: return "microphone";
    case md::rtc::TrackSource::screen_share: return "screen_share";
    case md::rtc::TrackSource::screen_share_audio: return "screen_share_audio";
    case md::rtc::TrackSource::unknown: break;
  }
  return "unknown";
}

json participants_json(const md::rtc::Room& room) {
  json out = json::array();
  for (const auto& p : room.remote_participants()) {
    json pubs = json::array();
    for (const auto& pub : p.publications) {
      pubs.push_back(json{{"sid", pub.sid},
                          {"name", pub.name},
                          {"kind", kind_word(pub.kind)},
                          {"source", source_word(pub.source)},
                          {"muted", pub.muted},
                          {"subscribed", pub.subscribed}});
    }
    out.push_back(json{{"identity", p.identity}, {"publications", std::move(pubs)}});
  }
  return out;
}

// {"calls": true}: the calls record as it stands (read only): the current call with its room's
// remote participants, the pictures kept, the last end reason, and the walkie-talkie room's
// participants. The rooms are asked outside the record's lock.
json calls_answer() {
  md::shell::App* app = md::shell::App::current();
  auto calls = app != nullptr ? app->states().try_state<md::calls::Calls>() : nullptr;
  if (!calls) return failure("the host has no calls state");
  json out{{"call", nullptr}};
  std::shared_ptr<md::rtc::Room> call_room, radio_room;
  {
    std::lock_guard lock(calls->shared->mutex);
    const auto& d = *calls->shared;
    if (d.call) {
      const auto& c = *d.call;
      out["call"] = json{{"chat", c.chat},
                         {"callId", c.room_name},
                         {"phase", std::string(md::calls::call_phase_word(c.phase))},
                         {"encrypted", c.encrypted},
                         {"muted", c.muted},
                         {"outgoing", c.outgoing},
                         {"people", c.people},
                         {"inRoom", c.room.has_value()},
                         {"sharing", c.room && c.room->screen.has_value()}};
      if (c.room) call_room = c.room->room;
    }
    json pictures = json::object();
    for (const auto& [key, picture] : d.pictures) {
      json entry{{"w", picture.w}, {"h", picture.h}, {"n", picture.n}};
      // What the file's own header says: its magic and the width and height it names.
      const auto* bytes = picture.bytes.get();
      if (bytes != nullptr && bytes->size() >= 26) {
        auto le32 = [bytes](std::size_t at) {
          return static_cast<std::int32_t>(static_cast<std::uint32_t>((*bytes)[at]) |
                                           static_cast<std::uint32_t>((*bytes)[at + 1]) << 8 |
                                           static_cast<std::uint32_t>((*bytes)[at + 2]) << 16 |
                                           static_cast<std::uint32_t>((*bytes)[at + 3]) << 24);
        };
        entry["magic"] = std::string{static_cast<char>((*bytes)[0]), static_cast<char>((*bytes)[1])};
        entry["fileW"] = le32(18);
        entry["fileH"] = std::abs(le32(22));
        entry["size"] = bytes->size();
      }
      pictures[key] = std::move(entry);
    }
    out["pictures"] = std::move(pictures);
    out["lastEndReason"] = d.last_end_reason;
    out["ended"] = d.ended_calls.size();
    out["radio"] = nullptr;
    if (d.radio) {
      out["radio"] = json{{"conversation", d.radio->conversation},
                          {"open", d.radio->open.has_value()},
                          {"talking", d.radio->talking},
                          {"ownClaim", d.radio->own_claim},
                          {"claims", d.radio->claims}};
    }
    if (d.radio && d.radio->open && d.radio->open->room) radio_room = d.radio->open->room->room;
  }
  if (call_room) out["call"]["remote"] = participants_json(*call_room);
  out["radioRemote"] = radio_room ? participants_json(*radio_room) : json(nullptr);
  return out;
}

// Main thread: asks the window `label` to close as its close button does (the program's
// window rules then decide whether it closes or hides); answers {"closed": LABEL}.
void close_start(const std::string& label, Reply reply) {
  GtkWidget* view = GTK_WIDGET(view_of(label));
  GtkWidget* top = view != nullptr ? gtk_widget_get_toplevel(view) : nullptr;
  if (top == nullptr || !GTK_IS_WINDOW(top)) {
    reply->set_value(no_window(label));
    return;
  }
  gtk_window_close(GTK_WINDOW(top));
  reply->set_value(json{{"closed", label}});
}

// Main thread: whether the window `label` exists and is shown.
void shown_start(const std::string& label, Reply reply) {
  GtkWidget* view = GTK_WIDGET(view_of(label));
  GtkWidget* top = view != nullptr ? gtk_widget_get_toplevel(view) : nullptr;
  const bool exists = top != nullptr && GTK_IS_WINDOW(top);
  reply->set_value(json{{"exists", exists}, {"visible", exists && gtk_widget_get_visible(top) == TRUE}});
}

bool is_label(const json& v) {
  if (!v.is_string()) return false;
  const auto& s = v.get_ref<const std::string&>();
  return !s.empty() && s.size() <= 64;
}

json answer_line(std::string_view line) {
  auto request = md::service::json_read_value(line);
  // "eval" may name its window; every other request is one member alone.
  const bool windowed = request && request->is_object() && request->size() == 2 && request->contains("eval") &&
                        request->contains("window");
  if (!request || !request->is_object() || (request->size() != 1 && !windowed)) {
    return failure("a request is one JSON object with one member: eval (with window, if any), shot, close, shown, "
                   "sound or calls");
  }
  if (auto m = request->find("sound"); m != request->end()) return sound_answer(*m);
  if (auto c = request->find("calls"); c != request->end() && *c == true) return calls_answer();
  std::string label = "main";
  if (windowed) {
    if (!is_label((*request)["window"])) return failure("window takes a window's label");
    label = (*request)["window"].get<std::string>();
  }
  auto reply = std::make_shared<std::promise<json>>();
  auto answer = reply->get_future();
  if (auto e = request->find("eval"); e != request->end() && e->is_string()) {
    on_main([label, body = e->get<std::string>(), reply] { eval_start(label, body, reply); });
  } else if (auto c = request->find("close"); c != request->end() && is_label(*c)) {
    on_main([label = c->get<std::string>(), reply] { close_start(label, reply); });
  } else if (auto w = request->find("shown"); w != request->end() && is_label(*w)) {
    on_main([label = w->get<std::string>(), reply] { shown_start(label, reply); });
  } else if (auto s = request->find("shot"); s != request->end() && s->is_string() &&
                                             s->get_ref<const std::string&>().starts_with("/")) {
    on_main([path = s->get<std::string>(), reply] { shot_start(path, reply); });
  } else {
    return failure("unknown request (eval takes script text, shot an absolute path, close and shown a window's label)");
  }
  if (answer.wait_for(kMainLimit) != std::future_status::ready) return failure("the main loop did not answer");
  return answer.get();
}

// One client: answers its lines in order until it hangs up.
void converse(int fd) {
  std::string buffer;
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    buffer.append(chunk, static_cast<std::size_t>(n));
    for (std::size_t end; (end = buffer.find('\n')) != std::string::npos;) {
      const std::string line = buffer.substr(0, end);
      buffer.erase(0, end + 1);
      const std::string out = answer_line(line).dump() + "\n";
      for (std::size_t sent = 0; sent < out.size();) {
        const ssize_t w = ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
        if (w <= 0) {
          ::close(fd);
          return;
        }
        sent += static_cast<std::size_t>(w);
      }
    }
    if (buffer.size() > kLineMax) break;
  }
  ::close(fd);
}

// Makes the listening socket at `path` (a file left there is replaced); -1 on failure.
int driver_listen(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) return -1;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  ::unlink(path.c_str());
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  ::umask(077);
  if (argc < 7 || std::string_view(argv[1]) != "--service" || std::string_view(argv[3]) != "--ca" ||
      std::string_view(argv[5]) != "--driver") {
    std::fprintf(stderr, "usage: %s --service ORIGIN --ca FILE --driver SOCKET [ARGS...]\n", argv[0]);
    return 2;
  }
  md::service::test_hooks::set_api_base(argv[2]);
  md::service::test_hooks::set_extra_ca_file(argv[4]);
  if (const char* tone = std::getenv("MELVOK_E2E_TONE_HZ"); tone != nullptr && *tone != '\0') {
    const double hz = std::strtod(tone, nullptr);
    if (!(hz >= 50 && hz <= 4000)) {
      std::fprintf(stderr, "%s: MELVOK_E2E_TONE_HZ takes 50 to 4000 Hz, not %s\n", argv[0], tone);
      return 2;
    }
    null_audio() = std::make_shared<melvok_test::NullAudio>();
    null_audio()->source_tone(hz);
    md::rtc::media::audio_backend_install(null_audio());
  }
  const int listener = driver_listen(argv[6]);
  if (listener < 0) {
    std::fprintf(stderr, "%s: cannot listen on %s: %s\n", argv[0], argv[6], std::strerror(errno));
    return 2;
  }
  std::thread([listener] {
    for (;;) {
      const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) {
        // Out of descriptors or interrupted: try again a moment later rather than spin.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      std::thread(converse, client).detach();
    }
  }).detach();
  // Queued before the program's own start-up work, so it runs on the main loop's first turn
  // ahead of the window being made.
  on_main(&watch_views);

  // The program sees its own name and whatever follows the settings.
  std::vector<char*> rest{argv[0]};
  for (int i = 7; i < argc; ++i) rest.push_back(argv[i]);
  rest.push_back(nullptr);
  md::app_run(static_cast<int>(rest.size()) - 1, rest.data());
}
