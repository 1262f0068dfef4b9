/*
 * Brings up two linked computers of the program on one simulated service and lets call tests drive
 * and watch them. `start` fills the shared members in a fixed order (service, ids, sessions,
 * hosts, linking, a first message), and the helpers that use the hosts or the chat depend on it
 * having finished. Commands go through a page's bridge; state is polled from the driver until a
 * predicate holds or time runs out. Polling reports no failure itself: it returns the last
 * reading, which the caller must test again.
 */
#include "e2e/call_hosts.hpp"

#include <cmath>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

#include "e2e/linked.hpp"

using namespace std::chrono_literals;
using nlohmann::json;

namespace melvok_test {

namespace {
using Clock = std::chrono::steady_clock;
}  // namespace

// A dumped JSON string is also a JavaScript literal, quotes included, so `a"b` becomes `"a\"b"`
// and cannot break out of the script it is pasted into.
std::string js_text(const std::string& text) { return json(text).dump(); }

// Looks the key up with `find` because `[]` on a const object requires the key to exist; a missing
// key or a non-object gives null.
json member(const json& j, const char* key) {
  if (!j.is_object()) return nullptr;
  const auto it = j.find(key);
  return it == j.end() ? json(nullptr) : *it;
}

json publications_of(const json& remote, const std::string& user) {
  if (!remote.is_array()) return json::array();
  for (const auto& p : remote) {
    // The dot ends the user id, so user `ab1` does not match identity `ab12.x`. The first match
    // decides, and gives null if it has no publications.
    if (p.value("identity", "").starts_with(user + ".")) return member(p, "publications");
  }
  return json::array();
}

void CallHosts::start(const Side& a, const Side& b, const std::function<void(PrivateSession&)>& prepare_b) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "end-to-end tests run under scripts/desktop-env (no DISPLAY)";
  service_.emplace(std::filesystem::path{}, 2, std::vector<std::string>{"--sim"});
  service_->use();
  json world = sim_world(*service_);
  ASSERT_TRUE(world.is_object()) << "the service with --sim wrote no sim.json";
  sam_phone_ = world["people"]["sam"]["deviceId"].get<std::string>();
  sam_ = world["people"]["sam"]["userId"].get<std::string>();
  ada_phone_ = world["people"]["ada"]["deviceId"].get<std::string>();
  ada_ = world["people"]["ada"]["userId"].get<std::string>();
  chat_ = world["chats"]["ada"].get<std::string>();

  session_a_.emplace(a.parts);
  session_b_.emplace(b.parts);
  // Runs before B's host is built from the session.
  if (prepare_b) prepare_b(*session_b_);
  a_.emplace(*session_a_, *service_, a.env);
  b_.emplace(*session_b_, *service_, b.env);

  // A first: the token its key packages went up with is then the only one.
  ASSERT_EQ(link_through_page(*a_, *service_, sam_phone_, tag_ + "_a"), "");
  token_ = program_token(*service_);
  ASSERT_FALSE(token_.empty()) << "the linked program uploaded no key packages";
  ASSERT_EQ(link_through_page(*b_, *service_, ada_phone_, tag_ + "_b", "Sam"), "");
  ASSERT_GE(other_devices_until(*service_, token_, chat_, sam_, sam_phone_, 1, 60s), 1)
      << "Sam's phone did not bring computer A into the chat within 60 s";
  // A's token serves for this query about Ada's devices too.
  ASSERT_GE(other_devices_until(*service_, token_, chat_, ada_, ada_phone_, 1, 60s), 1)
      << "Ada's phone did not bring computer B into the chat within 60 s";
  in_chat();
  // A fatal assertion inside `in_chat` leaves only that function, so it has to be looked for here.
  if (HasFatalFailure()) return;

