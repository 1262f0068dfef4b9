#pragma once
// The end-to-end host as a test starts it: its own process in a private session, its client
// pointed at the test's development service, its driver socket in the session's folder; and
// keys sent to its window through the X server.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "e2e/desktop.hpp"
#include "e2e/driver.hpp"
#include "service/devservice_process.hpp"

namespace melvok_test {

class Host {
 public:
  // Starts the host, with `more` set in its environment and `args` after its own on its
  // command line, and connects to its driver (throws when either fails within 20 s).
  Host(const PrivateSession& session, const DevService& service, const std::map<std::string, std::string>& more = {},
       const std::vector<std::string>& args = {});
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  pid_t pid() const { return pid_; }
  Driver& driver() { return *driver_; }
  // The wait status once the host has ended, or none while it runs.
  std::optional<int> ended();
  std::string log_tail() const { return file_tail(log_); }

  // The host's top-level window on its session's display, waiting up to `limit` for it to be
  // mapped.
  std::optional<unsigned long> window(std::chrono::milliseconds limit);
  // The host's viewable top-level windows on its session's display, as they are now.
  std::vector<XWindowBox> windows();
  // Gives the window the keyboard focus and types `keys` (xdotool's key names, such as
  // "Return" or "ctrl+k"); false with `why` set when xdotool failed.
  bool keys(const std::vector<std::string>& keys, std::string* why);

  // Snapshots of the web view until one holds a readable QR code, up to `limit`; the text,
  // or none (the last snapshot is then kept as `kept`).
  std::optional<std::string> qr_text(std::chrono::milliseconds limit, const std::filesystem::path& kept);

 private:
  std::filesystem::path root_;
  std::filesystem::path log_;
  // The X display of the host's session: keys and window reads go there.
  std::string display_;
  pid_t pid_ = -1;
  std::optional<int> ended_;
  std::optional<Driver> driver_;
  XScreen screen_;
};

}  // namespace melvok_test
