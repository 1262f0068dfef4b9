// calls_bench: a call between two program processes over the development service's room
// relay on loopback, with the real room client (Opus, frame encryption, the relay's
// forwarding, the jitter buffer and the mix; VP8 both ways in the camera run).
//
// Two accounts and their chat of two are made at the service, and each account's device
// asks the service for its room pass to the chat's call (POST …/call/token). Each end of the
// call is a calls_bench_peer process of its own, with its own null sound backend: A's
// microphone clicks once a second, B's speaker stamps each click's arrival and B plays what
// it hears back into its microphone, so A hears its clicks again. The instants are on the
// steady clock, which the processes share.
//
// Two runs of 30 s each (after 2 s of settling): audio only, then with 640×360 cameras at
// 15 fps both ways, each end showing the other's camera as the call does (pictures pumped).
// Printed per run: mouth-to-ear from A to B, median and p95 (goal: median at most 150 ms);
// the echoed round trip A to B to A (B's echo adds up to three 20 ms periods of its own);
// the clicks lost; and CPU of each end and of the development service (which runs the
// relay) in per cent of one core, from /proc/<pid>/stat (goal: at most 5 % per end, audio
// only).
//
// Run from the build tree: it starts `devservice/melvok-devservice` of that tree and the
// peers beside this program.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "service/devservice_process.hpp"
#include "service/http_client.hpp"

extern char** environ;

using json = nlohmann::json;
using steady = std::chrono::steady_clock;

namespace {

constexpr int kSettleSeconds = 2;
constexpr int kRunSeconds = 30;
// The media key's text both ends set (44 characters, as the program's keys are).
constexpr const char* kMediaKey = "Y2FsbHMgYmVuY2ggbWVkaWEga2V5IGZvciB0d28gZW5k";

// The value at fraction `q` of the sorted values.
double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto at = static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(at, v.size() - 1)];
}

// User and system CPU of a process in seconds, from /proc/<pid>/stat (fields 14 and 15).
double cpu_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) throw std::runtime_error("no stat of process " + std::to_string(pid));
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  double utime = 0, stime = 0;
  // After the name: state is field 3; utime and stime are fields 14 and 15.
  for (int n = 3; n <= 15 && rest >> field; ++n) {
    if (n == 14) utime = std::stod(field);
    if (n == 15) stime = std::stod(field);
  }
  return (utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The development service this process started: its child running melvok-devservice.
pid_t service_pid() {
  const pid_t me = ::getpid();
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    std::ifstream in(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent != me) continue;
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink(entry.path() / "exe", ec);
    if (!ec && exe.filename() == "melvok-devservice") return static_cast<pid_t>(std::stoi(name));
  }
  throw std::runtime_error("the development service's process is not found");
}