  // Ada's phone writes after both computers are in: once both show it, both hold the chat's
  // group at its newest epoch, so the call's signals and media key agree.
  const std::string words = "Before the call " + std::to_string(std::random_device{}() % 1000000);
  service_->control("POST", "/_test/sim/" + ada_phone_ + "/send",
                    {{"chat", chat_}, {"body", {{"v", 1}, {"type", "text"}, {"text", words}}}, {"kind", "msg"}});
  const std::string shows = "const h = await Melvok.bridge.call('home', {}); return h.chats.some((c) => (c.last || '').includes(" +
                            js_text(words) + "));";
  for (auto* host : {&*a_, &*b_}) {
    auto seen = host->driver().eval_until(shows, 120s, 250ms);
    ASSERT_TRUE(seen.ok && seen.value == true) << "a computer did not take Ada's message within 120 s (" << seen.error
                                               << "); its log:\n"
                                               << host->log_tail();
  }
}

void CallHosts::TearDown() {
  // TearDown also runs after `start` stopped early, when either host may not exist yet.
  for (auto* host : {a_ ? &*a_ : nullptr, b_ ? &*b_ : nullptr}) {
    if (host == nullptr) continue;
    EXPECT_EQ(host->driver().page_events(), json::array()) << "a page met a policy violation or a script error";
    EXPECT_FALSE(host->ended()) << "a host ended:\n" << host->log_tail();
  }
}

DriverAnswer CallHosts::command(Host& host, const std::string& name, const json& args) {
  return host.driver().eval("return await Melvok.bridge.call(" + js_text(name) + ", " + args.dump() + ");");
}

// Reads at least once, even with a zero limit, and tests the deadline only after a read. With
// instant reads and a 500 ms limit it reads at about 0, 200, 400 and 600 ms, then gives up.
json CallHosts::until(const std::function<json()>& read, const std::function<bool(const json&)>& done,
                      std::chrono::milliseconds limit) {
  json last;
  for (const auto end = Clock::now() + limit;;) {
    last = read();
    if (done(last)) return last;
    if (Clock::now() >= end) return last;
    std::this_thread::sleep_for(200ms);
  }
}

json CallHosts::calls_until(Host& host, const std::function<bool(const json&)>& done, std::chrono::milliseconds limit) {
  return until(
      [&] {
        auto a = host.driver().calls();
        // A failed read becomes an object without the expected fields, so polling goes on and the
        // error shows up in the caller's dump.
        return a.ok ? a.value : json{{"driver error", a.error}};
      },
      done, limit);
}

json CallHosts::sound_until(Host& host, const std::function<bool(const json&)>& done, std::chrono::milliseconds limit) {
  return until(
      [&] {
        auto a = host.driver().sound(500);
        return a.ok ? a.value : json{{"driver error", a.error}};
      },
      done, limit);
}

bool CallHosts::phase_is(const json& calls, const std::string& phase) {
  const json call = member(calls, "call");
  return call.is_object() && call.value("phase", "") == phase;
}

std::function<bool(const json&)> CallHosts::tone_near(double hz) {
  // Bounds are exclusive: 440 accepts 425 to 455 and 660 accepts 645 to 675, so one tone never
  // passes for the other. Missing fields count as 0 and fail.
  return [hz](const json& s) { return std::abs(s.value("hz", 0.0) - hz) < 15 && s.value("rms", 0.0) > 500; };
}

// Leaves the call ringing at B, unanswered. A failed `call_start` is recorded but the wait still
// runs; an empty id tells the caller to stop.
std::string CallHosts::ring_b() {
  auto started = command(*a_, "call_start", {{"conversation", chat_}});
  EXPECT_TRUE(started.ok) << "call_start: " << started.error;
  json rung = calls_until(*b_, [](const json& c) { return phase_is(c, "incoming"); }, 90s);
  EXPECT_TRUE(phase_is(rung, "incoming")) << "B's sync did not ring: " << rung.dump() << "\nB's log:\n" << b_->log_tail();
  if (!phase_is(rung, "incoming")) return "";
  EXPECT_EQ(rung["call"].value("chat", ""), chat_);
  return rung["call"].value("callId", "");
}

}  // namespace melvok_test
