/*
 * Starts and ends child processes for end-to-end tests, and builds a throwaway desktop session out
 * of them. spawn() launches a child with a given environment and log, and end_child() or
 * run_to_end() reaps it. The session's constructor chains such children: display if asked for,
 * bus, keyring, then the optional watcher, notice daemon and sound daemon. That order matters,
 * because the early steps fill in display_ and bus_address_, which environment() hands to the
 * later ones. The session's daemons append to one log, whose tail ends up in the exception texts.
 * Separate helpers type keys through xdotool and turn PNG files into grey pictures.
 */
#include "e2e/desktop.hpp"

#include <cairo.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "e2e/sound_desk.hpp"
#include "e2e/tray_bus.hpp"

extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace melvok_test {
namespace {

using Clock = std::chrono::steady_clock;

// The result borrows the strings' own buffers, so `texts` must stay alive and unchanged while it
// is used. The closing null is how argv and envp mark their end.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// The first line a child writes into the pipe `fd` (closed here), waiting up to `limit`;
// none when no whole line came.
std::optional<std::string> first_line(int fd, std::chrono::milliseconds limit) {
  std::string line;
  const auto until = Clock::now() + limit;
  // Polling in slices of at most 100 ms lets the deadline be checked even when the child stays
  // silent.
  while (line.find('\n') == std::string::npos && Clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[512];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // End of file before a newline means the child gave up. It is seen early only if the caller
    // has closed its own copy of the pipe's write end; otherwise a dead child would cost the whole
    // limit.
    if (n <= 0) break;
    line.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (line.find('\n') == std::string::npos) return std::nullopt;
  return line.substr(0, line.find('\n'));
}

const char* const kWatcherService =
    "/usr/libexec/ayatana-indicator-application/ayatana-indicator-application-service";

}  // namespace

std::vector<std::string> environment_with(const std::map<std::string, std::string>& set,
                                          const std::vector<std::string>& drop) {
  std::vector<std::string> out;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    // Names in `set` are skipped here and appended below, so the child never sees an inherited
    // value beside the new one. A name in both `set` and `drop` therefore ends up set.
    if (set.contains(name) || std::find(drop.begin(), drop.end(), name) != drop.end()) continue;
    out.push_back(entry);
  }
  for (const auto& [name, value] : set) out.push_back(name + "=" + value);
  return out;
}

pid_t spawn(std::vector<std::string> args, std::vector<std::string> env, const fs::path& log, int in_fd, int out_fd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (in_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, in_fd, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  // The child performs these actions in the order they are added, so the log must be open on 2
  // before stdout can be copied from it below. O_APPEND lets several children write to the same
  // log without overwriting each other.
  posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (out_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  } else {
    posix_spawn_file_actions_adddup2(&actions, 2, 1);
  }
  // `args` and `env` are this call's own copies, which gives the writable char pointers
  // posix_spawnp asks for and keeps them valid until it returns.
  auto argv = pointers(args);
  auto envp = pointers(env);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + args[0]);
  return pid;
}

int end_child(pid_t pid) {
  int status = 0;
  // Collects a child that has already ended, with its real status, before any signal is sent. The
  // pid must not have been reaped earlier, since the number could by then belong to another
  // process.
  if (::waitpid(pid, &status, WNOHANG) == pid) return status;
  ::kill(pid, SIGTERM);
  // 500 rounds of 10 ms make up the five seconds of grace.
  for (int i = 0; i < 500; ++i) {
    if (::waitpid(pid, &status, WNOHANG) == pid) return status;
    std::this_thread::sleep_for(10ms);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return status;
}

std::optional<int> run_to_end(std::vector<std::string> args, std::vector<std::string> env, std::string* output,
                              std::chrono::milliseconds limit) {
  TempDir dir;
  // Output goes to a file, not a pipe, so a talkative child cannot block on a full pipe while the
  // loop below only watches for its end.
  const fs::path log = dir.path() / "output";
  const pid_t pid = spawn(std::move(args), std::move(env), log);
  std::optional<int> status;
  for (const auto until = Clock::now() + limit; Clock::now() < until;) {
    int s = 0;
    if (::waitpid(pid, &s, WNOHANG) == pid) {
      status = s;
      break;
    }
    std::this_thread::sleep_for(20ms);
  }
  if (!status) end_child(pid);
  // Read after the child has been reaped on either path, so whatever it wrote before a timeout is
  // included. Output beyond 1 MiB loses its beginning.
  if (output != nullptr) *output = file_tail(log, 1 << 20);
  return status;
}

std::string status_text(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "wait status " + std::to_string(status);
}

// Reads the whole file and then cuts it: with `most` at 4000, a file of 5000 bytes is given from
// offset 1000, behind an ellipsis that comes on top of the 4000. A file that cannot be opened
// gives an empty string, so error messages can call this freely.
std::string file_tail(const fs::path& path, std::size_t most) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  const std::string all = text.str();
  return all.size() > most ? "…" + all.substr(all.size() - most) : all;
}

PrivateSession::PrivateSession(SessionParts parts) {
  for (const char* d : {"home", "data", "config", "cache", "state", "run"}) fs::create_directories(root_.path() / d);
  // The XDG rules want the runtime folder open to its owner alone, whatever the umask made of it.
  fs::permissions(root_.path() / "run", fs::perms::owner_all, fs::perm_options::replace);
  try {
    if (parts.display) start_display();
    start_bus();
    start_keyring();
    if (parts.tray) start_watcher();
    if (parts.notices) start_notices();
    if (parts.sound) sound_ = std::make_unique<SoundDesk>(root_.path() / "pulse", environment(), log());
  } catch (...) {
    // No destructor runs for an object whose constructor threw, so the children started so far are
    // ended here.
    stop();
    throw;
  }
}

PrivateSession::~PrivateSession() { stop(); }

// Clients go before the servers they use: sound, watcher and notices first, then the bus, and the
// display last. Pids still at -1 are skipped and ended ones return to -1, so a partly built
// session can be stopped and a second call does nothing.
void PrivateSession::stop() {
  sound_.reset();
  if (watcher_pid_ > 0) end_child(watcher_pid_);
  watcher_pid_ = -1;
  if (notices_pid_ > 0) end_child(notices_pid_);
  notices_pid_ = -1;
  // The keyring daemon ends with its bus.
  if (bus_pid_ > 0) end_child(bus_pid_);
  bus_pid_ = -1;
  if (display_pid_ > 0) end_child(display_pid_);
  display_pid_ = -1;
}

std::string PrivateSession::display() const {
  if (!display_.empty()) return display_;
  const char* test = std::getenv("DISPLAY");
  return test != nullptr ? test : "";
}

// Layers are applied in order, later ones winning: session folders and bus, display, sound, then
// `more`. The bus address is empty until start_bus() has run.
std::vector<std::string> PrivateSession::environment(const std::map<std::string, std::string>& more) const {
  std::map<std::string, std::string> set{{"HOME", (root_.path() / "home").string()},
                                         {"XDG_DATA_HOME", data_home().string()},
                                         {"XDG_CONFIG_HOME", (root_.path() / "config").string()},
                                         {"XDG_CACHE_HOME", (root_.path() / "cache").string()},
                                         {"XDG_STATE_HOME", (root_.path() / "state").string()},
                                         {"XDG_RUNTIME_DIR", (root_.path() / "run").string()},
                                         {"DBUS_SESSION_BUS_ADDRESS", bus_address_}};
  // Without a display of its own the session leaves the name out, and the test's DISPLAY is
  // inherited.
  if (!display_.empty()) set["DISPLAY"] = display_;
  // Still null while the constructor prepares the sound daemon's own environment.
  if (sound_) {
    for (const auto& [name, value] : sound_->environment()) set[name] = value;
  }
  for (const auto& [name, value] : more) set[name] = value;
  // These would lead programs to the keyring, Wayland display and SSH agent of the desktop the
  // test runs on.
  return environment_with(set, {"GNOME_KEYRING_CONTROL", "WAYLAND_DISPLAY", "SSH_AUTH_SOCK"});
}

void PrivateSession::start_bus() {
  int out[2];
  // Close-on-exec keeps both pipe ends out of the child except for the copy placed on its stdout.
  // --nofork below keeps the daemon itself as our child, so bus_pid_ is the process stop() ends.
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  bus_pid_ = spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"}, environment_with({}),
                   log(), -1, out[1]);
  ::close(out[1]);
  const auto line = first_line(out[0], 10s);
  if (!line) throw std::runtime_error("the private session bus did not start: " + file_tail(log()));
  bus_address_ = *line;
}

