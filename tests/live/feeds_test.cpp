// The page's feeds: `news_wait` over the news record, `signs_wait` over the signs of `Live`,
// and the checks of `typing_say` that come before any request.
#include <gtest/gtest.h>

#include "base/clock.hpp"
#include "base/runtime.hpp"
#include "live/feeds.hpp"
#include "live/frames.hpp"
#include "live/ports.hpp"
#include "live/rounds.hpp"
#include "live/support.hpp"
#include "service/fake_key_store.hpp"
#include "service/settings.hpp"
#include "support/temp_dir.hpp"

namespace md = melvok_desktop;
using namespace md::live;
using md::Result;
using melvok_test::spawn_future;
using melvok_test::TempDir;
using melvok_test::wait_until;
using namespace std::chrono_literals;

namespace {

constexpr std::int64_t kNow = 1'700'000'000'000;
const std::string kConv = "0f8e2a34-1b2c-4d5e-8f90-a1b2c3d4e5f6";
const std::string kUser = "11111111-2222-3333-4444-555555555555";

class LiveFeeds : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_ = std::make_shared<md::ManualClock>(kNow, 100);  // 30 s -> 300 ms, 25 s -> 250 ms
    md::set_clock(clock_);
    test_hooks::typing_rate_reset();
  }
  void TearDown() override { md::set_clock(nullptr); }
  DataDirFn dir_fn() const {
    auto p = dir_.path();
    return [p]() -> Result<std::filesystem::path> { return p; };
  }
  void no_typing(bool on) {
    md::service::Settings s;
    s.no_typing = on;
    ASSERT_TRUE(md::service::settings_save(dir_.path(), s));
  }
  Json news_now() { return spawn_future(rt_, news_wait(news_, live_)).get().value(); }

  std::shared_ptr<md::ManualClock> clock_;
  md::Runtime rt_{2};
  TempDir dir_;
  md::News news_;
  Live live_;
  const md::Ports ports_;  // the frames here call no hook
};

TEST_F(LiveFeeds, NewsWaitAnswersPendingNewsAtOnceAndDrainsThem) {
  RoundOutcome o;
  o.arrived = {md::Arrived{kConv, "one", false, {"Chat", "Ann", true, 5, false}}};
  ASSERT_TRUE(round_merge(news_, o));
  o.arrived = {md::Arrived{kConv, "two", true, {"Chat", "Me", true, 0, true}}};
  o.joined = {"j1"};
  o.faces = {"g:1"};
  o.lists = true;
  ASSERT_TRUE(round_merge(news_, o));
  live_.line_up = true;
  const auto start = std::chrono::steady_clock::now();
  const Json answer = news_now();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 200ms);
  EXPECT_EQ(answer.dump(),
            R"({"arrived":[{"conversation":")" + kConv +
                R"(","text":"one","mine":false,"about":{"title":"Chat","sender":"Ann","group":true,"muted_until":5,"request":false}},)"
                R"({"conversation":")" + kConv +
                R"(","text":"two","mine":true,"about":{"title":"Chat","sender":"Me","group":true,"muted_until":0,"request":true}}],)"
                R"("joined":["j1"],"changed":false,"error":null,"line_up":true,"lists":true,"faces":["g:1"]})");
  // Drained: the next answer (after the bound) repeats nothing.
  const Json next = news_now();
  EXPECT_TRUE(next["arrived"].empty());
  EXPECT_TRUE(next["joined"].empty());
  EXPECT_TRUE(next["faces"].empty());
  EXPECT_FALSE(next["lists"].get<bool>());
}

TEST_F(LiveFeeds, NewsWaitKeepsTheErrorWordUntilAGoodRound) {
  // A new failure wakes one wait (here the permit kept for the next one).
  ASSERT_TRUE(round_merge(news_, md::fail("offline")));
  EXPECT_EQ(news_now()["error"], "offline");
  // An error alone is no news: the next wait runs to its bound and answers the word again.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(news_now()["error"], "offline");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);
  round_merge(news_, RoundOutcome{});
  EXPECT_TRUE(news_now()["error"].is_null());
}

