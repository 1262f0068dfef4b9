// live_bench: figures for the live line.
//
//   frames handled        presence frames through `live_text_receive` in the process (1,000
//                         users, cycling), frames per second.
//   frames on one line    presence frames sent by the development service (one thread, so
//                         that it outruns the client) over one TLS WebSocket line and
//                         handled by the client, frames per second (goal: at least 100,000/s).
//   frame to news_wait    an "envelope" frame on an open line, through `sync_wake`, the
//                         round loop (a round that files one message at once) and the news
//                         merge, to the answer of a waiting `news_wait`; median and 99th
//                         percentile (goal: median at most 1 ms).
//
// Run from the build tree: it starts `devservice/melvok-devservice` of that tree. One
// argument ("handled", "line" or "wake") runs one figure alone.
#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <future>
#include <vector>

#include "base/clock.hpp"
#include "base/runtime.hpp"
#include "live/feeds.hpp"
#include "live/frames.hpp"
#include "live/line.hpp"
#include "live/ports.hpp"
#include "live/rounds.hpp"
#include "live/support.hpp"
#include "service/devservice_process.hpp"
#include "service/http_client.hpp"
#include "service/rest.hpp"
#include "service/fake_key_store.hpp"
#include "service/session.hpp"
#include "support/temp_dir.hpp"

namespace md = melvok_desktop;
using namespace md::live;
using nlohmann::json;
using steady = std::chrono::steady_clock;

namespace {

std::string uuid_n(int n) {
  char text[40];
  std::snprintf(text, sizeof text, "%08x-0000-4000-8000-000000000000", n);
  return text;
}

double seconds_since(steady::time_point t) { return std::chrono::duration<double>(steady::now() - t).count(); }

void frames_handled() {
  std::vector<std::string> frames;
  for (int i = 0; i < 1000; ++i) {
    frames.push_back(json{{"type", "presence"}, {"userId", uuid_n(i)}, {"online", i % 2 == 0}, {"lastSeenAt", "2024-01-01T00:00:00Z"}}.dump());
  }
  Live live;
  live.line_up = true;
  const int n = 1'000'000;
  const auto start = steady::now();
  const md::Ports ports;
  for (int i = 0; i < n; ++i) live_text_receive(live, ports, frames[static_cast<std::size_t>(i % 1000)]);
  std::printf("frames handled:      %.0f presence frames/s in the process\n", n / seconds_since(start));
}

template <class Service>
void frames_on_one_line(Service& service, Live& live, const std::string& device) {
  const int n = 100'000;
  double best = 0;
  for (int round = 0; round < 3; ++round) {
    std::uint64_t quiet_before = 0;
    {
      std::lock_guard lock(live.signs_lock);
      quiet_before = live.vault_quiet;
    }
    const auto start = steady::now();
    service.control("POST", "/_test/live/push",
                    {{"deviceId", device},
                     {"frame", {{"type", "presence"}, {"online", true}, {"lastSeenAt", "2024-01-01T00:00:00Z"}}},
                     {"repeat", n},
                     {"freshIds", "userId"}});
    service.control("POST", "/_test/live/push", {{"deviceId", device}, {"frame", {{"type", "vault"}}}});
    melvok_test::wait_until(
        [&] {
          std::lock_guard lock(live.signs_lock);
          return live.vault_quiet > quiet_before;
        },
        std::chrono::seconds(120));
    best = std::max(best, (n + 1) / seconds_since(start));
  }
  std::printf("frames on one line:  %.0f presence frames/s (best of 3 runs of %d; goal >= 100000)\n", best, n);
}

void frame_to_news_wait(md::Runtime& rt, std::shared_ptr<Live> live) {
  auto news = std::make_shared<md::News>();
  auto ports = std::make_shared<md::Ports>();
  ports->round = [] {
    RoundOutcome o;
    o.arrived = {md::Arrived{"c", "hello", false, {}}};
    return md::Result<RoundOutcome>(std::move(o));
  };
  RoundLoopConfig config;
  config.live = live;
  config.news = news;
  config.ports = ports;
  config.runtime = &rt;
  const md::Ports* config_ports = ports.get();
  auto loop = round_loop_start(std::move(config));
  // Let the first rounds pass, take what they brought and the wake-ups they left for
  // nobody (the news notifier keeps one for each).
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  melvok_test::spawn_future(rt, news_wait(*news, *live)).get();
  auto drain = [](md::News& n) -> boost::asio::awaitable<bool> {
    co_return co_await n.notifier.wait(n.notifier.generation(), std::chrono::milliseconds(0));
  };
  while (melvok_test::spawn_future(rt, drain(*news)).get()) {
  }

  std::vector<double> micros;
  for (int i = 0; i < 2000; ++i) {
    // The round loop waits on `sync_wake`; a news_wait waits on the news.
    if (!melvok_test::wait_until([&] { return live->sync_wake.waiting() == 1 && news->notifier.waiting() == 0; })) {
      std::fprintf(stderr, "live_bench: the round loop is not waiting (%zu, %zu)\n", live->sync_wake.waiting(),
                   news->notifier.waiting());
      return;
    }
    auto answered = std::make_shared<std::promise<steady::time_point>>();
    auto f = answered->get_future();
    boost::asio::co_spawn(
        rt.io(),
        [](md::News& n, Live& l) -> boost::asio::awaitable<steady::time_point> {
          co_await news_wait(n, l);
          co_return steady::now();
        }(*news, *live),
        [answered](std::exception_ptr, steady::time_point t) { answered->set_value(t); });
    melvok_test::wait_until([&] { return news->notifier.waiting() == 1; });
    const auto sent = steady::now();
    live_text_receive(*live, *config_ports, R"({"type":"envelope"})");
    const auto at = f.get();
    micros.push_back(std::chrono::duration<double, std::micro>(at - sent).count());
  }
  loop->stop();
  std::sort(micros.begin(), micros.end());
  std::printf("frame to news_wait:  median %.1f us, 99th percentile %.1f us (%zu wakes; goal: median <= 1000 us)\n",
              micros[micros.size() / 2], micros[micros.size() * 99 / 100], micros.size());
}

}  // namespace

