// The live line against the running development service over real TLS on loopback: the
// opening, the back-off, the renewal on 4401, the keep-alive, the announcements, the service
// clock, and frames reaching the live state and the signs feed.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/clock.hpp"
#include "base/runtime.hpp"
#include "live/feeds.hpp"
#include "live/frames.hpp"
#include "live/line.hpp"
#include "live/ports.hpp"
#include "live/support.hpp"
#include "messages/typing_policy.hpp"
#include "service/devservice_process.hpp"
#include "service/fake_key_store.hpp"
#include "service/rest.hpp"
#include "service/session.hpp"
#include "support/temp_dir.hpp"

namespace md = melvok_desktop;
using namespace md::live;
using Kind = md::live::LineEvent::Kind;
using melvok_test::DevService;
using melvok_test::FakeKeyStore;
using melvok_test::LineEvents;
using melvok_test::spawn_future;
using melvok_test::TempDir;
using melvok_test::wait_until;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

const std::string kConv = "0f8e2a34-1b2c-4d5e-8f90-a1b2c3d4e5f6";

class LiveLine : public ::testing::Test {
 protected:
  // Waits run 40 times faster: the back-off's 1 s is 25 ms, the keep-alive's 25 s is 625 ms,
  // the read limit 1.5 s, a REST request's limit 500 ms.
  static constexpr std::int64_t kDivisor = 40;

  void SetUp() override {
    // The account is made at the real pace: under a sanitizer on a busy machine its call may
    // take longer than a scaled request's limit.
    service_.use();
    device_ = service_.account();
    md::set_clock(std::make_shared<melvok_test::ScaledClock>(kDivisor));
    md::set_service_clock_offset(0);
    md::set_clock_saved_at(0);
    md::set_clock_dir(dir_.path());
    test_hooks::clock_flags_reset();
    store_.put(md::kEntrySession, md::service::session_to_json(session()));
  }
  void TearDown() override {
    if (line_) line_->stop();
    md::service::test_hooks::set_api_base("");
    md::service::test_hooks::set_extra_ca_file("");
    md::set_clock_dir(std::nullopt);
    md::set_service_clock_offset(0);
    md::set_clock(nullptr);
  }

  md::service::Session session() const {
    return {device_["userId"], device_["deviceId"], device_["accessToken"], device_["refreshToken"]};
  }
  std::string device_id() const { return device_["deviceId"].get<std::string>(); }

  void start(std::function<std::string()> agent = {}) {
    LineConfig config;
    config.data_dir = dir_.path();
    config.keys = store_.keys();
    config.runtime = &rt_;
    config.user_agent = std::move(agent);
    config.observe = events_.observer();
    line_ = live_supervisor_start(std::move(config), live_);
  }

  json live_log() const { return service_.control("GET", "/_test/live/log?since=0")["events"]; }
  std::vector<json> log_of(const std::string& kind) const {
    std::vector<json> out;
    for (const auto& e : live_log()) {
      if (e["kind"] == kind) out.push_back(e);
    }
    return out;
  }
  // The client's frames the service got, in order.
  std::vector<std::string> client_frames() const {
    std::vector<std::string> out;
    for (const auto& e : log_of("frame")) out.push_back(e["text"].get<std::string>());
    return out;
  }
  void config(const json& c) const { service_.control("POST", "/_test/live/config", c); }
  json push(const json& body) const { return service_.control("POST", "/_test/live/push", body); }
  bool wait_open(std::size_t n) const {
    return wait_until([&] { return log_of("open").size() >= n; });
  }
  std::uint64_t version() {
    std::lock_guard lock(live_->signs_lock);
    return live_->version;
  }
  std::chrono::milliseconds scaled(std::chrono::milliseconds ms) const { return md::clock().scale(ms); }

