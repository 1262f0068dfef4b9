// page_start_bench [RUNS]: program start to the linking code drawn in WebKitGTK, through the
// end-to-end host (tests/e2e/host_main.cpp), against a development service on loopback.
//
// Each run is a cold start of a computer that is not linked: a fresh private session (home,
// XDG folders, session bus, empty keyring) and a new host process. The clock starts right
// before the process is started and stops when a poll of the page (every 2 ms over the
// driver socket) finds a canvas of at least 21 × 21 pixels with dark modules on it and a
// frame has been produced after it (one requestAnimationFrame). The figure is therefore an
// upper bound by one poll and one answer. Goal: at most 300 ms (median of RUNS, default 7).
// Each run also prints where the time went: the web view answering its first script, the
// page's navigation start and its DOMContentLoaded, against the same process start.
// Needs a display: run it under scripts/desktop-env.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <algorithm>

#include "e2e/desktop.hpp"
#include "e2e/driver.hpp"
#include "service/devservice_process.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kCodeDrawn = R"JS(
const canvas = Array.from(document.querySelectorAll('canvas')).find((c) => c.width >= 21 && c.height >= 21);
if (!canvas) return false;
const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
let dark = false;
for (let i = 0; i < data.length && !dark; i += 4) dark = data[i] < 64 && data[i + 3] > 192;
if (!dark) return false;
await new Promise((resolve) => requestAnimationFrame(() => resolve()));
const nav = performance.getEntriesByType('navigation')[0];
return { origin: performance.timeOrigin, loaded: nav ? nav.domContentLoadedEventEnd : 0 };
)JS";

// The phases of one start, in milliseconds from the process start.
struct Phases {
  double view = 0;      // the main window's web view answers a script
  double navigated = 0; // the page's navigation started (its time origin)
  double loaded = 0;    // DOMContentLoaded handled
  double drawn = 0;     // the code drawn and a frame produced after it
};

// One cold start; its phases, or none (with the reason printed).
std::optional<Phases> one_run(const melvok_test::DevService& service) {
  melvok_test::PrivateSession session;
  const fs::path socket = session.root() / "driver.sock";
  const fs::path log = session.root() / "host.log";
  const std::string binary = std::string(MELVOK_BINARY_DIR) + "/tests/e2e/melvok_e2e_host";
  const auto start = Clock::now();
  const double start_wall =
      std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
  const pid_t pid = melvok_test::spawn(
      {binary, "--service", service.origin(), "--ca", service.ca().string(), "--driver", socket.string()},
      session.environment(), log);
  std::optional<Phases> out;
  Phases phases;
  bool view = false;
  auto since = [&start] { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); };
  auto driver = melvok_test::Driver::connect(socket, 20s);
  if (!driver) {
    std::fprintf(stderr, "the host's driver socket did not open:\n%s\n", melvok_test::file_tail(log).c_str());
  } else {
    for (const auto until = start + 30s; Clock::now() < until;) {
      auto a = driver->eval(kCodeDrawn);
      if (a.ok && !view) {
        view = true;
        phases.view = since();
      }
      if (a.ok && a.value.is_object()) {
        phases.drawn = since();
        // The page's clock is the machine's wall clock, as start_wall is.
        phases.navigated = a.value.value("origin", 0.0) - start_wall;
        phases.loaded = phases.navigated + a.value.value("loaded", 0.0);
        out = phases;
        break;
      }
      std::this_thread::sleep_for(2ms);
    }
    if (!out) std::fprintf(stderr, "no code was drawn within 30 s:\n%s\n", melvok_test::file_tail(log).c_str());
  }
  driver.reset();
  melvok_test::end_child(pid);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("DISPLAY") == nullptr) {
    std::fprintf(stderr, "page_start_bench needs a display: run it under scripts/desktop-env\n");
    return 2;
  }
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  melvok_test::DevService service;
  std::vector<Phases> all;
  for (int i = 0; i < runs; ++i) {
    auto p = one_run(service);
    if (!p) return 1;
    std::printf("run %d: web view %.1f ms, navigation %.1f ms, page loaded %.1f ms, code drawn %.1f ms\n", i + 1, p->view,
                p->navigated, p->loaded, p->drawn);
    all.push_back(*p);
  }
  auto median = [&all](double Phases::*field) {
    std::vector<double> v;
    for (const auto& p : all) v.push_back(p.*field);
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  std::vector<double> drawn;
  for (const auto& p : all) drawn.push_back(p.drawn);
  std::sort(drawn.begin(), drawn.end());
  std::printf("medians: web view %.1f ms, navigation %.1f ms, page loaded %.1f ms\n", median(&Phases::view),
              median(&Phases::navigated), median(&Phases::loaded));
  std::printf("program start to linking code drawn in WebKitGTK: median %.1f ms, min %.1f ms, max %.1f ms over %d runs "
              "(goal <= 300 ms)\n",
              median(&Phases::drawn), drawn.front(), drawn.back(), runs);
  return 0;
}