TEST_F(LiveFeeds, NewsWaitIsWokenByAWriter) {
  md::set_clock(std::make_shared<md::ManualClock>(kNow, 1));  // the real 30 s bound
  auto f = spawn_future(rt_, news_wait(news_, live_));
  ASSERT_TRUE(wait_until([&] { return news_.notifier.waiting() == 1; }));
  // The outgoing task's way: set changed, wake everyone.
  {
    std::lock_guard lock(news_.mutex);
    news_.changed = true;
  }
  news_.notifier.notify_all();
  ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
  const Json a = f.get().value();
  EXPECT_TRUE(a["changed"].get<bool>());
  EXPECT_FALSE(a["line_up"].get<bool>());
}

TEST_F(LiveFeeds, NewsWaitWithListsOnlyWaitsForTheBound) {
  {
    std::lock_guard lock(news_.mutex);
    news_.lists = true;
  }
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(news_now()["lists"].get<bool>());
  EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);
}

TEST_F(LiveFeeds, SignsWaitAnswersAtOnceWhenSeenDiffers) {
  live_frame_handle(live_, ports_, R"({"type":"presence","userId":")" + kUser + R"(","online":true,"lastSeenAt":"x"})", kNow);
  live_frame_handle(live_, ports_, R"({"type":"conversation","change":"request"})", kNow);
  const auto a = spawn_future(rt_, signs_wait(rt_, live_, dir_fn(), 0)).get().value();
  EXPECT_EQ(a.dump(), R"({"version":2,"typing":[],"presence":[{"user":")" + kUser +
                          R"(","online":true,"last_seen":"x"}],"requests":1,"vault":0,"vault_quiet":0,"writes":0})");
}

TEST_F(LiveFeeds, SignsWaitRunsToItsBoundWithTheSameVersion) {
  const auto start = std::chrono::steady_clock::now();
  const auto a = spawn_future(rt_, signs_wait(rt_, live_, dir_fn(), 0)).get().value();
  EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);
  EXPECT_EQ(a["version"], 0);
}

TEST_F(LiveFeeds, SignsWaitIsWokenByAFrameAndFiltersOldSigns) {
  md::set_clock(clock_ = std::make_shared<md::ManualClock>(kNow, 1));
  const std::string old_user = "22222222-2222-3333-4444-555555555555";
  live_frame_handle(live_, ports_, R"({"type":"typing","conversationId":")" + kConv + R"(","userId":")" + old_user + R"("})", kNow - 6000);
  live_frame_handle(live_, ports_, R"({"type":"typing","conversationId":")" + kConv + R"(","userId":")" + kUser + R"("})", kNow - 5999);
  std::uint64_t seen = 0;
  {
    std::lock_guard lock(live_.signs_lock);
    seen = live_.version;
  }
  auto f = spawn_future(rt_, signs_wait(rt_, live_, dir_fn(), seen));
  ASSERT_TRUE(wait_until([&] { return live_.signs_changed.waiting() == 1; }));
  live_frame_handle(live_, ports_, R"({"type":"vault","keep":{"step":7}})", kNow);
  ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
  const auto a = f.get().value();
  EXPECT_EQ(a["version"], seen + 1);
  ASSERT_EQ(a["typing"].size(), 1u);
  EXPECT_EQ(a["typing"][0].dump(), R"({"conversation":")" + kConv + R"(","user":")" + kUser +
                                       R"(","state":"typing","at":)" + std::to_string(kNow - 5999) + "}");
  EXPECT_EQ(a["vault"], 1);

  // With `no_typing` the list is empty; presence and counters stay.
  no_typing(true);
  const auto b = spawn_future(rt_, signs_wait(rt_, live_, dir_fn(), 0)).get().value();
  EXPECT_TRUE(b["typing"].empty());
  EXPECT_EQ(b["vault"], 1);
}