  md::Runtime rt_{4};
  DevService service_;
  TempDir dir_;
  FakeKeyStore store_;
  json device_;
  std::shared_ptr<Live> live_ = std::make_shared<Live>();
  LineEvents events_;
  std::shared_ptr<TaskHandle> line_;
};

TEST_F(LiveLine, OpensWithTheBearerProtocolAndAnnouncesItself) {
  live_->active = true;
  ASSERT_TRUE(presence_watch(*live_, {"22222222-2222-3333-4444-555555555555"}));
  start();
  ASSERT_TRUE(wait_open(1));
  const auto open = log_of("open")[0];
  EXPECT_EQ(open["deviceId"], device_id());
  EXPECT_EQ(open["protocol"], "bearer, " + device_["accessToken"].get<std::string>());
  EXPECT_EQ(open["userAgent"], md::service::user_agent());
  // The greeting was the line's first frame: the line is up and the sync was asked for.
  ASSERT_TRUE(wait_until([&] { return live_->line_up.load(); }));
  EXPECT_EQ(live_->sync_wake.permits(), 1u);
  ASSERT_TRUE(wait_until([&] { return client_frames().size() >= 2; }));
  const auto frames = client_frames();
  EXPECT_EQ(frames[0], R"({"active":true,"type":"state"})");
  EXPECT_EQ(frames[1], R"({"type":"watch","userIds":["22222222-2222-3333-4444-555555555555"]})");

  // A change of the watched users sends both announcements again, the state first. (The
  // permit kept from before the line opened may send them once more first.)
  ASSERT_TRUE(presence_watch(*live_, {}));
  ASSERT_TRUE(wait_until([&] {
    const auto f = client_frames();
    return !f.empty() && f.back() == R"({"type":"watch","userIds":[]})";
  }));
  const auto later = client_frames();
  EXPECT_EQ(later[later.size() - 2], R"({"active":true,"type":"state"})");
  const auto lines = service_.control("GET", "/_test/live/lines")["lines"];
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0]["active"].get<bool>());
}

TEST_F(LiveLine, ReconnectsWithTheBackOffAfterTheServiceDropsTheLine) {
  start();
  ASSERT_TRUE(wait_open(1));
  ASSERT_TRUE(wait_until([&] { return live_->line_up.load(); }));
  // From now on every line closes at once with 1000 and carries no text frame.
  config({{"hello", false}, {"closeOnOpen", 1000}});
  service_.control("POST", "/_test/live/drop", json::object());
  ASSERT_TRUE(wait_until([&] { return events_.sleeps().size() >= 8; }, 30s));
  line_->stop();
  // The dropped line had carried a frame: 1 s; then the waits double up to 30 s.
  const std::vector<long> want = {1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000};
  auto sleeps = events_.sleeps();
  sleeps.resize(want.size());
  EXPECT_EQ(sleeps, want);
  EXPECT_FALSE(live_->line_up.load());

  // The service saw one attempt after each wait. The waits themselves are exact above; one
  // stamp of a busy machine can come late by tens of milliseconds, which shortens one gap and
  // lengthens the next, so the span of the attempts is held to half the sum of the waits
  // between them: a line that did not wait at all still shows.
  const auto opens = log_of("open");
  ASSERT_GE(opens.size(), 7u);
  long waited = 0;
  for (std::size_t i = 0; i + 1 < 7; ++i) waited += want[i];
  const auto span = opens[6]["at"].get<std::int64_t>() - opens[0]["at"].get<std::int64_t>();
  EXPECT_GE(span, waited / kDivisor / 2);
  EXPECT_EQ(events_.count(Kind::renewal), 0u);
}

