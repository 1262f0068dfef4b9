#include "desktop/notices_worker.hpp"

#include <gio/gio.h>
#include <glib-unix.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <cstdint>
#include <cstdio>

namespace melvok_desktop::desktop {

bool NoticeChannel::send(NoticeJob& job) {
  std::lock_guard lock(mutex_);
  if (receiver_gone_) return false;
  jobs_.push_back(std::move(job));
  return true;
}

std::optional<NoticeJob> NoticeChannel::take() {
  std::lock_guard lock(mutex_);
  if (jobs_.empty()) return std::nullopt;
  NoticeJob job = std::move(jobs_.front());
  jobs_.pop_front();
  return job;
}

void NoticeChannel::receiver_drop() {
  std::deque<NoticeJob> dropped;
  std::lock_guard lock(mutex_);
  receiver_gone_ = true;
  dropped.swap(jobs_);
}

namespace {

constexpr const char* kServiceName = "org.freedesktop.Notifications";
constexpr const char* kServicePath = "/org/freedesktop/Notifications";
constexpr const char* kServiceInterface = "org.freedesktop.Notifications";
constexpr const char* kAppName = "Melvok";
constexpr const char* kAppIcon = "melvok";
// Both the subscription and the notices' calls wait this long for their answer.
constexpr int kCallWaitMs = 5000;
// The notices remembered, oldest first. A person who never comes back to the program would
// otherwise make the list grow for as long as the process runs; the oldest notices have long
// been dismissed by the desktop by then.
constexpr std::size_t kShownMost = 64;

struct Shown {
  std::uint32_t id = 0;
  std::optional<std::string> token;  // the activation token the desktop gave for it
};

struct Worker {
  NoticeReceiver jobs;
  GDBusConnection* bus = nullptr;
  GMainContext* context = nullptr;
  bool ending = false;  // set once: the loop stops after the pass it is in
  std::deque<Shown> shown;
  std::map<std::string, std::uint32_t> by_tag;  // the last notice shown of each tag
};

// The bus carries only valid UTF-8 without NUL bytes; anything else is replaced by U+FFFD.
std::string utf8_clean(const std::string& text) {
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string out(valid);
  g_free(valid);
  return out;
}

std::string action_label() {
  std::string label = "Open {0}";
  if (const NoticeHooks* hooks = notices_hooks(); hooks != nullptr && hooks->action_label) {
    label = hooks->action_label();
  }
  if (const auto at = label.find("{0}"); at != std::string::npos) label.replace(at, 3, kAppName);
  return utf8_clean(label);
}

void end(Worker& w) {
  w.ending = true;
  g_main_context_wakeup(w.context);
}

void show(Worker& w, const Notice& notice) {
  const std::string summary = utf8_clean(notice.title);
  const std::string body = utf8_clean(notice.body);
  const std::string label = action_label();
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&actions, "s", "default");
  g_variant_builder_add(&actions, "s", label.c_str());
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  std::uint32_t replaces = 0;
  if (!notice.tag.empty()) {
    if (auto it = w.by_tag.find(notice.tag); it != w.by_tag.end()) replaces = it->second;
  }
  GVariant* args = g_variant_new("(susssasa{sv}i)", kAppName, replaces, kAppIcon, summary.c_str(), body.c_str(),
                                 &actions, &hints, -1);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(w.bus, kServiceName, kServicePath, kServiceInterface, "Notify", args,
                                                nullptr, G_DBUS_CALL_FLAGS_NONE, kCallWaitMs, nullptr, &error);
  if (reply == nullptr) {
    std::fprintf(stderr, "notice: %s\n", error != nullptr ? error->message : "no answer");
    g_clear_error(&error);
    // A lost bus ends the worker at once, so that the next notice starts a new one.
    if (g_dbus_connection_is_closed(w.bus)) end(w);
    return;
  }
  guint32 id = 0;
  bool got = false;
  if (g_variant_n_children(reply) > 0) {
    GVariant* first = g_variant_get_child_value(reply, 0);
    if (g_variant_is_of_type(first, G_VARIANT_TYPE_UINT32)) {
      id = g_variant_get_uint32(first);
      got = true;
    }
    g_variant_unref(first);
  }
  if (!got) {
    std::fprintf(stderr, "notice: the answer to Notify is %s, not an id\n", g_variant_get_type_string(reply));
    g_variant_unref(reply);
    return;
  }
  g_variant_unref(reply);
  std::erase_if(w.shown, [id](const Shown& s) { return s.id == id; });
  w.shown.push_back(Shown{id, std::nullopt});
  if (w.shown.size() > kShownMost) w.shown.pop_front();
  if (!notice.tag.empty()) {
    if (w.by_tag.size() >= kShownMost && !w.by_tag.contains(notice.tag)) w.by_tag.clear();
    w.by_tag[notice.tag] = id;
  }
}

void withdraw(Worker& w) {
  const std::deque<Shown> ids = std::exchange(w.shown, {});
  w.by_tag.clear();
  for (const Shown& shown : ids) {
    const std::uint32_t id = shown.id;
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(w.bus, kServiceName, kServicePath, kServiceInterface,
                                                  "CloseNotification", g_variant_new("(u)", id), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, kCallWaitMs, nullptr, &error);
    // A notice the desktop has dismissed already may be refused; nothing more to do.
    if (reply != nullptr) g_variant_unref(reply);
    g_clear_error(&error);
  }
}

void jobs_run(Worker& w) {
  while (!w.ending) {
    auto job = w.jobs.take();
    if (!job) return;
    if (g_dbus_connection_is_closed(w.bus)) {
      end(w);
      return;
    }
    if (*job) {
      show(w, **job);
    } else {
      withdraw(w);
    }
  }
}

gboolean on_wake(gint fd, GIOCondition condition, gpointer data) {
  Worker& w = *static_cast<Worker*>(data);
  if ((condition & G_IO_IN) == 0) {
    end(w);  // an error or hang-up without data
    return G_SOURCE_REMOVE;
  }
  char bytes[64];
  for (;;) {
    const ssize_t n = ::read(fd, bytes, sizeof bytes);
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    // The hand-off closed its end (it has forgotten this worker), or the socket failed.
    end(w);
    return G_SOURCE_REMOVE;
  }
  jobs_run(w);
  return G_SOURCE_CONTINUE;
}

void on_closed(GDBusConnection*, gboolean, GError*, gpointer data) { end(*static_cast<Worker*>(data)); }

// The first remembered notice with `id`, or the end.
std::deque<Shown>::iterator shown_find(Worker& w, std::uint32_t id) {
  return std::find_if(w.shown.begin(), w.shown.end(), [id](const Shown& s) { return s.id == id; });
}

// The service's three signals; any other, or one whose arguments have other types, is
// ignored.
void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* member, GVariant* args,
               gpointer data) {
  Worker& w = *static_cast<Worker*>(data);
  const std::string_view name = member != nullptr ? member : "";
  if (name == "ActionInvoked" && g_variant_is_of_type(args, G_VARIANT_TYPE("(us)"))) {
    guint32 id = 0;
    const gchar* key = nullptr;
    g_variant_get(args, "(u&s)", &id, &key);
    if (std::string_view(key) != "default") return;
    const auto it = shown_find(w, id);
    if (it == w.shown.end()) return;  // another program's notice, or one long forgotten
    std::optional<std::string> token = std::move(it->token);
    w.shown.erase(it);
    if (const NoticeHooks* hooks = notices_hooks(); hooks != nullptr && hooks->on_click) {
      hooks->on_click(std::move(token));
    }
  } else if (name == "NotificationClosed" && g_variant_is_of_type(args, G_VARIANT_TYPE("(uu)"))) {
    guint32 id = 0;
    guint32 reason = 0;
    g_variant_get(args, "(uu)", &id, &reason);
    std::erase_if(w.shown, [id](const Shown& s) { return s.id == id; });
  } else if (name == "ActivationToken" && g_variant_is_of_type(args, G_VARIANT_TYPE("(us)"))) {
    guint32 id = 0;
    const gchar* token = nullptr;
    g_variant_get(args, "(u&s)", &id, &token);
    if (const auto it = shown_find(w, id); it != w.shown.end()) it->token = token;
  }
}