void PrivateSession::start_display() {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // Xvfb picks a free display number itself and writes it to its standard output.
  display_pid_ = spawn({"Xvfb", "-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"},
                       environment_with({}), log(), -1, out[1]);
  ::close(out[1]);
  const auto number = first_line(out[0], 20s);
  if (!number || number->empty()) throw std::runtime_error("the session's Xvfb did not start: " + file_tail(log()));
  // A printed "7" becomes ":7".
  display_ = ":" + *number;
}

void PrivateSession::start_watcher() {
  watcher_pid_ = spawn({kWatcherService}, environment(), log());
  TrayBus bus(bus_address_);
  const bool owned = wait_until(
      [&] {
        int status = 0;
        if (::waitpid(watcher_pid_, &status, WNOHANG) == watcher_pid_) {
          // The wait above has reaped the child, so its pid is forgotten before throwing; stop()
          // would otherwise signal a number that is no longer ours.
          watcher_pid_ = -1;
          throw std::runtime_error("the StatusNotifierWatcher ended (" + status_text(status) + "): " + file_tail(log()));
        }
        return bus.watcher_present();
      },
      10s);
  if (!owned) throw std::runtime_error("no StatusNotifierWatcher on the session bus within 10 s: " + file_tail(log()));
}

void PrivateSession::start_notices() {
  if (display().empty()) throw std::runtime_error("dunst needs an X display: run inside scripts/desktop-env");
  const fs::path config = root_.path() / "dunstrc";
  {
    // The enclosing block closes the stream, so the settings are on disk before dunst starts and
    // reads them.
    std::ofstream out(config);
    // Markup as the program sends it, and no notice goes away on a timer.
    out << "[global]\nmarkup = full\n"
           "[urgency_low]\ntimeout = 0\n[urgency_normal]\ntimeout = 0\n[urgency_critical]\ntimeout = 0\n";
  }
  notices_pid_ = spawn({"dunst", "-conf", config.string()}, environment(), log());
  const bool up = wait_until(
      [&] {
        int status = 0;
        if (::waitpid(notices_pid_, &status, WNOHANG) == notices_pid_) {
          notices_pid_ = -1;
          throw std::runtime_error("dunst ended (" + status_text(status) + "): " + file_tail(log()));
        }
        std::string out;
        // A running process may not be listening yet, so readiness means that dunstctl gets an
        // answer and exits with 0. A timeout or failure just counts as not yet.
        const auto done = run_to_end({"dunstctl", "is-paused"}, environment(), &out, 5s);
        return done && WIFEXITED(*done) && WEXITSTATUS(*done) == 0;
      },
      10s);
  if (!up) throw std::runtime_error("dunst did not answer on the session bus within 10 s: " + file_tail(log()));
}

