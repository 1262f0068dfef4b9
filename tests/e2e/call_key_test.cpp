// A call's media key when one computer falls behind its chat's group, between the two hosts
// call_hosts.hpp sets up; A's microphone plays 440 Hz, B's 660 Hz.
//
// The service holds B's envelope queue back while Sam's phone brings a new device of Sam into
// the chat: the Commit moves the group on at A, whose call takes the new epoch's key, and
// waits in B's queue, so B's call keeps the old one. Each end's media then fail at the other
// until B's sync takes the Commit.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/call_hosts.hpp"
#include "e2e/host.hpp"
#include "service/http_client.hpp"

using namespace std::chrono_literals;
using nlohmann::json;

namespace {

using Clock = std::chrono::steady_clock;

class CallKey : public melvok_test::CallHosts {
 protected:
  CallKey() : CallHosts("key") {}

  void SetUp() override { start({{}, {{"MELVOK_E2E_TONE_HZ", "440"}}}, {{}, {{"MELVOK_E2E_TONE_HZ", "660"}}}); }

  // B's computer, as the service lists it in the chat's group.
  void in_chat() override {
    const json state = group_state();
    for (const auto& d : state["devices"]) {
      if (d.value("userId", "") == ada_ && d.value("deviceId", "") != ada_phone_) b_device_ = d.value("deviceId", "");
    }
    ASSERT_FALSE(b_device_.empty()) << "the service lists no computer of Ada in the chat: " << state.dump();
  }

  // The chat's group as the service keeps it: {epoch, devices: [{userId, deviceId}]}.
  json group_state() {
    melvok_desktop::service::HttpRequest request;
    request.method = "GET";
    request.url = service_->origin() + "/api/v1/conversations/" + chat_ + "/mls/state";
    request.time_limit = 20s;
    request.headers.push_back({"authorization", "Bearer " + token_});
    auto answer = melvok_desktop::service::api_agent()->send(request);
    if (!answer || answer->status != 200) return json::object();
    json state = json::parse(answer->body, nullptr, false);
    return state.is_object() ? state : json::object();
  }

  // The kinds of the envelopes waiting in B's queue, oldest first.
  std::vector<std::string> b_queue_kinds() {
    std::vector<std::string> kinds;
    const json queue = service_->control("GET", "/_test/envelopes?deviceId=" + b_device_);
    for (const auto& e : queue["envelopes"]) {
      kinds.push_back(e.value("kind", ""));
    }
    return kinds;
  }

  static bool active_encrypted(json calls, bool encrypted) {
    return phase_is(calls, "active") && calls["call"].value("encrypted", !encrypted) == encrypted;
  }
  static bool quiet(json s) { return s.value("samples", 0) > 0 && s.value("rms", 1e9) < 100; }

  std::string b_device_;
};

// A direct call with both tones; B's queue held while Sam's phone adds a new device of Sam:
// A's call takes the new key and B's keeps the old one, so neither end's media open at the
// other (`encrypted` false at both, B no longer hears A); once the hold is let go, B's sync
// takes the Commit and both ends hear each other again over the new key.
TEST_F(CallKey, ACommitHeldBackFromBBreaksItsKeyUntilItsSyncTakesIt) {
  auto started = command(*a_, "call_start", {{"conversation", chat_}});
  ASSERT_TRUE(started.ok) << "call_start: " << started.error;
  json rung = calls_until(*b_, [](json c) { return phase_is(c, "incoming"); }, 90s);
  ASSERT_TRUE(phase_is(rung, "incoming")) << "B's sync did not ring: " << rung.dump() << "\nB's log:\n" << b_->log_tail();
  auto accepted = command(*b_, "call_accept");
  ASSERT_TRUE(accepted.ok) << "call_accept: " << accepted.error;
  auto keyed = [](json c) { return active_encrypted(c, true); };
  for (auto* host : {&*a_, &*b_}) {
    json up = calls_until(*host, keyed, 60s);
    ASSERT_TRUE(keyed(up)) << "a call did not come up encrypted: " << up.dump() << "\nits log:\n" << host->log_tail();
  }
  json a_hears = sound_until(*a_, tone_near(kToneB), 30s);
  ASSERT_TRUE(tone_near(kToneB)(a_hears)) << "A hears " << a_hears.dump();
  json b_hears = sound_until(*b_, tone_near(kToneA), 30s);
  ASSERT_TRUE(tone_near(kToneA)(b_hears)) << "B hears " << b_hears.dump();

  // B's queue held, a new device of Sam: Sam's phone commits it into the chat's group.
  const std::int64_t epoch = group_state().value("epoch", std::int64_t{-1});
  ASSERT_GE(epoch, 0);
  service_->control("POST", "/_test/hold", {{"deviceId", b_device_}, {"on", true}});
  service_->control("POST", "/_test/sim/devices", {{"userId", sam_}, {"name", "Sam's tablet"}});
  std::int64_t moved = epoch;
  for (const auto until = Clock::now() + 60s; moved == epoch && Clock::now() < until; std::this_thread::sleep_for(200ms)) {
    moved = group_state().value("epoch", epoch);
  }
  ASSERT_GT(moved, epoch) << "Sam's phone did not add the new device to the chat within 60 s";
  std::vector<std::string> waiting = b_queue_kinds();
  EXPECT_NE(std::find(waiting.begin(), waiting.end(), "commit"), waiting.end())
      << "the Commit is not waiting in B's held queue";

  // A's call is on the new key, B's on the old: each end's frames fail at the other.
  auto broken = [](json c) { return active_encrypted(c, false); };
  json a_broken = calls_until(*a_, broken, 60s);
  EXPECT_TRUE(broken(a_broken)) << "B's frames under the old key still open at A: " << a_broken.dump() << "\nA's log:\n"
                                << a_->log_tail();
  json b_broken = calls_until(*b_, broken, 60s);
  EXPECT_TRUE(broken(b_broken)) << "A's frames under the new key open at B: " << b_broken.dump() << "\nB's log:\n"
                                << b_->log_tail();
  json b_silent = sound_until(*b_, quiet, 30s);
  EXPECT_TRUE(quiet(b_silent)) << "B still hears A without the new key: " << b_silent.dump();

  // Let go: B's sync takes the Commit, and both ends open each other's frames again.
  service_->control("POST", "/_test/hold", {{"deviceId", b_device_}, {"on", false}});
  for (auto* host : {&*a_, &*b_}) {
    json again = calls_until(*host, keyed, 60s);
    EXPECT_TRUE(keyed(again)) << "a call did not come back encrypted: " << again.dump() << "\nits log:\n"
                              << host->log_tail();
  }
  waiting = b_queue_kinds();
  EXPECT_EQ(std::find(waiting.begin(), waiting.end(), "commit"), waiting.end()) << "B's sync did not take the Commit";
  a_hears = sound_until(*a_, tone_near(kToneB), 30s);
  EXPECT_TRUE(tone_near(kToneB)(a_hears)) << "A hears " << a_hears.dump();
  b_hears = sound_until(*b_, tone_near(kToneA), 30s);
  EXPECT_TRUE(tone_near(kToneA)(b_hears)) << "B hears " << b_hears.dump();

  auto ended = command(*a_, "call_end");
  EXPECT_TRUE(ended.ok) << ended.error;
  auto no_call = [](json c) { return c.contains("call") && c["call"].is_null(); };
  for (auto* host : {&*a_, &*b_}) {
    json after = calls_until(*host, no_call, 30s);
    EXPECT_TRUE(no_call(after)) << "a call did not end: " << after.dump();
  }
}

}  // namespace
