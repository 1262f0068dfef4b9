/*
 * Runs the end-to-end host as a child process and gives tests its driver, its X windows and its
 * keyboard. The constructor spawns the process and connects the driver, so a constructed Host has
 * a driver to use. Process state lives in pid_ and ended_: once ended() has collected the exit,
 * pid_ is -1 and window lookups find nothing. Keys go through xdotool, while QR codes are read
 * from driver snapshots.
 */
#include "e2e/host.hpp"

#include <sys/wait.h>

#include <stdexcept>
#include <thread>

#include "people/qr/qr.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace melvok_test {
namespace {
using Clock = std::chrono::steady_clock;
}  // namespace

Host::Host(const PrivateSession& session, const DevService& service, const std::map<std::string, std::string>& more,
           const std::vector<std::string>& args)
    : root_(session.root()), log_(session.root() / "host.log"), display_(session.display()), screen_(display_) {
  const std::string binary = std::string(MELVOK_BINARY_DIR) + "/tests/e2e/melvok_e2e_host";
  const fs::path socket = root_ / "driver.sock";
  std::vector<std::string> command{binary, "--service", service.origin(), "--ca", service.ca().string(), "--driver",
                                   socket.string()};
  command.insert(command.end(), args.begin(), args.end());
  pid_ = spawn(std::move(command), session.environment(more), log_);
  driver_ = Driver::connect(socket, 20s);
  if (!driver_) {
    const std::string tail = file_tail(log_);
    // A constructor that throws gets no destructor call, so the child must be ended here.
    end_child(pid_);
    pid_ = -1;
    throw std::runtime_error("the host's driver socket did not open within 20 s; its log:\n" + tail);
  }
}

Host::~Host() {
  // Hangs up the driver connection before the process is ended.
  driver_.reset();
  if (pid_ > 0) end_child(pid_);
}

std::optional<int> Host::ended() {
  // A child can be waited for only once, so its status is kept for later calls.
  if (ended_) return ended_;
  int status = 0;
  if (pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == pid_) {
    ended_ = status;
    // The system may give a collected pid to another process; -1 keeps the destructor and the
    // window lookups off it.
    pid_ = -1;
  }
  return ended_;
}

std::optional<unsigned long> Host::window(std::chrono::milliseconds limit) {
  if (!screen_.open()) return std::nullopt;
  for (const auto until = Clock::now() + limit;;) {
    if (pid_ > 0) {
      if (auto w = screen_.window_of(pid_)) return w;
    }
    if (Clock::now() >= until) return std::nullopt;
    std::this_thread::sleep_for(100ms);
  }
}

std::vector<XWindowBox> Host::windows() {
  if (!screen_.open() || pid_ <= 0) return {};
  return screen_.windows_of(pid_);
}

// `why` must not be null, as each failure writes to it.
bool Host::keys(const std::vector<std::string>& keys, std::string* why) {
  auto w = window(10s);
  if (!w) {
    *why = "the host has no window on the display";
    return false;
  }
  std::string output;
  const std::string id = std::to_string(*w);
  // --sync waits until the focus has really changed, so the keys that follow do not go to another
  // window.
  auto focused = run_to_end({"xdotool", "windowfocus", "--sync", id}, environment_with({{"DISPLAY", display_}}), &output, 10s);
  if (!focused || *focused != 0) {
    *why = "xdotool windowfocus: " + (focused ? status_text(*focused) : std::string("timed out")) + " " + output;
    return false;
  }
  // --clearmodifiers lifts modifier keys already held, which would otherwise alter the typed ones.
  std::vector<std::string> args{"xdotool", "key", "--clearmodifiers"};
  args.insert(args.end(), keys.begin(), keys.end());
  auto typed = run_to_end(args, environment_with({{"DISPLAY", display_}}), &output, 10s);
  if (!typed || *typed != 0) {
    *why = "xdotool key: " + (typed ? status_text(*typed) : std::string("timed out")) + " " + output;
    return false;
  }
  return true;
}

std::optional<std::string> Host::qr_text(std::chrono::milliseconds limit, const fs::path& kept) {
  const fs::path png = root_ / "qr-shot.png";
  for (const auto until = Clock::now() + limit;;) {
    // Each snapshot overwrites the same file; one that fails, or holds no readable code, just
    // leads to another try.
    if (driver_->shot(png).ok) {
      if (auto grey = png_grey(png)) {
        if (auto text = melvok_desktop::people::qr_read_luma(grey->width, grey->height, grey->luma)) return text;
      }
    }
    // A host that has ended cannot show a code any more, so the rest of the limit is not waited
    // out.
    if (Clock::now() >= until || ended()) break;
    std::this_thread::sleep_for(200ms);
  }
  std::error_code ec;
  // With an error code the copy does not throw, so a missing snapshot still ends in a plain
  // "none".
  fs::copy_file(png, kept, fs::copy_options::overwrite_existing, ec);
  return std::nullopt;
}

}  // namespace melvok_test