void PrivateSession::start_keyring() {
  int in[2];
  // The daemon reads the password up to end of file. Without close-on-exec it would inherit the
  // write end too and never see that end.
  if (::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // A throwaway password for a keyring that lives as long as the test.
  const std::string password = "melvok-e2e-" + std::to_string(::getpid());
  std::vector<std::string> env = environment();
  // With --daemonize this pid is only the launcher, which exits once the daemon is in the
  // background. The daemon's own pid is not kept.
  const pid_t starter =
      spawn({"gnome-keyring-daemon", "--unlock", "--components=secrets", "--daemonize"}, env, log(), in[0]);
  ::close(in[0]);
  (void)!::write(in[1], password.data(), password.size());
  ::close(in[1]);
  int status = 0;
  ::waitpid(starter, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("gnome-keyring-daemon did not start: " + file_tail(log()));
  }
  // The daemon is up once it owns the Secret Service's name on the bus.
  GError* error = nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      bus_address_.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (bus == nullptr) {
    const std::string why = error != nullptr ? error->message : "unknown";
    if (error != nullptr) g_error_free(error);
    throw std::runtime_error("cannot reach the private session bus: " + why);
  }
  bool owned = false;
  for (const auto until = Clock::now() + 10s; !owned && Clock::now() < until;) {
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner",
                                                  g_variant_new("(s)", "org.freedesktop.secrets"),
                                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (reply != nullptr) {
      // g_variant_get writes a gboolean, which is int-sized, so a C++ bool must not be passed in
      // its place.
      gboolean has = FALSE;
      g_variant_get(reply, "(b)", &has);
      g_variant_unref(reply);
      owned = has;
    }
    if (!owned) std::this_thread::sleep_for(50ms);
  }
  g_object_unref(bus);
  if (!owned) throw std::runtime_error("the private keyring never took the Secret Service name: " + file_tail(log()));
}

bool send_keys(const std::string& display, const std::vector<std::string>& keys, std::string* why) {
  // --clearmodifiers lifts modifiers already held down, which would otherwise change the chord.
  std::vector<std::string> args{"xdotool", "key", "--clearmodifiers"};
  args.insert(args.end(), keys.begin(), keys.end());
  std::string output;
  const auto typed = run_to_end(args, environment_with({{"DISPLAY", display}}), &output, 10s);
  if (typed && WIFEXITED(*typed) && WEXITSTATUS(*typed) == 0) return true;
  if (why != nullptr) *why = "xdotool key: " + (typed ? status_text(*typed) : std::string("timed out")) + " " + output;
  return false;
}

void grey_save(const Grey& picture, const fs::path& path) {
  std::ofstream out(path, std::ios::binary);
  // Binary PGM: a text header with the top value 255, then one byte per pixel, row after row
  // without padding. `luma` must hold width times height bytes to match.
  out << "P5\n" << picture.width << " " << picture.height << "\n255\n";
  out.write(reinterpret_cast<const char*>(picture.luma.data()), static_cast<std::streamsize>(picture.luma.size()));
}

std::optional<Grey> png_grey(const fs::path& path) {
  cairo_surface_t* surface = cairo_image_surface_create_from_png(path.c_str());
  // On failure cairo returns an error surface, not null, so the status is what tells, and the
  // surface still has to be destroyed.
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return std::nullopt;
  }
  // Whatever the file held, read it back as 32-bit pixels painted over white.
  const int width = cairo_image_surface_get_width(surface), height = cairo_image_surface_get_height(surface);
  cairo_surface_t* flat = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_t* cr = cairo_create(flat);
  // White goes down first so that transparent parts of the PNG come out white, not black.
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_set_source_surface(cr, surface, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  // Cairo requires a flush before the pixels are read directly.
  cairo_surface_flush(flat);
  Grey out;
  out.width = static_cast<unsigned>(width);
  out.height = static_cast<unsigned>(height);
  out.luma.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  const unsigned char* data = cairo_image_surface_get_data(flat);
  const int stride = cairo_image_surface_get_stride(flat);
  for (int y = 0; y < height; ++y) {
    // Rows are found by stride, which may be larger than four bytes times the width.
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
    for (int x = 0; x < width; ++x) {
      const std::uint32_t p = row[x];
      const unsigned r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
      // The weights add up to 1000, so white stays 255 and pure red gives 299 * 255 / 1000 = 76.
      // The result always fits a byte.
      out.luma[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] =
          static_cast<std::uint8_t>((299 * r + 587 * g + 114 * b) / 1000);
    }
  }
  cairo_surface_destroy(flat);
  return out;
}

fs::path artifact_dir() {
  const fs::path dir = fs::path(MELVOK_BINARY_DIR) / "tests" / "e2e" / "artifacts";
  fs::create_directories(dir);
  return dir;
}

}  // namespace melvok_test
