// What received text frames do: the greeting's clock and `server_clock`, the first frame of a
// connection, the kinds that only wake the sync, and the frame kinds that change `Live`.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/clock.hpp"
#include "base/runtime.hpp"
#include "live/frames.hpp"
#include "live/live.hpp"
#include "live/ports.hpp"
#include "live/support.hpp"
#include "live/text.hpp"
#include "support/temp_dir.hpp"

namespace md = melvok_desktop;
using namespace md::live;
using melvok_test::TempDir;
using nlohmann::json;

namespace {

constexpr std::int64_t kNow = 1'700'000'000'000;  // 2023-11-14T22:13:20Z
const std::string kConv = "0f8e2a34-1b2c-4d5e-8f90-a1b2c3d4e5f6";
const std::string kUser = "11111111-2222-3333-4444-555555555555";

// Eight hex digits from n and a fixed rest: 42 gives 0000002a-0000-4000-8000-000000000000. That is
// 36 characters and the closing zero, within the 40 of the buffer.
std::string uuid_n(int n) {
  char text[40];
  std::snprintf(text, sizeof text, "%08x-0000-4000-8000-000000000000", n);
  return text;
}

// The json object sorts its keys, so serverTime stands before type in this text; a greeting has to
// be recognised even when its type does not come first.
std::string hello_at(const std::string& time) { return json{{"type", "hello"}, {"serverTime", time}}.dump(); }

// The clock, the service offset, the saved time, the clock directory, the clock flags and the
// stealth cache outlive a single test, so SetUp puts them back to a known state first. Live, the
// ports and the directory are members and so are new for each test.
class LiveFrames : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_ = std::make_shared<md::ManualClock>(kNow, 1000);
    md::set_clock(clock_);
    md::set_service_clock_offset(0);
    md::set_clock_saved_at(0);
    md::set_clock_dir(dir_.path());
    test_hooks::clock_flags_reset();
    stealth_rule_forget();
  }
  // The directory goes with the fixture, so the global setting must not keep pointing at it.
  void TearDown() override {
    md::set_clock(nullptr);
    md::set_service_clock_offset(0);
    md::set_clock_saved_at(0);
    md::set_clock_dir(std::nullopt);
  }
  std::optional<std::string> clock_file() const {
    std::ifstream in(dir_.path() / "server_clock");
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // A line that already carried its first frame.
  void line_is_up() { live_.line_up = true; }
  // Takes signs_lock itself, so a test that already holds that lock reads live_.version directly.
  std::uint64_t version() {
    std::lock_guard lock(live_.signs_lock);
    return live_.version;
  }
  // Goes straight to the handler with a chosen arrival time. live_text_receive is left out, so the
  // rule for the first frame of a connection plays no part.
  void handle(const json& frame, std::int64_t at = kNow) { live_frame_handle(live_, ports_, frame.dump(), at); }

  std::shared_ptr<md::ManualClock> clock_;
  TempDir dir_;
  Live live_;
  md::Ports ports_;  // the hooks a test fills
};