TEST_F(LiveLine, ALineThatCarriedAFrameResetsTheBackOff) {
  // Every line sends its greeting and then closes with 1000.
  config({{"hello", true}, {"closeOnOpen", 1000}});
  start();
  // The wait after each line that opened is the first one again. (On a busy machine an
  // opening can miss its scaled 375 ms limit; the wait after it rightly doubles, so only the
  // waits after opened lines are held.)
  const auto after_opened = [&] {
    std::vector<long> out;
    bool opened = false;
    for (const auto& e : events_.all()) {
      if (e.kind == Kind::attempt) opened = false;
      if (e.kind == Kind::up) opened = true;
      if (e.kind == Kind::sleep && opened) out.push_back(static_cast<long>(e.wait.count()));
    }
    return out;
  };
  ASSERT_TRUE(wait_until([&] { return after_opened().size() >= 4; }, 30s));
  line_->stop();
  auto sleeps = after_opened();
  sleeps.resize(4);
  EXPECT_EQ(sleeps, (std::vector<long>{1000, 1000, 1000, 1000}));
}

TEST_F(LiveLine, CloseCode4401RenewsTheSessionOnceAndReconnectsAtOnce) {
  const std::string old_token = device_["accessToken"];
  service_.control("POST", "/_test/devices/" + device_id() + "/expire");
  start();
  ASSERT_TRUE(wait_open(1));
  ASSERT_TRUE(wait_until([&] { return live_->line_up.load(); }));
  // Exactly one refused line, one renewal, and the next line with the new token.
  EXPECT_EQ(log_of("refused").size(), 1u);
  EXPECT_EQ(service_.requests_to("/api/v1/auth/refresh").size(), 1u);
  const auto stored = md::service::session_from_json(store_.get(md::kEntrySession).value_or(""));
  ASSERT_TRUE(stored);
  EXPECT_NE(stored->access_token, old_token);
  EXPECT_EQ(log_of("open")[0]["protocol"], "bearer, " + stored->access_token);
  const auto renewals = events_.of(Kind::renewal);
  ASSERT_EQ(renewals.size(), 1u);
  EXPECT_EQ(renewals[0].word, "ok");
  // No wait between the renewal and the next attempt.
  const auto all = events_.all();
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i].kind != Kind::renewal) continue;
    ASSERT_LT(i + 1, all.size());
    EXPECT_EQ(all[i + 1].kind, Kind::attempt);
  }
}

TEST_F(LiveLine, ARevokedDeviceEndsInUnlinkedAndThreeSecondWaits) {
  service_.control("POST", "/_test/devices/" + device_id() + "/revoke");
  start();
  ASSERT_TRUE(wait_until([&] { return events_.sleeps().size() >= 3; }));
  line_->stop();
  EXPECT_EQ(end_word_take(*live_), "unlinked");
  EXPECT_FALSE(store_.get(md::kEntrySession).has_value());
  // The renewal's 5 s, then no session: 3 s each turn, without a connection.
  const auto sleeps = events_.sleeps();
  EXPECT_EQ(sleeps[0], 5000);
  EXPECT_EQ(sleeps[1], 3000);
  EXPECT_EQ(sleeps[2], 3000);
  EXPECT_EQ(events_.count(Kind::attempt), 1u);
  EXPECT_EQ(events_.count(Kind::renewal), 1u);
}

TEST_F(LiveLine, OtherEndsTakeTheOrdinaryBackOffWithoutRenewal) {
  // A handshake answered with 401, then lines closed with 4403.
  service_.script({{"path", "/ws"}, {"status", 401}, {"times", 1}});
  config({{"hello", false}, {"closeOnOpen", 4403}});
  start();
  ASSERT_TRUE(wait_until([&] { return events_.sleeps().size() >= 3; }));
  line_->stop();
  const auto sleeps = events_.sleeps();
  EXPECT_EQ(sleeps[0], 1000);
  EXPECT_EQ(sleeps[1], 2000);
  EXPECT_EQ(sleeps[2], 4000);
  for (const auto& e : events_.of(Kind::end)) EXPECT_EQ(e.end, LineEnd::ended);
  EXPECT_EQ(events_.count(Kind::renewal), 0u);
  EXPECT_TRUE(service_.requests_to("/api/v1/auth/refresh").empty());
}

