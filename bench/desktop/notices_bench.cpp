// Show queued to Notify answered: a notice handed to the notices worker, timed until dunst's
// answer to its Notify call passes on the bus, seen by a monitor connection of the bench's own.
// The bus and dunst are the bench's own; the display is the one it runs on.
#include <gio/gio.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "desktop/notices.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Starts a private dbus-daemon and dunst as child processes, then sends notices one at a time and
// times each until the bus shows dunst's reply. The order of set-up matters: the daemon prints its
// address, the address goes into the environment, dunst inherits it, and only when dunst owns its
// name can the monitor filter on that owner. GDBus runs the message filter on its own thread,
// which hands count and arrival time to the main loop through the mutex and condition variable in
// Answers. The exit code stays 1 unless the figures were printed.
pid_t start(const std::vector<std::string>& args, int out_fd) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (out_fd >= 0) ::dup2(out_fd, 1);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  return pid;
}

void stop(pid_t pid) {
  // A failed fork leaves -1 here, and kill with -1 would signal every process the user may signal.
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
}

GDBusConnection* connect(const std::string& address) {
  // Opens a connection separate from GLib's shared session bus one. The message bus flag makes
  // GDBus say Hello, without which the daemon would route nothing for it.
  return g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
}

std::string owner_of(GDBusConnection* bus, const char* name) {
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "GetNameOwner", g_variant_new("(s)", name),
                                                G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
  // A name without an owner comes back as an error, so the result is empty and the caller can
  // poll.
  if (reply == nullptr) return {};
  const gchar* owner = nullptr;
  // "&s" borrows the text from the reply, so it is copied before the unref.
  g_variant_get(reply, "(&s)", &owner);
  std::string out = owner;
  g_variant_unref(reply);
  return out;
}

// The answers to Notify seen on the bus: dunst's method returns that carry one id.
struct Answers {
  // Guards count and last. The filter reads from without it, which works because from is set
  // before the filter is added and not changed later.
  std::mutex mutex;
  std::condition_variable changed;
  std::string from;  // dunst's unique name
  std::size_t count = 0;
  Clock::time_point last;
};

GDBusMessage* on_message(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) {
  auto& answers = *static_cast<Answers*>(data);
  // Notify returns a single uint32, so signature "u" leaves out dunst's returns of other shapes.
  if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_RETURN &&
      g_strcmp0(g_dbus_message_get_signature(message), "u") == 0 &&
      g_strcmp0(g_dbus_message_get_sender(message), answers.from.c_str()) == 0) {
    // Taken before the lock, so waiting for the mutex does not add to the measured time.
    const auto at = Clock::now();
    std::lock_guard lock(answers.mutex);
    ++answers.count;
    answers.last = at;
    answers.changed.notify_all();
  }
  // GDBus drops the answers that are not its own; the answer to BecomeMonitor is.
  return message;
}

}  // namespace

int main() {
  if (std::getenv("DISPLAY") == nullptr) {
    std::fprintf(stderr, "desktop_notices: dunst needs an X display (run under scripts/desktop-env)\n");
    return 1;
  }
  int out[2];
  if (::pipe(out) != 0) return 1;
  const pid_t bus_pid = start({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"}, out[1]);
  ::close(out[1]);
  // The address is one line on the pipe. The parent's write end is already closed, so a daemon
  // that dies early ends the loop with end of file instead of blocking it.
  std::string address;
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') address += c;
  ::close(out[0]);
  if (address.empty()) return 1;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);

  const fs::path config = fs::temp_directory_path() / ("melvok-bench-dunstrc-" + std::to_string(::getpid()));
  std::ofstream(config) << "[global]\nmarkup = full\n";
  const pid_t dunst_pid = start({"dunst", "-conf", config.string()}, -1);

  GDBusConnection* looker = connect(address);
  std::string dunst;
  // Up to 100 tries with 0.1 s between them, about 10 s for dunst to claim the name.
  for (int i = 0; i < 100 && dunst.empty(); ++i) {
    dunst = owner_of(looker, "org.freedesktop.Notifications");
    if (dunst.empty()) g_usleep(100000);
  }
  int rc = 1;
  if (dunst.empty()) {
    std::fprintf(stderr, "desktop_notices: dunst did not come on the bus\n");
  } else {
    // A second connection becomes a monitor of dunst's answers.
    GDBusConnection* monitor = connect(address);
    Answers answers;
    answers.from = dunst;
    // Added before BecomeMonitor, so no reply can slip past between the two.
    g_dbus_connection_add_filter(monitor, on_message, &answers, nullptr);
    const std::string rule = "type='method_return',sender='" + dunst + "'";
    const gchar* rules[] = {rule.c_str(), nullptr};
    GError* error = nullptr;
    GVariant* became = g_dbus_connection_call_sync(
        monitor, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.Monitoring", "BecomeMonitor",
        g_variant_new("(^asu)", rules, 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (became != nullptr) g_variant_unref(became);
    // Without monitoring the count never rises, so the first wait below runs out and the bench
    // ends with 1.
    if (error != nullptr) {
      std::fprintf(stderr, "desktop_notices: no monitor: %s\n", error->message);
      g_clear_error(&error);
    }

    melvok_desktop::Ports ports;
    melvok_desktop::desktop::notices_ports_fill(ports);
    constexpr int kWarm = 10;
    constexpr int kRuns = 300;
    std::vector<double> ms;
    bool lost = false;
    for (int i = 0; i < kWarm + kRuns && !lost; ++i) {
      std::size_t before = 0;
      {
        // Read before the notice is sent: a reply that arrives before the wait begins still makes
        // count greater than before.
        std::lock_guard lock(answers.mutex);
        before = answers.count;
      }
      const auto t0 = Clock::now();
      melvok_desktop::desktop::html_escape("Ada", "message " + std::to_string(i) + " <b>hello</b>");
      std::unique_lock lock(answers.mutex);
      if (!answers.changed.wait_for(lock, std::chrono::seconds(5), [&] { return answers.count > before; })) {
        lost = true;
        break;
      }
      // Rounds 0 to 9 only warm up; rounds 10 to 309 give the 300 samples.
      if (i >= kWarm) ms.push_back(std::chrono::duration<double, std::milli>(answers.last - t0).count());
      // Released so the filter thread can record messages during the withdrawal, which comes after
      // rounds 19, 39 and so on to 299, outside the timed span.
      lock.unlock();
      if (i % 20 == 19) ports.seen.notices_withdraw();
    }
    if (lost || ms.empty()) {
      std::fprintf(stderr, "desktop_notices: a Notify answer did not come within 5 s\n");
    } else {
      std::sort(ms.begin(), ms.end());
      std::printf("notice Show queued to Notify answered on dunst: median %.3f ms, p90 %.3f ms, max %.3f ms "
                  "(%zu notices; goal <= 20 ms median)\n",
                  ms[ms.size() / 2], ms[ms.size() * 9 / 10], ms.back(), ms.size());
      rc = 0;
    }
    g_object_unref(monitor);
  }
  g_object_unref(looker);
  stop(dunst_pid);
  stop(bus_pid);
  fs::remove(config);
  return rc;
}
