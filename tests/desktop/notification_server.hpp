#pragma once
// A stand-in for the desktop's notification service on the test desktop's session bus: it
// owns the name org.freedesktop.Notifications, records every Notify and CloseNotification
// call that this test process made and answers Notify with increasing ids (a summary of
// "refuse" is answered with an error instead). Calls of other processes on the shared test
// desktop are answered but not recorded, so that no test counts another's notices.
#include <gio/gio.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace melvok_desktop::testing {

struct NotificationCall {
  std::string member;  // "Notify" or "CloseNotification"
  std::string app;
  std::uint32_t replaces = 0;
  std::string icon;
  std::string summary;
  std::string body;
  std::int32_t expire = 0;
  std::uint32_t id = 0;  // the id answered, or the one to close
};

class NotificationServer {
 public:
  // The one server of this test process (made on first use, kept until the process ends, so
  // the name stays owned between tests).
  static NotificationServer& get() {
    static NotificationServer* const server = new NotificationServer;
    return *server;
  }

  std::vector<NotificationCall> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  // Waits until `done` holds for the calls recorded so far; false after `limit`.
  bool wait_for(const std::function<bool(const std::vector<NotificationCall>&)>& done,
                std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return done(calls_); });
  }

 private:
  NotificationServer() {
    std::mutex ready_mutex;
    std::condition_variable ready;
    std::string failure;
    bool started = false;
    thread_ = std::thread([&] {
      GMainContext* context = g_main_context_new();
      g_main_context_push_thread_default(context);
      const std::string made = start();
      {
        std::lock_guard lock(ready_mutex);
        failure = made;
        started = true;
      }
      ready.notify_one();
      if (!made.empty()) return;
      GMainLoop* loop = g_main_loop_new(context, FALSE);
      g_main_loop_run(loop);
    });
    std::unique_lock lock(ready_mutex);
    ready.wait(lock, [&] { return started; });
    if (!failure.empty()) {
      thread_.join();
      throw std::runtime_error("the notification server could not start: " + failure);
    }
    thread_.detach();
  }

  std::string start() {
    static const char* const kXml =
        "<node><interface name='org.freedesktop.Notifications'>"
        "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
        "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
        "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
        "<arg type='u' direction='out'/></method>"
        "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
        "</interface></node>";
    GError* error = nullptr;
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus_ == nullptr) return take(error);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, &error);
    if (info == nullptr) return take(error);
    static const GDBusInterfaceVTable vtable = {&NotificationServer::on_call, nullptr, nullptr, {}};
    const guint registered = g_dbus_connection_register_object(bus_, "/org/freedesktop/Notifications",
                                                               info->interfaces[0], &vtable, this, nullptr, &error);
    g_dbus_node_info_unref(info);
    if (registered == 0) return take(error);
    // Flag 4: do not queue; the answer 1 says this connection is the owner now.
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.Notifications", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
        5000, nullptr, &error);
    if (reply == nullptr) return take(error);
    guint32 answer = 0;
    g_variant_get(reply, "(u)", &answer);
    g_variant_unref(reply);
    if (answer != 1) return "the name org.freedesktop.Notifications has another owner";
    return {};
  }

  static std::string take(GError* error) {
    std::string text = error != nullptr ? error->message : "unknown";
    g_clear_error(&error);
    return text;
  }

  // Whether the bus says the caller is this process.
  bool from_here(const gchar* sender) {
    if (sender == nullptr) return false;
    GVariant* reply = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                                  g_variant_new("(s)", sender), G_VARIANT_TYPE("(u)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply == nullptr) return false;
    guint32 pid = 0;
    g_variant_get(reply, "(u)", &pid);
    g_variant_unref(reply);
    return static_cast<pid_t>(pid) == ::getpid();
  }

  static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<NotificationServer*>(data);
    const bool recorded = self->from_here(sender);
    NotificationCall call;
    call.member = method;
    if (call.member == "Notify") {
      const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
      GVariantIter *actions = nullptr, *hints = nullptr;
      g_variant_get(parameters, "(&su&s&s&sasa{sv}i)", &app, &call.replaces, &icon, &summary, &body, &actions,
                    &hints, &call.expire);
      g_variant_iter_free(actions);
      g_variant_iter_free(hints);
      call.app = app;
      call.icon = icon;
      call.summary = summary;
      call.body = body;
      if (call.summary == "refuse") {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.Notifications.Error.Refused",
                                                   "refused by the test");
        return;
      }
      {
        std::lock_guard lock(self->mutex_);
        call.id = self->next_id_++;
        if (recorded) self->calls_.push_back(call);
      }
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", call.id));
    } else {
      g_variant_get(parameters, "(u)", &call.id);
      if (recorded) {
        std::lock_guard lock(self->mutex_);
        self->calls_.push_back(call);
      }
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
    self->changed_.notify_all();
  }

  std::thread thread_;
  GDBusConnection* bus_ = nullptr;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<NotificationCall> calls_;
  std::uint32_t next_id_ = 101;
};

}  // namespace melvok_desktop::testing