TEST_F(LiveLine, NoSessionMakesNoAttempt) {
  store_.fail_get("the system's key store: locked");
  start();
  ASSERT_TRUE(wait_until([&] { return events_.sleeps().size() >= 3; }));
  line_->stop();
  EXPECT_EQ(events_.sleeps(), (std::vector<long>(events_.sleeps().size(), 3000)));
  EXPECT_EQ(events_.count(Kind::attempt), 0u);
  EXPECT_TRUE(log_of("open").empty());
}

TEST_F(LiveLine, BadHeaderValues) {
  // A token with a line feed: no connection, the attempt counts as ended.
  auto s = session();
  s.access_token = "abc\ndef";
  store_.put(md::kEntrySession, md::service::session_to_json(s));
  start();
  ASSERT_TRUE(wait_until([&] { return events_.sleeps().size() >= 2; }));
  line_->stop();
  EXPECT_EQ(events_.sleeps()[0], 1000);
  EXPECT_EQ(events_.sleeps()[1], 2000);
  EXPECT_TRUE(live_log().empty());

  // A user agent that is no header value: the request goes without one.
  store_.put(md::kEntrySession, md::service::session_to_json(session()));
  events_.clear();
  start([] { return std::string("Melvok\r\nX: y"); });
  ASSERT_TRUE(wait_open(1));
  EXPECT_TRUE(log_of("open")[0]["userAgent"].is_null());
}

TEST_F(LiveLine, KeepAlivesGoOutEveryTwentyFiveSecondsAndKeepTheLineOpen) {
  // At a quarter of the usual pace (a keep-alive each 2.5 s, the read limit 6 s): at 40 times,
  // a sanitized build on a busy machine can stall past the 1.5 s read limit and rightly reopen.
  md::set_clock(std::make_shared<melvok_test::ScaledClock>(10));
  start();
  ASSERT_TRUE(wait_open(1));
  const auto pings = [&] {
    std::vector<json> out;
    for (const auto& e : log_of("frame")) {
      if (e["text"] == kKeepAliveFrame) out.push_back(e);
    }
    return out;
  };
  // Three keep-alives take 75 s, longer than the 60 s read limit: the line stays the same.
  ASSERT_TRUE(wait_until([&] { return pings().size() >= 3; }, 30s));
  const auto p = pings();
  const auto opened = log_of("open")[0]["at"].get<std::int64_t>();
  const auto period = scaled(kKeepAlive).count();
  EXPECT_GE(p[0]["at"].get<std::int64_t>() - opened, period - 5);
  for (std::size_t i = 1; i < p.size(); ++i) {
    const auto gap = p[i]["at"].get<std::int64_t>() - p[i - 1]["at"].get<std::int64_t>();
    EXPECT_GE(gap, period * 7 / 10) << i;
  }
  EXPECT_EQ(log_of("open").size(), 1u);
  EXPECT_TRUE(log_of("end").empty());
  EXPECT_TRUE(live_->line_up.load());
}

TEST_F(LiveLine, TheGreetingSetsTheServiceClock) {
  config({{"helloSkewMs", 3000}});
  start();
  ASSERT_TRUE(wait_until([&] { return clock_known(); }));
  EXPECT_NEAR(static_cast<double>(md::service_clock_offset()), 3000.0, 250.0);
  EXPECT_TRUE(clock_fix_history_take());
  EXPECT_TRUE(clock_fix_settings_take());
  std::ifstream in(dir_.path() / "server_clock");
  std::string offset, saved;
  in >> offset >> saved;
  EXPECT_EQ(offset, std::to_string(md::service_clock_offset()));
  EXPECT_EQ(saved, std::to_string(md::clock_saved_at()));
}

