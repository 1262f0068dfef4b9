// page_call_bench [SECONDS]: a call between two end-to-end hosts (tests/e2e/host_main.cpp) over
// a development service with its simulated phones and room relay on loopback, measured in
// WebKitGTK in the call windows' pages. Needs a display: run it under scripts/desktop-env
// (bench/page/call/run.sh does). Each measure lasts SECONDS (default 8).
//
// Host A (Sam) calls host B (Ada), B answers. Prints:
// - raw camera frames from A's call window: RGBA bodies of 640×360, 480×270 and 320×180 sent
//   by `call_frame` on the camera's 66 ms beat, each once the last was answered: frames per
//   second, answer times, and the pictures per second B's calls record took of them (goal
//   >= 15 a second; the largest size that keeps it is the camera's size);
// - the same path through WebKit's mock camera, a video element, a canvas and its pixels at
//   sides 640, 480 and 320: frames per second, the median and worst time of drawing and
//   reading the pixels and of the answer, how late the beat's timers fired;
// - the call window's own camera end to end (WebKit's mock camera -> canvas -> `call_frame`
//   -> the room -> B's picture -> B's tile): frames per second sent, the side it keeps, and the
//   pictures per second B's tile loaded (goal >= 15);
// - 16 tiles in B's call window loading A's camera picture, each 66 ms after its last load:
//   loads per second per tile (goal >= 15 each) and the CPU of each web process of B and of
//   B's own process (one core = 100%); then the same with all but two tiles (the speaker's
//   and the pinned one) waiting 200 ms;
// - the settings sheet opened in A's main window (goal <= 50 ms) and the chat's background
//   redrawn as the pane's size changes (goal <= 16 ms).
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/desktop.hpp"
#include "e2e/host.hpp"
#include "e2e/linked.hpp"
#include "service/devservice_process.hpp"

using namespace std::chrono_literals;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

std::string file_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

[[noreturn]] void fail(const std::string& what, melvok_test::Host* host = nullptr) {
  std::fprintf(stderr, "%s\n", what.c_str());
  if (host != nullptr) std::fprintf(stderr, "the host's log:\n%s\n", host->log_tail().c_str());
  std::exit(1);
}

// `body`'s value in the window `label`, or exits with the page's error.
json page(melvok_test::Host& host, const std::string& label, const std::string& body, const char* what) {
  auto a = host.driver().eval_in(label, body);
  if (!a.ok) fail(std::string(what) + " failed: " + a.error, &host);
  return a.value;
}

json until(melvok_test::Host& host, const std::string& label, const std::string& body, std::chrono::seconds limit,
           const char* what) {
  auto a = host.driver().eval_in_until(label, body, limit, 200ms);
  if (!a.ok || a.value.is_null() || a.value == false) fail(std::string(what) + ": " + a.error + " " + a.value.dump(), &host);
  return a.value;
}

// The fields of /proc/PID/stat after the command's name (the state is the first); empty when
// the process is gone.
std::vector<std::string> stat_fields(pid_t pid) {
  const std::string text = file_text("/proc/" + std::to_string(pid) + "/stat");
  const auto close = text.rfind(')');
  if (close == std::string::npos) return {};
  std::istringstream in(text.substr(close + 1));
  std::vector<std::string> out;
  for (std::string f; in >> f;) out.push_back(f);
  return out;
}

