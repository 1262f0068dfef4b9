/*
 * Runs a PulseAudio daemon as a child process and drives it with the pactl command. The
 * constructor writes the daemon's script and the clients' configuration, spawns the daemon and
 * polls until it answers; the destructor ends the child. Later operations go through pactl(),
 * which runs with env_, the same environment that names this daemon's socket. Loading a module
 * reads the index out of pactl's answer, and listing devices parses its tab-separated lines.
 */
#include "e2e/sound_desk.hpp"

#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "e2e/desktop.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace melvok_test {
namespace {

// The names a test gives devices go into a module's argument line, so they stay plain words.
void check_name(const std::string& name) {
  // An empty name fails at once. A space would end the value and begin another module argument, so
  // "mic rate=8000" is refused.
  bool plain = !name.empty();
  for (const char c : name) {
    plain = plain && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                      c == '-' || c == '.');
  }
  if (!plain) throw std::invalid_argument("not a plain device name: \"" + name + "\"");
}

std::vector<std::string> with(std::vector<std::string> env, const std::map<std::string, std::string>& set) {
  std::vector<std::string> out;
  for (auto& entry : env) {
    // Entries that `set` replaces are dropped first, so no variable appears twice. An entry
    // without '=' is compared as a whole, since substr() up to npos keeps all of it.
    if (!set.contains(entry.substr(0, entry.find('=')))) out.push_back(std::move(entry));
  }
  for (const auto& [name, value] : set) out.push_back(name + "=" + value);
  return out;
}

}  // namespace

std::vector<PulseDevice> pulse_devices(const std::string& listing) {
  std::vector<PulseDevice> out;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> cells;
    std::istringstream row(line);
    for (std::string cell; std::getline(row, cell, '\t');) cells.push_back(cell);
    // The digit check comes before std::stoul, which would throw on a line that does not start
    // with a number.
    if (cells.size() < 2 || cells[0].empty() || cells[0].find_first_not_of("0123456789") != std::string::npos) continue;
    PulseDevice d;
    d.index = static_cast<unsigned>(std::stoul(cells[0]));
    d.name = cells[1];
    if (cells.size() > 2) d.driver = cells[2];
    if (cells.size() > 3) d.spec = cells[3];
    if (cells.size() > 4) d.state = cells[4];
    out.push_back(std::move(d));
  }
  return out;
}

SoundDesk::SoundDesk(const fs::path& dir, std::vector<std::string> env, const fs::path& log) : log_(log) {
  fs::create_directories(dir / "runtime");
  fs::create_directories(dir / "state");
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
  fs::permissions(dir / "runtime", fs::perms::owner_all, fs::perm_options::replace);
  const fs::path socket = dir / "native";
  {
    // Only the protocol module: the daemon has no device until the test adds one.
    std::ofstream script(dir / "server.pa");
    // The module admits clients without a cookie, so the owner-only mode of `dir` decides who can
    // reach the socket. The block closes both files, which flushes them before the daemon starts.
    script << "load-module module-native-protocol-unix socket=" << socket.string() << " auth-anonymous=1\n";
    std::ofstream client(dir / "client.conf");
    client << "autospawn = no\n";
  }
  client_env_ = {{"PULSE_SERVER", "unix:" + socket.string()},
                 {"PULSE_CLIENTCONFIG", (dir / "client.conf").string()},
                 {"PULSE_RUNTIME_PATH", (dir / "runtime").string()},
                 {"PULSE_STATE_PATH", (dir / "state").string()}};
  env_ = with(std::move(env), client_env_);
  // Staying in the foreground keeps pid_ the daemon's own process, which waitpid and end_child
  // need. The idle time of -1 keeps it alive between pactl calls, when no client is connected.
  pid_ = spawn({"pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "-n", "-F", (dir / "server.pa").string(),
                "--use-pid-file=no", "--realtime=no", "--high-priority=no", "--log-target=stderr"},
               env_, log_);
  const bool up = wait_until_answers(10s);
  if (!up) {
    // The destructor does not run for a constructor that throws, so the child is ended here. pid_
    // is already -1 if the daemon ended by itself.
    if (pid_ > 0) end_child(pid_);
    pid_ = -1;
    throw std::runtime_error("the session's PulseAudio daemon did not answer: " + file_tail(log_));
  }
}

SoundDesk::~SoundDesk() {
  if (pid_ > 0) end_child(pid_);
}

bool SoundDesk::wait_until_answers(std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    // A successful waitpid reaps the child, after which its number may be reused; clearing pid_
    // keeps later code from signalling another process.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    const auto ran = run_to_end({"pactl", "info"}, env_, nullptr, 3s);
    if (ran && WIFEXITED(*ran) && WEXITSTATUS(*ran) == 0) return true;
    // The deadline is checked after a try, so at least one is made and one begun just before the
    // limit still counts.
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(50ms);
  }
}

std::string SoundDesk::pactl(std::vector<std::string> args) {
  args.insert(args.begin(), "pactl");
  std::string output;
  const auto status = run_to_end(args, env_, &output, 10s);
  // No status means the time ran out. WEXITSTATUS has a meaning only after WIFEXITED, so a death
  // by signal is caught before it.
  if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
    std::string line;
    for (const auto& a : args) line += (line.empty() ? "" : " ") + a;
    throw std::runtime_error(line + " failed (" + (status ? status_text(*status) : "no end in 10 s") + "): " + output);
  }
  return output;
}

unsigned SoundDesk::load(const std::string& module, const std::vector<std::string>& args) {
  std::vector<std::string> line{"load-module", module};
  line.insert(line.end(), args.begin(), args.end());
  const std::string out = pactl(line);
  const auto digits = out.find_first_of("0123456789");
  if (digits == std::string::npos) throw std::runtime_error("pactl load-module " + module + " gave no index: " + out);
  // std::stoul stops at the first character that is not a digit, so "23\n" gives 23.
  return static_cast<unsigned>(std::stoul(out.substr(digits)));
}

unsigned SoundDesk::add_sine_source(const std::string& name, unsigned hz) {
  check_name(name);
  return load("module-sine-source", {"source_name=" + name, "rate=48000", "frequency=" + std::to_string(hz)});
}

unsigned SoundDesk::add_null_sink(const std::string& name) {
  check_name(name);
  return load("module-null-sink", {"sink_name=" + name, "rate=48000"});
}

std::vector<PulseDevice> SoundDesk::sources() { return pulse_devices(pactl({"list", "short", "sources"})); }

std::vector<PulseDevice> SoundDesk::sinks() { return pulse_devices(pactl({"list", "short", "sinks"})); }

}  // namespace melvok_test