TEST_F(LiveFrames, GreetingSetsTheOffsetAndWritesTheFile) {
  live_text_receive(live_, ports_, hello_at("2023-11-14T22:13:23Z"));  // 3 s ahead
  EXPECT_EQ(md::service_clock_offset(), 3000);
  EXPECT_EQ(clock_file(), "3000 " + std::to_string(kNow));
  EXPECT_EQ(md::clock_saved_at(), kNow);
  EXPECT_EQ(md::now_ms(), kNow + 3000);
  EXPECT_TRUE(clock_known());
  EXPECT_TRUE(clock_fix_history_take());
  EXPECT_TRUE(clock_fix_settings_take());
  EXPECT_FALSE(clock_fix_history_take());

  // 400 ms off, within the hour: the offset follows, the file stays.
  clock_->advance(60'000);
  // Local time is 22:14:20, so this greeting is 3400 ms ahead: 400 ms away from the offset in the
  // file, which is one minute old.
  live_text_receive(live_, ports_, hello_at("2023-11-14T22:14:23.400Z"));
  EXPECT_EQ(md::service_clock_offset(), 3400);
  EXPECT_EQ(clock_file(), "3000 " + std::to_string(kNow));
  // A later greeting of the same run raises no flag again.
  EXPECT_FALSE(clock_fix_history_take());
  EXPECT_FALSE(clock_fix_settings_take());

  // The same offset 61 minutes after the write: written again.
  clock_->set_wall(kNow + 61 * 60'000);
  live_text_receive(live_, ports_, hello_at("2023-11-14T23:14:23.400Z"));
  EXPECT_EQ(clock_file(), "3400 " + std::to_string(kNow + 61 * 60'000));

  // A shift of 1000 ms or more is written at once; a negative offset has its sign.
  live_text_receive(live_, ports_, hello_at("2023-11-14T23:14:18.766Z"));
  // 18.766 s against a local 20.000 s is -1234 ms, which is 4634 ms away from the 3400 in the
  // file.
  EXPECT_EQ(md::service_clock_offset(), -1234);
  EXPECT_TRUE(clock_file()->starts_with("-1234 "));
}

TEST_F(LiveFrames, GreetingsThatAreNotTakenChangeNothing) {
  const std::vector<std::string> frames = {
      hello_at("2023-11-22T22:13:21Z"),  // 8 days ahead
      hello_at("2023-11-06T22:13:19Z"),  // 8 days behind
      hello_at("2023-11-14T22:13:23"),   // no "Z"
      hello_at("2023-11-14T22:13Z"),     // too short
      R"({"type":"hello"})",
      R"({"type":"hello","serverTime":12})",
      R"({"type":"\u0068ello","serverTime":"2023-11-14T22:13:23Z"})",  // "hello" only through an escape
      R"({"type":"helloX","serverTime":"2023-11-14T22:13:23Z"})",
      "hello, not JSON",
  };
  // All go over the same Live, so the first one counts as the first frame of the connection and
  // the others arrive on an open line.
  for (const auto& f : frames) live_text_receive(live_, ports_, f);
  EXPECT_EQ(md::service_clock_offset(), 0);
  EXPECT_FALSE(clock_file());
  EXPECT_FALSE(clock_known());
  EXPECT_FALSE(clock_fix_history_take());
}

TEST_F(LiveFrames, SevenDaysIsTakenInclusive) {
  // Exactly seven days after kNow, 604800000 ms; the test above has eight days and one second
  // refused.
  live_text_receive(live_, ports_, hello_at("2023-11-21T22:13:20Z"));
  EXPECT_EQ(md::service_clock_offset(), kClockOffsetMax);
}

TEST_F(LiveFrames, NoDirectoryMeansNoWriteAndNoSavedTime) {
  md::set_clock_dir(std::nullopt);
  live_text_receive(live_, ports_, hello_at("2023-11-14T22:13:23Z"));
  EXPECT_EQ(md::service_clock_offset(), 3000);
  // The saved time stands for a written file, so it stays 0 while the offset itself is still used.
  EXPECT_EQ(md::clock_saved_at(), 0);
}

TEST_F(LiveFrames, FirstFrameOfAConnectionOnlyWakesAndForgetsTheRule) {
  for (const std::string& first : {std::string(R"({"type":"typing","conversationId":")" + kConv + R"(","userId":")" + kUser + R"("})"),
                                   std::string(R"({"type":"envelope"})"), hello_at("2023-11-14T22:13:23Z")}) {
    live_.line_up = false;
    {
      // A rule is put in the cache so that forgetting it can be seen. The lock ends with this
      // block, before the frame arrives and the cache is cleared.
      auto& cache = stealth_cache();
      std::lock_guard lock(cache.mutex);
      cache.value.state = StealthValue::State::rule;
      cache.value.schedule = "22:00-07:00@UTC";
    }
    const auto before = version();
    live_text_receive(live_, ports_, first);
    EXPECT_TRUE(live_.line_up.load());
    EXPECT_EQ(live_.sync_wake.permits(), 1u) << first;
    // A typing frame on an open line would raise the version, so an unchanged number shows that
    // the handler did not act on it.
    EXPECT_EQ(version(), before) << "the first frame is not handled: " << first;
    {
      auto& cache = stealth_cache();
      std::lock_guard lock(cache.mutex);
      EXPECT_EQ(cache.value, StealthValue{});
    }
    md::Runtime rt(1);
    // A wait with no time takes the permit back. Otherwise it could still be there in the next
    // pass, and the count of 1 would prove nothing.
    EXPECT_TRUE(melvok_test::spawn_future(rt, [](Live& l) -> boost::asio::awaitable<bool> {
                  co_return co_await l.sync_wake.wait(std::chrono::milliseconds(0));
                }(live_)).get());
  }
}

TEST_F(LiveFrames, WakeOnlyKindsOnAnOpenLine) {
  line_is_up();
  const auto before = version();
  for (const char* kind : {"envelope", "call", "hello"}) {
    md::Runtime rt(1);
    live_text_receive(live_, ports_, json{{"type", kind}}.dump());
    EXPECT_EQ(live_.sync_wake.permits(), 1u) << kind;
    melvok_test::spawn_future(rt, [](Live& l) -> boost::asio::awaitable<bool> {
      co_return co_await l.sync_wake.wait(std::chrono::milliseconds(0));
    }(live_)).get();
  }
  // "Envelope" and "envelopes" are other kinds: handled, and they change nothing.
  live_text_receive(live_, ports_, R"({"type":"Envelope"})");
  live_text_receive(live_, ports_, R"({"type":"envelopes"})");
  EXPECT_EQ(live_.sync_wake.permits(), 0u);
  EXPECT_EQ(version(), before);
  // A second greeting on the line still sets the clock and wakes.
  live_text_receive(live_, ports_, hello_at("2023-11-14T22:13:25Z"));
  EXPECT_EQ(md::service_clock_offset(), 5000);
  EXPECT_EQ(live_.sync_wake.permits(), 1u);
}

TEST_F(LiveFrames, OtherFramesReachTheHandlerWithTheirArrivalTime) {
  line_is_up();
  clock_->set_wall(kNow + 777);
  live_text_receive(live_, ports_, json{{"type", "typing"}, {"conversationId", kConv}, {"userId", kUser}}.dump());
  std::lock_guard lock(live_.signs_lock);
  ASSERT_EQ(live_.typing.size(), 1u);
  EXPECT_EQ(live_.typing[0].at, kNow + 777);
  // Local time, not corrected by the service offset.
  EXPECT_EQ(md::service_clock_offset(), 0);
}

TEST_F(LiveFrames, Typing) {
  handle({{"type", "typing"}, {"conversationId", kConv}, {"userId", kUser}, {"state", "recording"}}, kNow);
  // Capital R is not the known word, so the state falls back to typing. The pair is the same, so
  // the sign is replaced with the new time and not added.
  handle({{"type", "typing"}, {"conversationId", kConv}, {"userId", kUser}, {"state", "Recording"}}, kNow + 3000);
  {
    std::lock_guard lock(live_.signs_lock);
    ASSERT_EQ(live_.typing.size(), 1u);
    EXPECT_EQ(live_.typing[0], (TypingSign{kConv, kUser, "typing", kNow + 3000}));
  }
  // Another pair 5999 ms later keeps the sign; 6000 ms later prunes it.
  const std::string other = uuid_n(7);
  // The first sign is 5999 ms old at this moment. A state that is not a string also reads as
  // typing.
  handle({{"type", "typing"}, {"conversationId", kConv}, {"userId", other}, {"state", 5}}, kNow + 3000 + 5999);
  {
    std::lock_guard lock(live_.signs_lock);
    ASSERT_EQ(live_.typing.size(), 2u);
    EXPECT_EQ(live_.typing[1].state, "typing");
  }
  // Now the first sign has reached 6000 ms and goes, while the one for other is 1 ms old; with the
  // new one that makes two again.
  handle({{"type", "typing"}, {"conversationId", kConv}, {"userId", uuid_n(8)}}, kNow + 3000 + 6000);
  {
    std::lock_guard lock(live_.signs_lock);
    ASSERT_EQ(live_.typing.size(), 2u);
    EXPECT_EQ(live_.typing[0].user, other);
  }
  EXPECT_EQ(version(), 4u);
  // Bad ids: nothing, no bump.
  handle({{"type", "typing"}, {"conversationId", kConv.substr(1)}, {"userId", kUser}}, kNow + 9000);
  handle({{"type", "typing"}, {"conversationId", kConv}, {"userId", 12}}, kNow + 9000);
  EXPECT_EQ(version(), 4u);
}

TEST_F(LiveFrames, TypingListIsBoundedButStillBumps) {
  // All 500 lie within half a second, so none has aged out when the next frame comes and only the
  // bound can keep it out.
  for (int i = 0; i < 500; ++i) handle({{"type", "typing"}, {"conversationId", kConv}, {"userId", uuid_n(i)}}, kNow + i);
  const auto before = version();
  handle({{"type", "typing"}, {"conversationId", kConv}, {"userId", uuid_n(1000)}}, kNow + 600);
  std::lock_guard lock(live_.signs_lock);
  EXPECT_EQ(live_.typing.size(), 500u);
  // The late sign is dropped; no older one makes room for it.
  EXPECT_EQ(live_.typing.back().user, uuid_n(499));
  EXPECT_EQ(live_.version, before + 1);
}

TEST_F(LiveFrames, Presence) {
  handle({{"type", "presence"}, {"userId", kUser}, {"online", true}, {"lastSeenAt", "2023-11-14T22:13:20Z"}});
  {
    std::lock_guard lock(live_.signs_lock);
    EXPECT_EQ(live_.presence.at(kUser), (Presence{true, "2023-11-14T22:13:20Z"}));
  }
  // The entry is replaced as a whole: online has to be a real boolean, and 41 characters are one
  // too many for the last-seen text, so the earlier time is lost too.
  handle({{"type", "presence"}, {"userId", kUser}, {"online", "yes"}, {"lastSeenAt", std::string(41, '1')}});
  {
    std::lock_guard lock(live_.signs_lock);
    EXPECT_EQ(live_.presence.at(kUser), (Presence{false, std::nullopt}));
  }
  handle({{"type", "presence"}, {"userId", kUser}, {"online", true}, {"lastSeenAt", std::string(40, '1')}});
  {
    std::lock_guard lock(live_.signs_lock);
    EXPECT_EQ(live_.presence.at(kUser), (Presence{true, std::string(40, '1')}));
  }
  handle({{"type", "presence"}, {"userId", "nobody"}, {"online", true}});
  EXPECT_EQ(version(), 3u);
}

TEST_F(LiveFrames, PresenceIsBoundedAtAThousandUsers) {
  for (int i = 0; i < 1000; ++i) handle({{"type", "presence"}, {"userId", uuid_n(i)}, {"online", true}});
  EXPECT_EQ(version(), 1000u);
  // A new user past the bound is dropped without a bump, unlike a typing sign; a known user is
  // still updated below.
  handle({{"type", "presence"}, {"userId", uuid_n(5000)}, {"online", true}});
  EXPECT_EQ(version(), 1000u);
  handle({{"type", "presence"}, {"userId", uuid_n(3)}, {"online", false}});
  EXPECT_EQ(version(), 1001u);
  std::lock_guard lock(live_.signs_lock);
  EXPECT_EQ(live_.presence.size(), 1000u);
  EXPECT_FALSE(live_.presence.at(uuid_n(3)).online);
  EXPECT_FALSE(live_.presence.contains(uuid_n(5000)));
}

TEST_F(LiveFrames, VaultSteps) {
  struct Case {
    json frame;
    bool warning;
  };
  // Steps 1, 7 and 30 count as warnings, and only as JSON integers: 7.0 and "7" go to the quiet
  // counter. So does a frame without any step, which means that each of these frames raises one
  // counter and the version.
  const std::vector<Case> cases = {
      {json::parse(R"({"type":"vault","keep":{"step":1}})"), true},
      {json::parse(R"({"type":"vault","keep":{"step":7}})"), true},
      {json::parse(R"({"type":"vault","keep":{"step":30}})"), true},
      {json::parse(R"({"type":"vault","keep":{"step":7.0}})"), false},
      {json::parse(R"({"type":"vault","keep":{"step":-1}})"), false},
      {json::parse(R"({"type":"vault","keep":{"step":2}})"), false},
      {json::parse(R"({"type":"vault","keep":{"step":"7"}})"), false},
      {json::parse(R"({"type":"vault","keep":7})"), false},
      {json::parse(R"({"type":"vault"})"), false},
  };
  std::uint64_t warn = 0, quiet = 0;
  for (const auto& c : cases) {
    handle(c.frame);
    (c.warning ? warn : quiet)++;
    std::lock_guard lock(live_.signs_lock);
    EXPECT_EQ(live_.vault, warn) << c.frame.dump();
    EXPECT_EQ(live_.vault_quiet, quiet) << c.frame.dump();
  }
  EXPECT_EQ(version(), cases.size());
}

TEST_F(LiveFrames, ConversationChanges) {
  std::vector<std::string> touched;
  ports_.recent_touch = [&](const std::string& id) { touched.push_back(id); };
  std::string upper = kConv;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  handle({{"type", "conversation"}, {"change", "request"}});
  handle({{"type", "conversation"}, {"change", "write"}, {"conversationId", upper}});
  handle({{"type", "conversation"}, {"change", "write"}, {"conversationId", kConv.substr(0, 35)}});
  handle({{"type", "conversation"}, {"change", "other"}, {"conversationId", kConv}});
  handle({{"type", "conversation"}});
  std::lock_guard lock(live_.signs_lock);
  EXPECT_EQ(live_.requests, 1u);
  EXPECT_EQ(live_.writes, 1u);
  EXPECT_EQ(live_.version, 2u);
  // The id is accepted in upper case and handed to the hook as it came, not lowered.
  EXPECT_EQ(touched, std::vector<std::string>{upper});
}

TEST_F(LiveFrames, LinkAnnouncesOncePerIdAndTidiesItsTexts) {
  const std::string id = uuid_n(42);
  // Without a notice in the ports the id is kept and nothing is raised.
  handle({{"type", "link"}, {"id", id}, {"name", "x"}});
  std::vector<std::pair<std::string, std::string>> notices;
  ports_.link_notice = [&](const std::string& n, const std::string& p) { notices.emplace_back(n, p); };
  // The earlier frame used up this id although there was no hook to call, so adding the hook later
  // does not bring its notice back.
  handle({{"type", "link"}, {"id", id}, {"name", "again"}});
  EXPECT_TRUE(notices.empty());

  const std::string next = uuid_n(43);
  // The name loses the zero-width space, the run of blanks shrinks to one and the ends are
  // trimmed. The platform is lowered, keeps letters and digits only and is cut at 16 characters:
  // linuxx8664wayland loses its last d.
  handle({{"type", "link"}, {"id", next}, {"name", " Blue\u200B  Fox\n"}, {"platform", "Linux x86_64 (Wayland)"}});
  handle({{"type", "link"}, {"id", next}, {"name", "twice"}});
  handle({{"type", "link"}, {"id", uuid_n(44)}, {"name", 5}, {"platform", true}});
  handle({{"type", "link"}, {"id", "short"}});
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0], (std::pair<std::string, std::string>{"Blue Fox", "linuxx8664waylan"}));
  EXPECT_EQ(notices[1], (std::pair<std::string, std::string>{"", ""}));
  std::lock_guard lock(live_.link_mutex);
  EXPECT_EQ(live_.link_last_id, uuid_n(44));
  EXPECT_EQ(version(), 0u);
}

TEST_F(LiveFrames, ProfileForgetsTheRuleAndOthersDoNothing) {
  {
    auto& cache = stealth_cache();
    std::lock_guard lock(cache.mutex);
    cache.value.state = StealthValue::State::failed;
  }
  handle({{"type", "profile"}});
  {
    auto& cache = stealth_cache();
    std::lock_guard lock(cache.mutex);
    EXPECT_EQ(cache.value.state, StealthValue::State::empty);
  }
  live_frame_handle(live_, ports_, "not json", kNow);
  live_frame_handle(live_, ports_, "[1,2]", kNow);
  live_frame_handle(live_, ports_, R"({"type":5})", kNow);
  live_frame_handle(live_, ports_, R"({"kind":"typing"})", kNow);
  live_frame_handle(live_, ports_, R"({"type":"unknown"})", kNow);
  EXPECT_EQ(version(), 0u);
}

TEST_F(LiveFrames, AnnouncementsAndWatchedUsers) {
  auto [state, watch] = live_announcements(live_);
  EXPECT_EQ(state, R"({"active":false,"type":"state"})");
  EXPECT_EQ(watch, R"({"type":"watch","userIds":[]})");

  std::vector<std::string> users;
  for (int i = 0; i < 70; ++i) users.push_back(uuid_n(i));
  users.insert(users.begin() + 1, uuid_n(0));  // a duplicate
  users.insert(users.begin(), "not an id");
  EXPECT_TRUE(presence_watch(live_, users));
  EXPECT_EQ(live_.announce_wake.permits(), 1u);
  {
    std::lock_guard lock(live_.watched_mutex);
    ASSERT_EQ(live_.watched_users.size(), 64u);
    EXPECT_EQ(live_.watched_users[0], uuid_n(0));
    EXPECT_EQ(live_.watched_users[1], uuid_n(1));
    // Bad ids and duplicates are taken out before the cut at 64. Cutting the 72 entries first
    // would keep only 62 users, the last being 61.
    EXPECT_EQ(live_.watched_users[63], uuid_n(63));
  }
  EXPECT_FALSE(presence_watch(live_, users));  // the same list: no signal

  live_.active = true;
  // 9 before 8: the announcement keeps the caller's order and does not sort.
  presence_watch(live_, {uuid_n(9), uuid_n(8)});
  std::tie(state, watch) = live_announcements(live_);
  EXPECT_EQ(state, R"({"active":true,"type":"state"})");
  EXPECT_EQ(watch, R"({"type":"watch","userIds":[")" + uuid_n(9) + R"(",")" + uuid_n(8) + R"("]})");
}

TEST_F(LiveFrames, SignsClearAndWritesRaise) {
  handle({{"type", "presence"}, {"userId", kUser}, {"online", true}});
  handle({{"type", "typing"}, {"conversationId", kConv}, {"userId", kUser}});
  signs_clear(live_);
  writes_raise(live_);
  std::lock_guard lock(live_.signs_lock);
  EXPECT_TRUE(live_.typing.empty());
  EXPECT_TRUE(live_.presence.empty());
  EXPECT_EQ(live_.writes, 1u);
  // One bump each for the two frames, the clearing of both lists together, and the raised counter.
  EXPECT_EQ(live_.version, 4u);
}

TEST_F(LiveFrames, EndWord) {
  end_word_store(live_, "relink");
  // Storing also wakes the sync. Taking empties the place, so a second take gives an empty text;
  // clearing drops a word unread.
  EXPECT_EQ(live_.sync_wake.permits(), 1u);
  EXPECT_EQ(end_word_take(live_), "relink");
  EXPECT_EQ(end_word_take(live_), "");
  end_word_store(live_, "unlinked");
  end_word_clear(live_);
  EXPECT_EQ(end_word_take(live_), "");
}

}  // namespace