std::string process_name(pid_t pid) {
  std::string name = file_text("/proc/" + std::to_string(pid) + "/comm");
  while (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

// Processor time a process has used, in seconds (user and system).
double cpu_seconds(pid_t pid) {
  const auto f = stat_fields(pid);
  if (f.size() < 13) return 0;
  return (std::stod(f[11]) + std::stod(f[12])) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The web processes among the descendants of `root`.
std::vector<pid_t> web_processes(pid_t root) {
  std::map<pid_t, pid_t> parent;
  if (DIR* dir = ::opendir("/proc")) {
    while (dirent* e = ::readdir(dir)) {
      const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
      if (pid <= 0) continue;
      const auto f = stat_fields(pid);
      if (f.size() > 1) parent[pid] = static_cast<pid_t>(std::atoi(f[1].c_str()));
    }
    ::closedir(dir);
  }
  std::vector<pid_t> out;
  for (const auto& [pid, up] : parent) {
    if (!process_name(pid).starts_with("WebKitWebProces")) continue;
    for (pid_t p = up; p > 1; p = parent.contains(p) ? parent[p] : 0) {
      if (p == root) {
        out.push_back(pid);
        break;
      }
    }
  }
  return out;
}

// Runs `job` and gives the share of one core each of `pids` used meanwhile (in %).
std::map<pid_t, double> cpu_during(const std::vector<pid_t>& pids, const std::function<void()>& job) {
  std::map<pid_t, double> before;
  for (pid_t p : pids) before[p] = cpu_seconds(p);
  const auto from = Clock::now();
  job();
  const double wall = std::chrono::duration<double>(Clock::now() - from).count();
  std::map<pid_t, double> out;
  for (pid_t p : pids) out[p] = 100.0 * (cpu_seconds(p) - before[p]) / wall;
  return out;
}

// B's count of pictures of `key` so far (0 when it has none).
std::uint64_t pictures_of(melvok_test::Host& host, const std::string& key) {
  auto a = host.driver().calls();
  if (!a.ok || !a.value["pictures"].is_object() || !a.value["pictures"].contains(key)) return 0;
  return a.value["pictures"][key].value("n", std::uint64_t{0});
}

void link(melvok_test::Host& host, melvok_test::DevService& service, const std::string& phone, const std::string& tag,
          const std::string& name) {
  if (const std::string why = melvok_test::link_through_page(host, service, phone, tag, name); !why.empty()) {
    fail("linking " + tag + " failed: " + why, &host);
  }
}

std::string js(const std::string& text) { return json(text).dump(); }

double smallest(const json& list) {
  double m = 1e9;
  for (const auto& v : list) m = std::min(m, v.get<double>());
  return list.empty() ? 0 : m;
}

double mean(const json& list) {
  double sum = 0;
  for (const auto& v : list) sum += v.get<double>();
  return list.empty() ? 0 : sum / static_cast<double>(list.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("DISPLAY") == nullptr) {
    std::fprintf(stderr, "page_call_bench needs a display: run it under scripts/desktop-env\n");
    return 2;
  }
  const int seconds = argc > 1 ? std::max(2, std::atoi(argv[1])) : 8;
  const int ms = seconds * 1000;
  const std::string measure = file_text(std::string(MELVOK_SOURCE_DIR) + "/bench/page/call/measure.js");
  if (measure.empty()) fail("cannot read bench/page/call/measure.js");

  melvok_test::DevService service({}, 2, {"--sim"});
  service.use();
  const json world = melvok_test::sim_world(service);
  if (!world.is_object()) fail("the service with --sim wrote no sim.json");
  const std::string sam_phone = world["people"]["sam"]["deviceId"], sam = world["people"]["sam"]["userId"];
  const std::string ada_phone = world["people"]["ada"]["deviceId"], ada = world["people"]["ada"]["userId"];
  const std::string chat = world["chats"]["ada"];
  melvok_test::SessionParts own;
  own.display = true;
  melvok_test::PrivateSession session_a(own), session_b(own);
  melvok_test::Host a(session_a, service, {{"MELVOK_E2E_TONE_HZ", "440"}});
  melvok_test::Host b(session_b, service, {{"MELVOK_E2E_TONE_HZ", "660"}});

  // Both linked and in the chat, holding its newest epoch (a message of Ada's phone after both
  // came in), so the call's signals and media key agree.
  link(a, service, sam_phone, "callbench_a", "Ada");
  const std::string token = melvok_test::program_token(service);
  link(b, service, ada_phone, "callbench_b", "Sam");
  if (melvok_test::other_devices_until(service, token, chat, sam, sam_phone, 1, 60s) < 1 ||
      melvok_test::other_devices_until(service, token, chat, ada, ada_phone, 1, 60s) < 1) {
    fail("the phones did not bring both computers into the chat");
  }
  const std::string words = "Before the call " + std::to_string(std::random_device{}() % 1000000);
  service.control("POST", "/_test/sim/" + ada_phone + "/send",
                  {{"chat", chat}, {"body", {{"v", 1}, {"type", "text"}, {"text", words}}}, {"kind", "msg"}});
  for (auto* host : {&a, &b}) {
    until(*host, "main",
          "const h = await Melvok.bridge.call('home', {}); return h.chats.some((c) => (c.last || '').includes(" +
              js(words) + "));",
          120s, "taking Ada's message");
  }

  // The call: A starts it from its page, B answers; both call windows show it running.
  page(a, "main", "return await Melvok.call.start(" + js(chat) + ", {});", "starting the call");
  until(b, "call", "const f = document.getElementById('call'); return !!f && f.dataset.phase === 'incoming';", 90s,
        "B ringing");
  page(b, "call", "document.getElementById('call-accept').click(); return true;", "answering");
  for (auto* host : {&a, &b}) {
    until(*host, "call", "const f = document.getElementById('call'); return !!f && f.dataset.phase === 'active';", 60s,
          "the call running");
  }
  for (auto* host : {&a, &b}) page(*host, "call", measure + "\nreturn true;", "measure.js");

  std::printf("call windows, two end-to-end hosts over the development service's room relay, WebKitGTK, %d s each\n",
              seconds);
  // Raw frames from A's call window, largest first (the camera track published first: frames
  // go to its source).
  if (page(a, "main", "return await Melvok.bridge.call('call_camera', {on: true});", "publishing the camera") != true) {
    fail("call_camera did not publish the camera", &a);
  }
  std::string kept = "none";
  for (auto [w, h] : {std::pair{640, 360}, std::pair{480, 270}, std::pair{320, 180}}) {
    const std::uint64_t n0 = pictures_of(b, sam);
    const auto from = Clock::now();
    const json r = page(a, "call",
                        "return await window.melvokCallBench.frames(" + std::to_string(w) + ", " + std::to_string(h) +
                            ", " + std::to_string(ms) + ");",
                        "sending frames");
    const double wall = std::chrono::duration<double>(Clock::now() - from).count();
    const double at_b = static_cast<double>(pictures_of(b, sam) - n0) / wall;
    const double rate = r.value("rate", 0.0);
    std::printf("  call_frame %3dx%-3d        %5.1f frames/s  answer p50 %5.1f ms  p95 %5.1f ms  refused %d  B took "
                "%5.1f pictures/s (goal >= 15)\n",
                w, h, rate, r.value("p50", 0.0), r.value("p95", 0.0), r.value("refused", 0), at_b);
    if (kept == "none" && rate >= 15) kept = std::to_string(w) + "x" + std::to_string(h);
  }
  // The same through WebKit's camera, the canvas and its pixels, as the call window does.
  for (int side : {640, 480, 320}) {
    const std::uint64_t n0 = pictures_of(b, sam);
    const auto from = Clock::now();
    const json r = page(a, "call", "return await window.melvokCallBench.camera(" + std::to_string(side) + ", " +
                                       std::to_string(ms) + ");", "the camera path");
    const double wall = std::chrono::duration<double>(Clock::now() - from).count();
    std::printf("  camera -> canvas %3dx%-3d  %5.1f frames/s  draw+read p50 %5.1f ms  answer p50 %5.1f ms  camera gave "
                "%s/s  B took %5.1f pictures/s\n",
                r.value("w", 0), r.value("h", 0), r.value("rate", 0.0), r.value("draw", 0.0), r.value("send", 0.0),
                r["fps"].is_number() ? std::to_string(r["fps"].get<double>()).substr(0, 4).c_str() : "?",
                static_cast<double>(pictures_of(b, sam) - n0) / wall);
    std::printf("  %26s worst draw+read %5.1f ms, worst answer %5.1f ms, %d of %d beats' timers over 10 ms late (worst "
                "%5.1f ms)\n",
                "", r.value("drawMax", 0.0), r.value("sendMax", 0.0), r.value("late", 0), r.value("beats", 0),
                r.value("lateMax", 0.0));
  }
  std::printf("  camera size kept          %s (the largest that keeps 15 frames a second)\n", kept.c_str());
  std::this_thread::sleep_for(1500ms);  // the pump forgets nothing, but let the last frames pass

  // The call window's own camera, end to end.
  page(a, "main", "return await Melvok.bridge.call('call_camera', {on: false});", "unpublishing the camera");
  page(a, "call", "document.getElementById('call-camera').click(); return true;", "turning the camera on");
  until(a, "call", "return !!Melvok.call.stats && Melvok.call.stats.frames > 10;", 30s, "A's camera sending");
  until(b, "call", "return ((Melvok.call.loads || {})[" + js(sam) + "] || 0) > 5;", 30s, "B's tile of A loading");
  {
    const json s0 = page(a, "call", "return Melvok.call.stats;", "reading the camera");
    const json l0 = page(b, "call", "return (Melvok.call.loads || {})[" + js(sam) + "] || 0;", "reading B's tile");
    const std::uint64_t n0 = pictures_of(b, sam);
    const auto from = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const json s1 = page(a, "call", "return Melvok.call.stats;", "reading the camera");
    const json l1 = page(b, "call", "return (Melvok.call.loads || {})[" + js(sam) + "] || 0;", "reading B's tile");
    const double wall = std::chrono::duration<double>(Clock::now() - from).count();
    std::printf("  page camera end to end    %5.1f frames/s sent at side %d (a frame's median work %.1f ms), B took %5.1f "
                "pictures/s, B's tile loaded %5.1f/s (goal >= 15)\n",
                (s1.value("frames", 0.0) - s0.value("frames", 0.0)) / wall, s1.value("side", 0), s1.value("work", 0.0),
                static_cast<double>(pictures_of(b, sam) - n0) / wall, (l1.get<double>() - l0.get<double>()) / wall);
  }

  // 16 tiles of A's camera in B's call window, then with the slow rule.
  const std::vector<pid_t> webs = web_processes(b.pid());
  std::vector<pid_t> watched = webs;
  watched.push_back(b.pid());
  for (auto [fast, label] : {std::pair{16, "16 tiles, each 66 ms after its load"},
                             std::pair{2, "16 tiles, 14 of them 200 ms after their load"}}) {
    json r;
    const auto cpu = cpu_during(watched, [&] {
      r = page(b, "call",
               "return await window.melvokCallBench.tiles(" + js(sam) + ", 16, " + std::to_string(fast) + ", 200, " +
                   std::to_string(ms) + ");",
               "loading tiles");
    });
    const json loads = r["loads"];
    const json fast_loads = json(std::vector<double>(loads.begin(), loads.begin() + fast));
    std::printf("  %-44s loads/s per tile: min %5.1f mean %5.1f (the 66 ms ones: min %5.1f; goal >= 15), %d failed\n",
                label, smallest(loads), mean(loads), smallest(fast_loads), r.value("failed", 0));
    double busiest = 0;
    std::string each;
    for (pid_t p : webs) {
      busiest = std::max(busiest, cpu.at(p));
      each += " " + std::to_string(static_cast<int>(cpu.at(p) + 0.5)) + "%";
    }
    std::printf("  %-44s CPU: busiest web process %5.1f%% of a core (web processes:%s), B's own process %5.1f%%\n", "",
                busiest, each.c_str(), cpu.at(b.pid()));
  }

  page(a, "call", "document.getElementById('call-hang-up').click(); return true;", "hanging up");
  for (auto* host : {&a, &b}) {
    const auto events = host->driver().eval_in("call", "return window.__melvokE2e.events();");
    if (events.ok && !events.value.empty()) std::printf("  a call window's page met: %s\n", events.value.dump().c_str());
  }

  // The settings sheet opened in A's main window against A's own backend: until its sections
  // are laid out, and until the frame after that is painted.
  {
    const json r = page(a, "main", R"js(
      const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
      const laid = [], painted = [];
      for (let i = 0; i < 23; i++) {
        await frame();
        const t0 = performance.now();
        const sheet = Melvok.settings.open();
        for (const s of sheet.querySelectorAll('.settings-section')) s.getBoundingClientRect();
        const t1 = performance.now();
        await frame();
        await frame();
        const t2 = performance.now();
        if (sheet.querySelectorAll('.settings-section').length < 10) throw new Error('sections missing');
        sheet.close();
        await new Promise((r) => setTimeout(r, 30));
        if (i >= 3) { laid.push(t1 - t0); painted.push(t2 - t0); }
      }
      const med = (xs) => xs.slice().sort((x, y) => x - y)[xs.length >> 1];
      const p95 = (xs) => xs.slice().sort((x, y) => x - y)[Math.ceil(xs.length * 0.95) - 1];
      return { laid: med(laid), laid95: p95(laid), painted: med(painted), painted95: p95(painted) };
    )js", "opening the settings");
    std::printf("  settings sheet opened      laid out: median %5.1f ms, p95 %5.1f ms (goal <= 50); painted: median "
                "%5.1f ms, p95 %5.1f ms\n",
                r.value("laid", 0.0), r.value("laid95", 0.0), r.value("painted", 0.0), r.value("painted95", 0.0));
  }

  // The chat's background redrawn as the pane's size changes, in A's main window with a chat
  // open: a drawn pattern and a packed picture with blur and dimming.
  {
    const json r = page(a, "main", R"js(
      const first = document.querySelector('.list-row');
      if (!first) throw new Error('no chat to open');
      first.click();
      const wait = async (ok) => { for (let i = 0; i < 200 && !ok(); i++) await new Promise((r) => setTimeout(r, 25)); };
      await wait(() => document.querySelector('.thread-frame > .ground-canvas'));
      const canvas = () => document.querySelector('.thread-frame > .ground-canvas');
      const frame = document.querySelector('.thread-frame');
      const out = {};
      Melvok.settings.current = Melvok.settings.current || {};
      for (const key of ['topo', 'pines']) {
        Melvok.settings.current.ground = key;
        Melvok.ground.redraw(false);
        await wait(() => canvas() && canvas().dataset.ground === key && canvas().dataset.kind !== 'none');
        await new Promise((r) => setTimeout(r, 300));
        const times = [];
        for (let i = 0; i < 40; i++) {
          frame.style.inlineSize = (500 + ((i * 37) % 500)) + 'px';
          frame.style.blockSize = (400 + ((i * 53) % 400)) + 'px';
          frame.getBoundingClientRect();
          const t0 = performance.now();
          Melvok.ground.paintAll();
          times.push(performance.now() - t0);
        }
        frame.style.inlineSize = '';
        frame.style.blockSize = '';
        times.sort((x, y) => x - y);
        out[key] = { p95: times[Math.ceil(times.length * 0.95) - 1], max: times[times.length - 1] };
      }
      return out;
    )js", "redrawing the chat's background");
    for (const auto& [key, what] : {std::pair{"topo", "pattern (topo)"}, std::pair{"pines", "picture (pines, blur, dim)"}}) {
      std::printf("  chat background redraw     %-28s p95 %5.2f ms, max %5.2f ms (goal <= 16)\n", what,
                  r[key].value("p95", 0.0), r[key].value("max", 0.0));
    }
  }
  return 0;
}
