// The start screen of a computer that is not linked, seen from outside: the real program
// runs as its own process on the test desktop's X display, against a development service
// of its own, with a fresh data folder and a key store nobody else writes to. The test
// finds the program's window on the display, reads the QR code off its pixels with zbar,
// and checks the code's text is a link text whose request the service holds.
#include <fcntl.h>
#include <gio/gio.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "link/link_text.hpp"
#include "melvok-crypto/lib/link.hpp"
#include "people/qr/qr.hpp"
#include "service/devservice_process.hpp"
#include "service/http_client.hpp"
#include "support/temp_dir.hpp"
#include "e2e/x_screen.hpp"

extern char** environ;

namespace fs = std::filesystem;
namespace md = melvok_desktop;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

// The environment of this process with some names replaced and some removed.
std::vector<std::string> environment_with(const std::map<std::string, std::string>& set,
                                          const std::vector<std::string>& drop = {}) {
  std::vector<std::string> out;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    if (set.contains(name) || std::find(drop.begin(), drop.end(), name) != drop.end()) continue;
    out.push_back(entry);
  }
  for (const auto& [name, value] : set) out.push_back(name + "=" + value);
  return out;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// Starts `args` with `env`; stdin from `in_fd` (or /dev/null), stdout to `out_fd` (or the
// log), stderr to the log.
pid_t spawn(std::vector<std::string> args, std::vector<std::string> env, const fs::path& log, int in_fd = -1,
            int out_fd = -1) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (in_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, in_fd, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (out_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  } else {
    posix_spawn_file_actions_adddup2(&actions, 2, 1);
  }
  auto argv = pointers(args);
  auto envp = pointers(env);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + args[0]);
  return pid;
}

// Ends a child: TERM, up to five seconds, then KILL. Gives the wait status.
int end_child(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, WNOHANG) == pid) return status;
  ::kill(pid, SIGTERM);
  for (int i = 0; i < 500; ++i) {
    if (::waitpid(pid, &status, WNOHANG) == pid) return status;
    std::this_thread::sleep_for(10ms);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return status;
}

std::string file_tail(const fs::path& path, std::size_t most = 4000) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  const std::string all = text.str();
  return all.size() > most ? "…" + all.substr(all.size() - most) : all;
}

// A desktop session of the program's own: private home and XDG folders, a private D-Bus
// session bus and an unlocked gnome-keyring on it. Its key store starts empty, and no other
// test of the run can write to it.
class PrivateSession {
 public:
  PrivateSession() {
    for (const char* d : {"home", "data", "config", "cache", "state", "run"}) fs::create_directories(root_.path() / d);
    fs::permissions(root_.path() / "run", fs::perms::owner_all, fs::perm_options::replace);
    start_bus();
    start_keyring();
  }
  ~PrivateSession() {
    // The keyring daemon ends with its bus.
    if (bus_pid_ > 0) end_child(bus_pid_);
  }
  PrivateSession(const PrivateSession&) = delete;
  PrivateSession& operator=(const PrivateSession&) = delete;

  const fs::path& root() const { return root_.path(); }
  fs::path data_home() const { return root_.path() / "data"; }
  fs::path log() const { return root_.path() / "session.log"; }

  // The environment a program of this session runs with (the display stays the test's).
  std::vector<std::string> environment() const {
    return environment_with({{"HOME", (root_.path() / "home").string()},
                             {"XDG_DATA_HOME", data_home().string()},
                             {"XDG_CONFIG_HOME", (root_.path() / "config").string()},
                             {"XDG_CACHE_HOME", (root_.path() / "cache").string()},
                             {"XDG_STATE_HOME", (root_.path() / "state").string()},
                             {"XDG_RUNTIME_DIR", (root_.path() / "run").string()},
                             {"DBUS_SESSION_BUS_ADDRESS", bus_address_}},
                            {"GNOME_KEYRING_CONTROL", "WAYLAND_DISPLAY", "SSH_AUTH_SOCK"});
  }

