/*
 * Starts a private dbus-daemon, then runs a GLib loop on a thread of its own that claims the
 * notification name and records what arrives. The constructor returns only once that thread has
 * its object and name on the bus, so a client given the address can call at once. Calls are
 * recorded on the server thread and read from the test's thread, with one mutex and condition
 * variable between them. Tests choose ids, wait on the recorded calls, emit signals or end the
 * bus, and the destructor ends the bus before the loop.
 */
#pragma once
// A small notification service of the tests' own, on a private bus daemon of its own: it
// records the Notify and CloseNotification calls it gets, answers Notify with the ids a test
// chooses (counting up from 1 by default) and sends the service's signals when told to.
#include <gio/gio.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace melvok_desktop::testing {

// For CloseNotification only the member and the id are filled; the texts and actions stay empty.
struct FakeCall {
  std::string member;  // "Notify" or "CloseNotification"
  std::string summary;
  std::string body;
  std::vector<std::string> actions;
  std::uint32_t id = 0;  // the id answered, or the one closed
};

class FakeNoticeServer {
 public:
  FakeNoticeServer() {
    bus_start();
    if (address_.empty()) throw std::runtime_error("no private bus daemon");
    thread_ = std::thread([this] { run(); });
    std::unique_lock lock(mutex_);
    // The flag is set on failure too, so this wait ends either way, and testing it covers a thread
    // that was ready before the wait began.
    changed_.wait(lock, [&] { return started_; });
    if (!failure_.empty()) throw std::runtime_error("the fake notification service: " + failure_);
  }
  ~FakeNoticeServer() {
    bus_stop();
    if (context_ != nullptr) {
      // The quit is queued as a job of the server's context, so it runs inside the loop. Called
      // directly from here, it could come before g_main_loop_run and be lost.
      g_main_context_invoke(context_, [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      }, loop_);
    }
    if (thread_.joinable()) thread_.join();
  }
  // The thread and the registered D-Bus object both hold this object's address, so it must stay
  // where it is.
  FakeNoticeServer(const FakeNoticeServer&) = delete;
  FakeNoticeServer& operator=(const FakeNoticeServer&) = delete;

  // Needs no lock: the address is written before the thread starts and stays the same afterwards,
  // even once the bus has ended.
  const std::string& address() const { return address_; }

  // The ids the next Notify calls answer, in order; after them it counts on.
  void ids_next(std::vector<std::uint32_t> ids) {
    std::lock_guard lock(mutex_);
    ids_.insert(ids_.end(), ids.begin(), ids.end());
  }

  std::vector<FakeCall> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<std::uint32_t> closed() {
    std::vector<std::uint32_t> ids;
    // Works on a copy of the calls, in the order they arrived.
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

  bool wait_for(const std::function<bool(const std::vector<FakeCall>&)>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    // The predicate runs with the mutex held, so it must look only at the list it is given;
    // calling calls() or notifies() from it would deadlock. False means the limit passed first.
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return done(calls_); });
  }

  // Sends a signal of the notification interface to everyone on the bus.
  void emit(const char* member, GVariant* args) {
    // A null destination makes this a broadcast. A floating value from g_variant_new is consumed
    // here, so each one serves for a single emit.
    g_dbus_connection_emit_signal(bus_, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                  member, args, nullptr);
    // Blocks until the signal is written out, so it isn't left in this process's queue.
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
  }

  // The bus daemon ends: every connection to it is lost.
  void bus_stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    // Makes a second call do nothing, as when a test has stopped the bus and the destructor comes
    // later.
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
    // The daemon prints its address as one line. With the parent's write end closed, a daemon that
    // can't be started gives end of file here, leaving the address empty, and the constructor
    // throws.
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    address_ = line;
  }

  void run() {
    context_ = g_main_context_new();
    // Must come before start(): GDBus delivers method calls to the context that is the thread's
    // default when the object is registered.
    g_main_context_push_thread_default(context_);
    loop_ = g_main_loop_new(context_, FALSE);
    const std::string made = start();
    {
      // Failure text and flag change together under the lock, so the woken constructor sees both.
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
    bus_ = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (bus_ == nullptr) return take(error);
    // bus_stop() cuts this connection on purpose; with exit-on-close set, that would end the whole
    // test process.
    g_dbus_connection_set_exit_on_close(bus_, FALSE);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, &error);
    if (info == nullptr) return take(error);
    static const GDBusInterfaceVTable vtable = {&FakeNoticeServer::on_call, nullptr, nullptr, {}};
    const guint registered = g_dbus_connection_register_object(bus_, "/org/freedesktop/Notifications",
                                                               info->interfaces[0], &vtable, this, nullptr, &error);
    // The registration keeps its own reference to the interface description.
    g_dbus_node_info_unref(info);
    if (registered == 0) return take(error);
    // The name is asked for after the object is registered, so whoever finds the name also finds
    // its methods.
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.Notifications", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
        5000, nullptr, &error);
    if (reply == nullptr) return take(error);
    g_variant_unref(reply);
    return {};
  }

  // Consumes the error: the message is copied before the error is freed.
  static std::string take(GError* error) {
    std::string text = error != nullptr ? error->message : "unknown";
    g_clear_error(&error);
    return text;
  }

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakeNoticeServer*>(data);
    FakeCall call;
    call.member = method;
    if (call.member == "Notify") {
      const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
      guint32 replaces = 0;
      gint32 expire = 0;
      GVariantIter *actions = nullptr, *hints = nullptr;
      // The "&s" strings are borrowed from the parameters and copied into the call below; the two
      // iterators are allocated and must be freed.
      g_variant_get(parameters, "(&su&s&s&sasa{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints,
                    &expire);
      const gchar* action = nullptr;
      while (g_variant_iter_next(actions, "&s", &action)) call.actions.emplace_back(action);
      g_variant_iter_free(actions);
      g_variant_iter_free(hints);
      call.summary = summary;
      call.body = body;
      {
        std::lock_guard lock(self->mutex_);
        if (!self->ids_.empty()) {
          call.id = self->ids_.front();
          self->ids_.pop_front();
        } else {
          call.id = self->next_id_;
        }
        // Counting goes on from the last id answered, chosen or not: after ids_next({7, 8, 7}) the
        // answers are 7, 8, 7 and then 8.
        self->next_id_ = call.id + 1;
        // Recorded before the reply goes out, so a client that has its id can rely on the call
        // being in the list.
        self->calls_.push_back(call);
      }
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", call.id));
    } else {
      // GDBus refuses methods and argument types outside the registered interface, so only
      // CloseNotification gets here.
      g_variant_get(parameters, "(u)", &call.id);
      {
        std::lock_guard lock(self->mutex_);
        self->calls_.push_back(call);
      }
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
    self->changed_.notify_all();
  }

  std::string address_;
  pid_t pid_ = 0;
  std::thread thread_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  // Guards the start-up result, the recorded calls and the ids. The context, loop and bus pointers
  // are set by the server thread before started_, which publishes them to the constructor's
  // thread.
  std::mutex mutex_;
  std::condition_variable changed_;
  bool started_ = false;
  std::string failure_;
  std::vector<FakeCall> calls_;
  std::deque<std::uint32_t> ids_;
  std::uint32_t next_id_ = 1;
};

}  // namespace melvok_desktop::testing