// The chats the feeds' filter hides never reach the page: their news are left out of the
// answer and dropped from the record; their typing signs are left out of the signs.
TEST_F(LiveFeeds, TheFeedsLeaveOutTheChatsTheirFilterHides) {
  const std::string shown = "aaaaaaaa-1b2c-4d5e-8f90-a1b2c3d4e5f6";
  const md::ChatHidden hidden = [&](std::string_view chat) { return chat != shown; };
  auto news_hidden = [&] { return spawn_future(rt_, news_wait(news_, live_, hidden)).get().value(); };

  RoundOutcome o;
  o.arrived = {md::Arrived{kConv, "secret", false, {"Secret chat", "Ann", true, 0, false}}};
  o.joined = {kConv};
  o.faces = {"g:" + kConv, "g:" + shown, kUser};
  ASSERT_TRUE(round_merge(news_, o));
  Json a = news_hidden();
  EXPECT_EQ(a["arrived"], Json::array());
  EXPECT_EQ(a["joined"], Json::array());
  EXPECT_EQ(a["faces"], (Json{"g:" + shown, kUser}));
  EXPECT_EQ(a.dump().find("secret"), std::string::npos);
  EXPECT_TRUE(news_now()["arrived"].empty()) << "dropped with the answer";

  // A shown chat's news next to hidden ones answer at once, alone.
  o.arrived = {md::Arrived{kConv, "secret", false, {"Secret chat", "Ann", true, 0, false}},
               md::Arrived{shown, "hello", false, {"Shown chat", "Bo", true, 0, false}}};
  o.joined = {kConv, shown};
  o.faces = {};
  ASSERT_TRUE(round_merge(news_, o));
  const auto start = std::chrono::steady_clock::now();
  a = news_hidden();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 200ms);
  ASSERT_EQ(a["arrived"].size(), 1u);
  EXPECT_EQ(a["arrived"][0]["text"], "hello");
  EXPECT_EQ(a["joined"], (Json{shown}));

  // Typing in both chats: only the shown chat's sign is answered.
  for (const auto& chat : {kConv, shown}) {
    live_frame_handle(live_, ports_, R"({"type":"typing","conversationId":")" + chat + R"(","userId":")" + kUser + R"("})", kNow);
  }
  const Json signs = spawn_future(rt_, signs_wait(rt_, live_, dir_fn(), 0, hidden)).get().value();
  ASSERT_EQ(signs["typing"].size(), 1u);
  EXPECT_EQ(signs["typing"][0]["conversation"], shown);
  EXPECT_EQ(spawn_future(rt_, signs_wait(rt_, live_, dir_fn(), 0)).get().value()["typing"].size(), 2u)
      << "without a filter both are answered";
}

TEST_F(LiveFeeds, SignsWaitFailsWithTheDataDirectoryText) {
  DataDirFn broken = []() -> Result<std::filesystem::path> { return md::fail("no home folder"); };
  const auto a = spawn_future(rt_, signs_wait(rt_, live_, broken, 99)).get();
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error(), "no home folder");
}

// The checks of `typing_say` before any request (the request itself is tested against the
// development service).
TEST_F(LiveFeeds, TypingSayChecksBeforeSending) {
  melvok_test::FakeKeyStore keys;
  std::shared_ptr<const md::Ports> ports = std::make_shared<md::Ports>();  // no typing checks yet
  auto say = [&](std::string conversation, std::string state) {
    return spawn_future(rt_, typing_say(rt_, ports, dir_fn(), keys.keys(), conversation, state)).get();
  };
  DataDirFn broken = []() -> Result<std::filesystem::path> { return md::fail("no home folder"); };
  EXPECT_EQ(spawn_future(rt_, typing_say(rt_, ports, broken, keys.keys(), kConv, "typing")).get().error(), "no home folder");

  EXPECT_EQ(say(kConv.substr(1), "typing"), Json(false));
  EXPECT_EQ(say(kConv + "0", "typing"), Json(false));
  no_typing(true);
  EXPECT_EQ(say(kConv, "typing"), Json(false));
  no_typing(false);

  // Without the checks of the sending code nothing is sent.
  auto missing = say(kConv, "typing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "not_available");

  int asked = 0;
  auto filled = std::make_shared<md::Ports>();
  filled->typing.allows = [&](const std::filesystem::path& dir, const std::string& conversation) {
    EXPECT_EQ(dir, dir_.path());
    EXPECT_EQ(conversation, kConv);
    ++asked;
    return false;  // as the sending code refusing: "chat_closed"
  };
  ports = filled;

  clock_->advance(3000);
  EXPECT_EQ(say(kConv, "typing"), Json(false));
  EXPECT_EQ(asked, 1);
  // Within 3 s the same chat and word is limited before any check; the record was kept
  // although the check refused.
  clock_->advance(2999);
  EXPECT_EQ(say(kConv, "Typing"), Json(false));
  EXPECT_EQ(asked, 1);
  // The other word passes the limit.
  EXPECT_EQ(say(kConv, "recording"), Json(false));
  EXPECT_EQ(asked, 2);
  // The same after 3 s.
  clock_->advance(3000);
  EXPECT_EQ(say(kConv, "recording"), Json(false));
  EXPECT_EQ(asked, 3);
}

}  // namespace
