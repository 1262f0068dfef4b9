#pragma once
// A PulseAudio daemon of one test session's own: its socket in the session's folder, no device
// until the test adds one (sine-wave sources, null sinks), and clients that never start a
// server of their own. A program run with environment() on top of the session's environment
// sees this daemon's devices and no other.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace melvok_test {

// One line of `pactl list short sources` or `... sinks`.
struct PulseDevice {
  unsigned index = 0;
  std::string name;
  std::string driver;
  std::string spec;  // "s16le 1ch 48000Hz"...
  std::string state;
  bool operator==(const PulseDevice&) const = default;
};

// The lines of a `pactl list short` answer (tab-separated columns), in the daemon's order.
std::vector<PulseDevice> pulse_devices(const std::string& listing);

class SoundDesk {
 public:
  // Starts the daemon in `dir` (made when missing) with `env` (the session's environment);
  // its output goes to `log`. Throws when it does not answer within 10 s.
  SoundDesk(const std::filesystem::path& dir, std::vector<std::string> env, const std::filesystem::path& log);
  ~SoundDesk();
  SoundDesk(const SoundDesk&) = delete;
  SoundDesk& operator=(const SoundDesk&) = delete;

  // PULSE_SERVER and the rest a client of this daemon runs with.
  const std::map<std::string, std::string>& environment() const { return client_env_; }
  std::string server() const { return client_env_.at("PULSE_SERVER"); }

  // A source playing a sine wave of `hz` named `name`; a null sink named `name` (its monitor
  // is the source "<name>.monitor"). Names are letters, digits, '_', '-' and '.'; both give
  // the loaded module's index and throw when the daemon refuses.
  unsigned add_sine_source(const std::string& name, unsigned hz);
  unsigned add_null_sink(const std::string& name);

  std::vector<PulseDevice> sources();
  std::vector<PulseDevice> sinks();

  // Runs pactl against this daemon; its output, or throws with it when pactl fails.
  std::string pactl(std::vector<std::string> args);

 private:
  unsigned load(const std::string& module, const std::vector<std::string>& args);
  // Whether `pactl info` succeeds before `limit` (false at once when the daemon has ended).
  bool wait_until_answers(std::chrono::milliseconds limit);

  std::filesystem::path log_;
  std::vector<std::string> env_;
  std::map<std::string, std::string> client_env_;
  pid_t pid_ = -1;
};

}  // namespace melvok_test