// The development service with one thread: a single line is served without handing work
// between threads, so the sender outruns the client and the figure is the client's.

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  const std::string only = argc > 1 ? argv[1] : "";
  if (only.empty() || only == "handled") frames_handled();
  if (only == "handled") return 0;

  md::Runtime rt(std::getenv("LIVE_BENCH_WORKERS") ? std::atoi(std::getenv("LIVE_BENCH_WORKERS")) : 4);
  // One serving thread: with two the service, not the client, is what limits the line.
  melvok_test::DevService service({}, 1);
  service.use();
  const json device = service.control("POST", "/_test/accounts", {{"displayName", "Ada"}, {"device", {{"name", "Desk"}}}});
  melvok_test::FakeKeyStore store;
  store.put(md::kEntrySession, md::service::session_to_json({device["userId"], device["deviceId"], device["accessToken"],
                                                              device["refreshToken"]}));
  melvok_test::TempDir dir;
  auto live = std::make_shared<Live>();
  LineConfig line;
  line.data_dir = dir.path();
  line.keys = store.keys();
  line.runtime = &rt;
  auto supervisor = live_supervisor_start(std::move(line), live);
  if (!melvok_test::wait_until([&] { return live->line_up.load(); })) {
    std::fprintf(stderr, "live_bench: the line did not come up\n");
    return 1;
  }
  if (only.empty() || only == "line") frames_on_one_line(service, *live, device["deviceId"].get<std::string>());
  if (only.empty() || only == "wake") frame_to_news_wait(rt, live);
  supervisor->stop();
  return 0;
}
