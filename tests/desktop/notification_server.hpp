#pragma once
// A stand-in for the desktop's notification service: it owns the name
// org.freedesktop.Notifications, records the Notify and CloseNotification calls it gets,
// answers Notify with the ids a test chooses (counting on from the last one) and sends the
// service's signals when told to. A summary of "refuse" is answered with an error instead.
//
// It stands on one of two buses:
// - the test desktop's session bus (`get()`): one server for the whole test process, kept
//   until the process ends so that the name stays owned between tests; ids count from 101,
//   and calls of other processes on the shared test desktop are answered but not recorded,
//   so that no test counts another's notices;
// - a private bus daemon of its own (`Bus::own`): every call is recorded, ids count from 1,
//   and the daemon can be stopped to lose every connection to it.
#include <gio/gio.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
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
  std::vector<std::string> actions;
  std::int32_t expire = 0;
  std::uint32_t id = 0;  // the id answered, or the one to close
};

class NotificationServer {
 public:
  enum class Bus { session, own };

  // The one server of this test process on the session bus (made on first use, never ended).
  static NotificationServer& get() {
    static NotificationServer* const server = new NotificationServer(Bus::session);
    return *server;
  }

  explicit NotificationServer(Bus bus) : only_this_process_(bus == Bus::session), next_id_(bus == Bus::session ? 101 : 1) {
    if (bus == Bus::own) {
      bus_start();
      if (address_.empty()) throw std::runtime_error("no private bus daemon");
    }
    thread_ = std::thread([this] { run(); });
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return started_; });
    if (!failure_.empty()) {
      lock.unlock();
      thread_.join();
      bus_stop();
      throw std::runtime_error("the notification server could not start: " + failure_);
    }
  }
  ~NotificationServer() {
    bus_stop();
    g_main_context_invoke(context_, [](gpointer loop) -> gboolean {
      g_main_loop_quit(static_cast<GMainLoop*>(loop));
      return G_SOURCE_REMOVE;
    }, loop_);
    if (thread_.joinable()) thread_.join();
  }
  NotificationServer(const NotificationServer&) = delete;
  NotificationServer& operator=(const NotificationServer&) = delete;

  // The private bus's address (empty on the session bus).
  const std::string& address() const { return address_; }

  // The ids the next Notify calls answer, in order; after them it counts on.
  void ids_next(std::vector<std::uint32_t> ids) {
    std::lock_guard lock(mutex_);
    ids_.insert(ids_.end(), ids.begin(), ids.end());
  }

  std::vector<NotificationCall> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<std::uint32_t> closed() {
    std::vector<std::uint32_t> ids;
    for (const auto& c : calls()) {
      if (c.member == "CloseNotification") ids.push_back(c.id);
    }
    return ids;
  }
  std::size_t notifies() {
    std::size_t n = 0;
    for (const auto& c : calls()) n += c.member == "Notify" ? 1 : 0;
    return n;
  }

  // Waits until `done` holds for the calls recorded so far; false after `limit`.
  bool wait_for(const std::function<bool(const std::vector<NotificationCall>&)>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return done(calls_); });
  }

  // Sends a signal of the notification interface to everyone on the bus.
  void emit(const char* member, GVariant* args) {
    g_dbus_connection_emit_signal(bus_, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                  member, args, nullptr);
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
  }

  // The private bus daemon ends: every connection to it is lost.
  void bus_stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    pid_ = 0;
  }

 private:
  void bus_start() {
    // The daemon stays a child of this process (no fork of its own), so it can be reaped.
    int out[2];
    if (::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::close(out[1]);
      ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    address_ = line;
  }

  void run() {
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
    loop_ = g_main_loop_new(context_, FALSE);
    const std::string made = start();
    {
      std::lock_guard lock(mutex_);
      failure_ = made;
      started_ = true;
    }
    changed_.notify_all();
    if (made.empty()) g_main_loop_run(loop_);
    if (bus_ != nullptr) g_object_unref(bus_);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context_);
  }

  GDBusConnection* connect(GError** error) {
    if (address_.empty()) return g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error);
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, error);
    if (bus != nullptr) g_dbus_connection_set_exit_on_close(bus, FALSE);
    return bus;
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
    bus_ = connect(&error);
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

  // Whether the call counts: on the session bus, whether the bus says the caller is this
  // process.
  bool recorded(const gchar* sender) {
    if (!only_this_process_) return true;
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
    const bool recorded = self->recorded(sender);
    NotificationCall call;
    call.member = method;
    if (call.member == "Notify") {
      const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
      GVariantIter *actions = nullptr, *hints = nullptr;
      g_variant_get(parameters, "(&su&s&s&sasa{sv}i)", &app, &call.replaces, &icon, &summary, &body, &actions,
                    &hints, &call.expire);
      const gchar* action = nullptr;
      while (g_variant_iter_next(actions, "&s", &action)) call.actions.emplace_back(action);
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
        if (!self->ids_.empty()) {
          call.id = self->ids_.front();
          self->ids_.pop_front();
        } else {
          call.id = self->next_id_;
        }
        self->next_id_ = call.id + 1;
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

  const bool only_this_process_;
  std::string address_;
  pid_t pid_ = 0;
  std::thread thread_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool started_ = false;
  std::string failure_;
  std::vector<NotificationCall> calls_;
  std::deque<std::uint32_t> ids_;
  std::uint32_t next_id_;
};

}  // namespace melvok_desktop::testing
