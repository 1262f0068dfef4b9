#pragma once
// What every end-to-end test of the program needs around it: child processes started with a
// chosen environment, a desktop session of the program's own (private home, XDG folders,
// session bus and unlocked keyring), and pictures kept for looking at after a failure.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "e2e/x_screen.hpp"
#include "support/temp_dir.hpp"

namespace melvok_test {

// The environment of this process with some names replaced and some removed.
std::vector<std::string> environment_with(const std::map<std::string, std::string>& set,
                                          const std::vector<std::string>& drop = {});

// Starts `args` with `env`; stdin from `in_fd` (or /dev/null), stdout to `out_fd` (or the
// log), stderr to the log. Throws when the program cannot be started.
pid_t spawn(std::vector<std::string> args, std::vector<std::string> env, const std::filesystem::path& log,
            int in_fd = -1, int out_fd = -1);

// Ends a child: TERM, up to five seconds, then KILL. Gives the wait status.
int end_child(pid_t pid);

// Runs `args` to its end with `env`, its output and errors into `output`; gives the wait
// status, or none when it ran longer than `limit` (it is killed then).
std::optional<int> run_to_end(std::vector<std::string> args, std::vector<std::string> env, std::string* output,
                              std::chrono::milliseconds limit);

// "exit status 3", "signal 11"...
std::string status_text(int status);

// The last `most` bytes of a file (all of a shorter one).
std::string file_tail(const std::filesystem::path& path, std::size_t most = 4000);

class SoundDesk;

// What a session has beyond its folders, bus and keyring, each only when a test asks.
struct SessionParts {
  // A StatusNotifierWatcher on the session bus (the service of ayatana-indicator-application),
  // so that tray items can register; without it they find no watcher.
  bool tray = false;
  // A PulseAudio daemon of the session's own with no device until the test adds some
  // (sound()); without it programs use the test desktop's.
  bool sound = false;
  // An X display of the session's own (an Xvfb) instead of the test's, so that keys sent and
  // keys grabbed there reach this session's programs alone.
  bool display = false;
  // A notification service on the session bus: dunst, drawing on the session's display and
  // keeping every notice until it is closed; `dunstctl`, run with environment(), reads and
  // drives it.
  bool notices = false;
};

// A desktop session of the program's own: private home and XDG folders, a private D-Bus
// session bus and an unlocked gnome-keyring on it. Its key store starts empty, and no other
// test of the run can write to it.
class PrivateSession {
 public:
  explicit PrivateSession(SessionParts parts = {});
  ~PrivateSession();
  PrivateSession(const PrivateSession&) = delete;
  PrivateSession& operator=(const PrivateSession&) = delete;

  const std::filesystem::path& root() const { return root_.path(); }
  std::filesystem::path data_home() const { return root_.path() / "data"; }
  std::filesystem::path log() const { return root_.path() / "session.log"; }

  // The environment a program of this session runs with (the display stays the test's),
  // with `more` set on top.
  std::vector<std::string> environment(const std::map<std::string, std::string>& more = {}) const;

  const std::string& bus_address() const { return bus_address_; }
  // The X display the session's programs use: its own (":N"), else the test's DISPLAY ("" when
  // there is none).
  std::string display() const;
  // The session's own sound daemon; null when it has none.
  SoundDesk* sound() const { return sound_.get(); }

  // Starts the StatusNotifierWatcher now, for a session made without one (a desktop whose
  // panel comes late); waits until it owns its name (throws when it does not within 10 s).
  void start_watcher();

 private:
  void start_bus();
  void start_keyring();
  void start_display();
  void start_notices();
  void stop();

  TempDir root_;
  pid_t bus_pid_ = -1;
  std::string bus_address_;
  pid_t display_pid_ = -1;
  std::string display_;
  pid_t watcher_pid_ = -1;
  pid_t notices_pid_ = -1;
  std::unique_ptr<SoundDesk> sound_;
};

// Sends `keys` (xdotool's names, such as "ctrl+shift+m") to whatever window or grab holds the
// keyboard on the X display `display` (":N"), with xdotool; false with `why` set when it failed.
bool send_keys(const std::string& display, const std::vector<std::string>& keys, std::string* why);

// Writes a grey picture as a PGM file.
void grey_save(const Grey& picture, const std::filesystem::path& path);

// A PNG file as a grey picture; none when it cannot be read.
std::optional<Grey> png_grey(const std::filesystem::path& path);

// Where a test keeps what it leaves for people to look at: the folder CTest runs it in (the
// build's test folder), made when missing.
std::filesystem::path artifact_dir();

}  // namespace melvok_test