// Asks the bus for every signal of the notification interface; false when it refuses or does
// not answer in time.
bool subscribe(Worker& w) {
  const std::string rule = std::string("type='signal',interface='") + kServiceInterface + "'";
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(w.bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "AddMatch", g_variant_new("(s)", rule.c_str()),
                                                nullptr, G_DBUS_CALL_FLAGS_NONE, kCallWaitMs, nullptr, &error);
  if (reply == nullptr) {
    g_clear_error(&error);
    return false;
  }
  g_variant_unref(reply);
  return true;
}

GDBusConnection* session_bus_open() {
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (address == nullptr) {
    g_clear_error(&error);
    return nullptr;
  }
  // A connection of its own: its calls never queue behind the rest of the process's bus use.
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_free(address);
  g_clear_error(&error);
  if (bus != nullptr) g_dbus_connection_set_exit_on_close(bus, FALSE);
  return bus;
}

}  // namespace

void notices_run(NoticeReceiver jobs, int wake) {
  pthread_setname_np(pthread_self(), "notices");
  // The connection's "closed" signal comes to the context that is this thread's default
  // when the connection is made.
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);

  Worker w{std::move(jobs)};
  w.context = context;
  w.bus = session_bus_open();
  if (w.bus != nullptr && subscribe(w)) {
    const gulong closed = g_signal_connect(w.bus, "closed", G_CALLBACK(on_closed), &w);
    // The rule asked for above already brings the signals: no second one.
    const guint signals = g_dbus_connection_signal_subscribe(
        w.bus, nullptr, kServiceInterface, nullptr, nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NO_MATCH_RULE, on_signal,
        &w, nullptr);
    // Requests go before the bus's signals on every pass.
    GSource* wake_source = g_unix_fd_source_new(wake, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR));
    g_source_set_priority(wake_source, G_PRIORITY_HIGH);
    g_source_set_callback(wake_source, G_SOURCE_FUNC(on_wake), &w, nullptr);
    g_source_attach(wake_source, context);

    if (g_dbus_connection_is_closed(w.bus)) end(w);
    // The job that started this worker was queued before it and came with no wake-up.
    if (!w.ending) jobs_run(w);
    while (!w.ending) g_main_context_iteration(context, TRUE);

    g_source_destroy(wake_source);
    g_source_unref(wake_source);
    g_dbus_connection_signal_unsubscribe(w.bus, signals);
    g_signal_handler_disconnect(w.bus, closed);
  }
  // Senders find out at once that this worker is gone; the next notice starts another.
  w.jobs.reset();
  ::close(wake);
  w.shown.clear();
  if (w.bus != nullptr) {
    g_dbus_connection_close_sync(w.bus, nullptr, nullptr);
    g_object_unref(w.bus);
  }
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
}

}  // namespace melvok_desktop::desktop
