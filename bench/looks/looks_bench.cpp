// looks_bench: figures for `looks` of 64 people through the real dispatcher of a computer
// linked to a simulated phone, against the development service on loopback.
//
// 64 simulated accounts publish a profile (an away note and a status emoji, sealed under keys
// this computer does not hold, so each read also notes a wanted key). Timed:
//  - the cold calls: `looks` of the 64 ids until every one has an entry (12 records read a
//    call, so six calls), each call's time and their sum;
//  - the warm call: `looks` of the same 64 ids once all are cached (no request), 50 times:
//    p50 and p95.
//
// Run from the build tree under scripts/desktop-env (it uses the key ring).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "service/devservice_process.hpp"
#include "support/instance_rig.hpp"

namespace md = melvok_desktop;
using nlohmann::json;
using steady = std::chrono::steady_clock;

namespace {

constexpr int kPeople = 64;
constexpr int kWarm = 50;

double ms_since(steady::time_point t) { return std::chrono::duration<double, std::milli>(steady::now() - t).count(); }

double quantile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  const auto at = static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(at, v.size() - 1)];
}

}  // namespace

int main() {
  md::testing::Rig rig;
  const json sam = rig.service().control("POST", "/_test/sim/accounts", {{"displayName", "Sam"}});
  json ids = json::array();
  for (int i = 0; i < kPeople; ++i) {
    const json person = rig.service().control("POST", "/_test/sim/accounts", {{"displayName", "P" + std::to_string(i)}});
    rig.service().control("POST", "/_test/sim/" + person["deviceId"].get<std::string>() + "/profile_publish",
                          {{"away", {{"t", "Away " + std::to_string(i)}}}, {"emoji", "\xE2\x9B\xB5"},
                           {"share", json::array()}});
    ids.push_back(person["userId"]);
  }
  md::testing::Instance& pc = rig.add("pc", {.workers = 4, .live = false});
  if (!rig.link_to_phone(pc, sam["deviceId"])) {
    std::fprintf(stderr, "looks_bench: linking failed\n");
    return 1;
  }
  const std::string args = json{{"users", ids}}.dump();

  std::vector<double> cold;
  for (int call = 0; call < 10; ++call) {
    const auto t = steady::now();
    auto outcome = pc.call("looks", args);
    cold.push_back(ms_since(t));
    if (!outcome.ok()) {
      std::fprintf(stderr, "looks_bench: %s\n", outcome.error().c_str());
      return 1;
    }
    if (outcome.value().size() == static_cast<std::size_t>(kPeople)) break;
  }
  double cold_sum = 0;
  std::printf("looks of %d people, cold (12 records read a call):", kPeople);
  for (double ms : cold) {
    std::printf(" %.2f", ms);
    cold_sum += ms;
  }
  std::printf(" ms; %zu calls, %.2f ms in all\n", cold.size(), cold_sum);

  std::vector<double> warm;
  for (int i = 0; i < kWarm; ++i) {
    const auto t = steady::now();
    auto outcome = pc.call("looks", args);
    warm.push_back(ms_since(t));
    if (!outcome.ok()) return 1;
  }
  std::printf("looks of %d people, all cached: p50 %.3f ms, p95 %.3f ms (%d calls)\n", kPeople, quantile(warm, 0.5),
              quantile(warm, 0.95), kWarm);
  return 0;
}