// One peer process with pipes to its standard input and output.
class Peer {
 public:
  Peer(const std::string& role, bool camera, const json& pass) {
    const std::string binary = (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "calls_bench_peer").string();
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<std::string> args = {binary, role, camera ? "camera" : "audio"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    to_ = ::fdopen(in[1], "w");
    from_ = ::fdopen(out[0], "r");
    if (rc != 0) throw std::runtime_error("cannot start " + binary);
    say(pass.dump());
  }
  ~Peer() {
    if (to_) std::fclose(to_);
    if (from_) std::fclose(from_);
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  pid_t pid() const { return pid_; }
  void say(const std::string& line) {
    std::fprintf(to_, "%s\n", line.c_str());
    std::fflush(to_);
  }
  // The next line the peer prints; throws when it ended.
  std::string line() {
    std::string text;
    for (int c; (c = std::fgetc(from_)) != EOF;) {
      if (c == '\n') return text;
      text.push_back(static_cast<char>(c));
    }
    throw std::runtime_error("a peer ended early (its error is above)");
  }
  // Waits for the peer to leave on its own.
  void finish() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
};

struct Figures {
  std::vector<double> mouth_to_ear;  // ms
  std::vector<double> round_trip;    // ms
  std::size_t sent = 0;
  double cpu_a = 0, cpu_b = 0, cpu_relay = 0;  // per cent of one core
  std::uint64_t pictures_a = 0, pictures_b = 0;
};

// Clicks made a second or more before the end of the run (a later one may still be on its
// way when the ends stop listening).
std::vector<std::int64_t> counted(const json& sent, std::int64_t end) {
  std::vector<std::int64_t> out;
  for (const auto& s : sent) {
    if (s.get<std::int64_t>() <= end - 1'000'000'000) out.push_back(s.get<std::int64_t>());
  }
  return out;
}

// For each click made, the first arrival within the next second: the delays in ms.
std::vector<double> delays(const std::vector<std::int64_t>& sent, const json& heard) {
  std::vector<double> out;
  for (const std::int64_t at : sent) {
    for (const auto& h : heard) {
      const std::int64_t when = h.get<std::int64_t>();
      if (when >= at && when < at + 1'000'000'000) {
        out.push_back(static_cast<double>(when - at) / 1e6);
        break;
      }
    }
  }
  return out;
}

Figures run(const json& pass_a, const json& pass_b, const std::string& ca, bool camera, pid_t relay) {
  const auto config = [&](const json& pass) {
    return json{{"url", pass.at("url")}, {"token", pass.at("token")}, {"key", kMediaKey}, {"ca", ca}};
  };
  Peer a("talker", camera, config(pass_a));
  Peer b("echo", camera, config(pass_b));
  if (a.line() != "ready" || b.line() != "ready") throw std::runtime_error("a peer did not get ready");
  std::this_thread::sleep_for(std::chrono::seconds(kSettleSeconds));

  const double a0 = cpu_of(a.pid()), b0 = cpu_of(b.pid()), r0 = cpu_of(relay);
  const auto t0 = steady::now();
  a.say("start");
  b.say("start");
  std::this_thread::sleep_for(std::chrono::seconds(kRunSeconds));
  a.say("stop");
  b.say("stop");
  const double wall = std::chrono::duration<double>(steady::now() - t0).count();
  Figures f;
  f.cpu_a = (cpu_of(a.pid()) - a0) / wall * 100;
  f.cpu_b = (cpu_of(b.pid()) - b0) / wall * 100;
  f.cpu_relay = (cpu_of(relay) - r0) / wall * 100;
  const json at_a = json::parse(a.line());
  const json at_b = json::parse(b.line());
  a.finish();
  b.finish();
  const auto sent = counted(at_a["sent"], std::min(at_a["to"].get<std::int64_t>(), at_b["to"].get<std::int64_t>()));
  f.sent = sent.size();
  f.mouth_to_ear = delays(sent, at_b["heard"]);
  f.round_trip = delays(sent, at_a["heard"]);
  f.pictures_a = at_a["pictures"].get<std::uint64_t>();
  f.pictures_b = at_b["pictures"].get<std::uint64_t>();
  return f;
}

void print(const char* title, const Figures& f, bool camera) {
  std::printf("%s, %d s:\n", title, kRunSeconds);
  std::printf("  mouth to ear A->B  p50 %6.1f ms  p95 %6.1f ms (goal: p50 <= 150); %zu of %zu clicks heard\n",
              quantile(f.mouth_to_ear, 0.5), quantile(f.mouth_to_ear, 0.95), f.mouth_to_ear.size(), f.sent);
  std::printf("  echoed round trip  p50 %6.1f ms  p95 %6.1f ms; %zu of %zu clicks back\n", quantile(f.round_trip, 0.5),
              quantile(f.round_trip, 0.95), f.round_trip.size(), f.sent);
  std::printf("  CPU  A %5.1f %%  B %5.1f %%  service with the relay %5.1f %% of one core%s\n", f.cpu_a, f.cpu_b,
              f.cpu_relay, camera ? "" : " (goal: <= 5 % per end)");
  if (camera)
    std::printf("  camera pictures shown  at A %llu  at B %llu (at most %d each)\n",
                static_cast<unsigned long long>(f.pictures_a), static_cast<unsigned long long>(f.pictures_b),
                15 * kRunSeconds);
}

}  // namespace

int main() {
#ifndef __OPTIMIZE__
  std::printf("note: built without optimisation; the figures of an optimised build are the ones that count\n");
#endif
  try {
    melvok_test::DevService service;
    service.use();
    const pid_t relay = service_pid();
    const auto account = [&](const char* name) {
      return service.control("POST", "/_test/accounts", {{"displayName", name}, {"device", {{"name", name}}}});
    };
    const json ada = account("Ada");
    const json ben = account("Ben");
    const std::string chat =
        service.control("POST", "/_test/conversations", {{"kind", "direct"}, {"memberIds", {ada["userId"], ben["userId"]}}})["id"];
    const auto pass = [&](const json& device) {
      melvok_desktop::service::HttpRequest request;
      request.method = "POST";
      request.url = service.origin() + "/api/v1/conversations/" + chat + "/call/token?purpose=call";
      request.headers.push_back({"authorization", "Bearer " + device["accessToken"].get<std::string>()});
      request.time_limit = std::chrono::seconds(20);
      auto answer = melvok_desktop::service::api_agent()->send(request);
      if (!answer) throw std::runtime_error("room pass: " + answer.error());
      if (answer->status != 200) throw std::runtime_error("room pass: status " + std::to_string(answer->status));
      return json::parse(answer->body);
    };
    const json pass_a = pass(ada);
    const json pass_b = pass(ben);

    const Figures audio = run(pass_a, pass_b, service.ca().string(), false, relay);
    print("Audio only", audio, false);
    std::fflush(stdout);
    const Figures video = run(pass_a, pass_b, service.ca().string(), true, relay);
    print("Audio and 640x360 cameras both ways", video, true);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "calls_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