 private:
  void start_bus() {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    bus_pid_ = spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"}, environment_with({}),
                     log(), -1, out[1]);
    ::close(out[1]);
    std::string line;
    const auto until = Clock::now() + 10s;
    while (line.find('\n') == std::string::npos && Clock::now() < until) {
      pollfd p{out[0], POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[512];
      const ssize_t n = ::read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    if (line.find('\n') == std::string::npos) {
      throw std::runtime_error("the private session bus did not start: " + file_tail(log()));
    }
    bus_address_ = line.substr(0, line.find('\n'));
  }

  void start_keyring() {
    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    // A throwaway password for a keyring that lives as long as the test.
    const std::string password = "melvok-e2e-" + std::to_string(::getpid());
    std::vector<std::string> env = environment();
    const pid_t starter = spawn({"gnome-keyring-daemon", "--unlock", "--components=secrets", "--daemonize"}, env,
                                log(), in[0]);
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

  melvok_test::TempDir root_;
  pid_t bus_pid_ = -1;
  std::string bus_address_;
};

// Writes a grey picture as a PGM file, for looking at after a failure.
void grey_save(const melvok_test::Grey& picture, const fs::path& path) {
  std::ofstream out(path, std::ios::binary);
  out << "P5\n" << picture.width << " " << picture.height << "\n255\n";
  out.write(reinterpret_cast<const char*>(picture.luma.data()), static_cast<std::streamsize>(picture.luma.size()));
}

// The program, started as its own process in `session`, its client pointed at `service`.
class Program {
 public:
  Program(const PrivateSession& session, const melvok_test::DevService& service) : log_(session.root() / "program.log") {
    const std::string binary = std::string(MELVOK_BINARY_DIR) + "/tests/e2e/melvok_e2e_program";
    pid_ = spawn({binary, "--service", service.origin(), "--ca", service.ca().string()}, session.environment(), log_);
  }
  ~Program() {
    if (pid_ > 0) end_child(pid_);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  pid_t pid() const { return pid_; }
  // The wait status once the program has ended, or none while it runs.
  std::optional<int> ended() {
    if (ended_) return ended_;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      ended_ = status;
      pid_ = -1;
    }
    return ended_;
  }
  std::string log_tail() const { return file_tail(log_); }

 private:
  fs::path log_;
  pid_t pid_ = -1;
  std::optional<int> ended_;
};

std::string status_text(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "wait status " + std::to_string(status);
}

// One request to the service's REST interface as an account device.
nlohmann::json get_as(const melvok_test::DevService& service, const std::string& token, const std::string& path,
                      long* status) {
  md::service::HttpRequest request;
  request.method = "GET";
  request.url = service.origin() + path;
  request.time_limit = std::chrono::seconds(20);
  request.headers.push_back({"authorization", "Bearer " + token});
  auto answer = md::service::api_agent()->send(request);
  if (!answer) throw std::runtime_error("GET " + path + ": " + answer.error());
  *status = answer->status;
  return nlohmann::json::parse(answer->body, nullptr, false);
}

}  // namespace

TEST(StartScreen, ShowsAReadableLinkCodeOfARequestTheServiceHolds) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "end-to-end tests run under scripts/desktop-env (no DISPLAY)";
  melvok_test::XScreen screen;
  ASSERT_TRUE(screen.open()) << "cannot open the X display " << std::getenv("DISPLAY");

  melvok_test::DevService service;
  service.use();  // this process's own calls to the service trust its CA
  PrivateSession session;
  Program program(session, service);

  // Poll: find the program's window, take its pixels, read a code; at most 30 s once the
  // program is started (the first page load includes starting WebKit's processes).
  std::optional<std::string> text;
  std::optional<melvok_test::Grey> last;
  bool window_seen = false;
  const auto until = Clock::now() + 30s;
  while (!text && Clock::now() < until) {
    if (auto status = program.ended()) {
      FAIL() << "the program ended before showing a code (" << status_text(*status) << "); its log:\n"
             << program.log_tail();
    }
    if (auto window = screen.window_of(program.pid())) {
      window_seen = true;
      if (auto picture = screen.capture(*window)) {
        text = md::people::qr_read_luma(picture->width, picture->height, picture->luma);
        last = std::move(picture);
      }
    }
    if (!text) std::this_thread::sleep_for(250ms);
  }
  if (!text) {
    std::string kept;
    if (last) {
      const fs::path path = fs::current_path() / "start_screen_last_capture.pgm";
      grey_save(*last, path);
      kept = "; the last capture is " + path.string();
    }
    FAIL() << (window_seen ? "the program's window showed no readable QR code within 30 s"
                           : "no window of the program (by _NET_WM_PID) appeared on the display within 30 s")
           << kept << "; the program's log:\n"
           << program.log_tail();
  }

  // The code holds a link text the linking code accepts.
  ASSERT_TRUE(text->starts_with(md::link::kLinkUriPrefix)) << *text;
  auto uri = md::link::link_uri_read(*text);
  ASSERT_TRUE(uri) << "the code's text is not a link text: " << *text;

  // The service holds that request, made by this program: an account device that scans it
  // sees a link request from a Linux computer whose public key the code's commitment binds.
  const auto account = service.account();
  long status = 0;
  const auto view = get_as(service, account["accessToken"].get<std::string>(), "/api/v1/link/requests/" + uri->id, &status);
  ASSERT_EQ(status, 200) << "the service does not know the request " << uri->id << ": " << view.dump();
  EXPECT_EQ(view.value("id", ""), uri->id);
  EXPECT_EQ(view.value("purpose", ""), "link");
  EXPECT_EQ(view.value("platform", ""), "linux");
  auto public_key = md::link::base64_read(view.value("publicKey", ""));
  ASSERT_TRUE(public_key) << "the request's public key is not Base64: " << view.dump();
  auto digest = melvok_crypto::link_hash(*public_key);
  ASSERT_TRUE(digest);
  EXPECT_TRUE(*digest == uri->commitment) << "the code's commitment does not bind the request's public key";

  EXPECT_FALSE(program.ended()) << "the program ended while showing the code:\n" << program.log_tail();
}