TEST_F(LiveLine, ATypingFrameReachesAWaitingSignsWaitWithinOneWake) {
  // The signs wait's own bound is the real 25 s here.
  md::set_clock(std::make_shared<melvok_test::ScaledClock>(1));
  start();
  ASSERT_TRUE(wait_until([&] { return live_->line_up.load(); }));
  const auto seen = version();
  const auto dir = dir_.path();
  auto f = spawn_future(rt_, signs_wait(rt_, *live_, [dir]() -> md::Result<std::filesystem::path> { return dir; }, seen));
  ASSERT_TRUE(wait_until([&] { return live_->signs_changed.waiting() == 1; }));
  const auto sent = std::chrono::steady_clock::now();
  const std::string user = "33333333-2222-3333-4444-555555555555";
  push({{"deviceId", device_id()}, {"frame", {{"type", "typing"}, {"conversationId", kConv}, {"userId", user}, {"state", "recording"}}}});
  ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - sent, 5s);
  const auto answer = f.get().value();
  EXPECT_EQ(answer["version"], seen + 1);
  ASSERT_EQ(answer["typing"].size(), 1u);
  EXPECT_EQ(answer["typing"][0]["user"], user);
  EXPECT_EQ(answer["typing"][0]["state"], "recording");
}

TEST_F(LiveLine, PresenceStaysBoundedUnderAFloodOfFrames) {
  start();
  ASSERT_TRUE(wait_until([&] { return live_->line_up.load(); }));
  const auto before = version();
  // 100,000 presence frames of distinct users, in ten pushes (each request stays short).
  for (int batch = 0; batch < 10; ++batch) {
    const auto pushed = push({{"deviceId", device_id()},
                              {"frame", {{"type", "presence"}, {"online", true}, {"lastSeenAt", "2024-01-01T00:00:00Z"}}},
                              {"repeat", 10'000},
                              {"freshIds", "userId"}});
    ASSERT_EQ(pushed["frames"], 10'000);
  }
  push({{"deviceId", device_id()}, {"frame", {{"type", "vault"}}}});
  ASSERT_TRUE(wait_until(
      [&] {
        std::lock_guard lock(live_->signs_lock);
        return live_->vault_quiet == 1;
      },
      60s));
  std::lock_guard lock(live_->signs_lock);
  EXPECT_EQ(live_->presence.size(), kPresenceMax);
  // Only stored entries moved the version: 1000 presences and the vault frame.
  EXPECT_EQ(live_->version, before + kPresenceMax + 1);
  EXPECT_EQ(log_of("open").size(), 1u);
}

TEST_F(LiveLine, WakeOnlyFramesWakeTheSync) {
  start();
  ASSERT_TRUE(wait_until([&] { return live_->line_up.load(); }));
  // Take the permit of the first frame, then announce an envelope.
  auto take = [](Live& l) -> boost::asio::awaitable<bool> { co_return co_await l.sync_wake.wait(std::chrono::milliseconds(0)); };
  ASSERT_TRUE(spawn_future(rt_, take(*live_)).get());
  push({{"deviceId", device_id()}, {"frame", {{"type", "envelope"}}}});
  ASSERT_TRUE(wait_until([&] { return live_->sync_wake.permits() == 1; }));
  // The supervisor also notifies once a line ends.
  ASSERT_TRUE(spawn_future(rt_, take(*live_)).get());
  service_.control("POST", "/_test/live/drop", {{"deviceId", device_id()}, {"code", 1000}});
  ASSERT_TRUE(wait_until([&] { return live_->sync_wake.permits() == 1 && !live_->line_up.load(); }));
}

TEST_F(LiveLine, TypingSayPostsTheSignOnceInThreeSeconds) {
  int allowed_asks = 0;
  md::messages::TypingHooks checks;
  checks.send_allowed_check = [&](const std::filesystem::path&, const std::string&) {
    ++allowed_asks;
    return std::optional<std::string>();
  };
  checks.stranger_chat = [](const std::filesystem::path&, const std::string&) { return std::optional<bool>(false); };
  checks.chat_peer = [](const std::filesystem::path&, const std::string&) { return std::optional<std::string>("peer"); };
  bool allow = true;
  checks.stealth_allows = [&](const std::filesystem::path&, const std::optional<std::string>& peer) {
    EXPECT_EQ(peer, "peer");
    return allow;
  };
  auto ports = std::make_shared<md::Ports>();
  ports->typing = md::messages::typing_checks(checks);
  test_hooks::typing_rate_reset();
  const auto dir = dir_.path();
  DataDirFn dir_fn = [dir]() -> md::Result<std::filesystem::path> { return dir; };
  auto say = [&](const std::string& state) {
    return spawn_future(rt_, typing_say(rt_, ports, dir_fn, store_.keys(), kConv, state)).get();
  };
  std::string upper = kConv;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  EXPECT_EQ(say("typing"), Json(true));
  EXPECT_EQ(say("typing"), Json(false));     // within 3 s
  EXPECT_EQ(say("recording"), Json(true));   // the other word passes
  allow = false;
  EXPECT_EQ(spawn_future(rt_, typing_say(rt_, ports, dir_fn, store_.keys(), upper, "typing")).get(), Json(false));
  const auto posts = service_.requests_to("/api/v1/conversations/" + kConv + "/typing");
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(json::parse(posts[0]["body"].get<std::string>()), json({{"state", "typing"}}));
  EXPECT_EQ(json::parse(posts[1]["body"].get<std::string>()), json({{"state", "recording"}}));
  EXPECT_EQ(posts[0]["headers"]["authorization"], "Bearer " + device_["accessToken"].get<std::string>());
  EXPECT_EQ(allowed_asks, 3);
}

TEST_F(LiveLine, AWatchedPersonsPresenceFollowsTheirStateAnnouncement) {
  // A second account whose line watches this account's user.
  const json other = service_.control("POST", "/_test/accounts", {{"displayName", "Bo"}, {"device", {{"name", "Desk"}}}});
  FakeKeyStore other_store;
  other_store.put(md::kEntrySession, md::service::session_to_json({other["userId"], other["deviceId"], other["accessToken"],
                                                                    other["refreshToken"]}));
  auto watcher = std::make_shared<Live>();
  const std::string me = device_["userId"];
  presence_watch(*watcher, {me});
  LineConfig config;
  config.data_dir = dir_.path();
  config.keys = other_store.keys();
  config.runtime = &rt_;
  auto watching = live_supervisor_start(std::move(config), watcher);
  auto seen_online = [&](bool online) {
    std::lock_guard lock(watcher->signs_lock);
    auto it = watcher->presence.find(me);
    return it != watcher->presence.end() && it->second.online == online;
  };
  // Watching starts with the person's present state: not at the program.
  ASSERT_TRUE(wait_until([&] { return seen_online(false); }));

  start();
  ASSERT_TRUE(wait_open(2));
  // The person comes to the program: the one-second watch's way of telling the line.
  live_->active = true;
  live_->announce_wake.notify_one();
  ASSERT_TRUE(wait_until([&] { return seen_online(true); }));
  // And leaves it: the line goes, the watcher hears that the person is away, with a time.
  line_->stop();
  ASSERT_TRUE(wait_until([&] { return seen_online(false); }));
  {
    std::lock_guard lock(watcher->signs_lock);
    EXPECT_TRUE(watcher->presence.at(me).last_seen.has_value());
  }
  watching->stop();
}

TEST_F(LiveLine, StopDropsTheOpenLine) {
  start();
  ASSERT_TRUE(wait_open(1));
  line_->stop();
  EXPECT_TRUE(line_->ended());
  ASSERT_TRUE(wait_until([&] { return log_of("end").size() == 1; }));
  EXPECT_TRUE(service_.control("GET", "/_test/live/lines")["lines"].empty());
}

}  // namespace
