// The page's view of the call: the whole answer without a call and with one (compared with
// the page's fixture tests/fixtures/page/call_state.json through the dispatcher), the last
// end's three seconds, the joined-muted notice that only the window showing the call takes,
// the joinable group calls and their 600 s, the remote pictures, and the asking window's facts.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/clock.hpp"
#include "calls/call_end.hpp"
#include "calls/call_state.hpp"
#include "calls/calls_state.hpp"
#include "chat/chat_list.hpp"
#include "messages/messenger.hpp"
#include "support/command_harness.hpp"
#include "test_room.hpp"

namespace {

namespace md = melvok_desktop;
namespace mc = melvok_desktop::calls;
using md::testing::Harness;
using md::testing::TempData;
using Json = nlohmann::ordered_json;

// The ids begin with 0b, 7f, 2a and c3, so their sorted order is kChat, kGroupB, kGroupA, kGroupC
// and not the order of their names. The tests of the ongoing list rely on this.
constexpr const char* kChat = "0b6a8c8e-1d2f-4a3b-9c4d-5e6f7a8b9c0d";
constexpr const char* kGroupA = "7f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0";
constexpr const char* kGroupB = "2a1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0";
constexpr const char* kGroupC = "c31e2d3c-4b5a-4968-8776-a5b4c3d2e1f0";

// Compared as text with a dump of ordered JSON, so it pins the order of the keys as well as their
// values.
constexpr const char* kNoCall =
    R"({"phase":"none","conversation":"","seconds":0,"muted":false,"encrypted":false,"ended":null,)"
    R"("joined_muted":false,"group":false,"people":0,"ongoing":[],"video":false,"camera":false,"screens":[],)"
    R"("in_room":false,"can_share":false,"sharing":false,"choosing":false,"popped":false})";

// A published camera track as the record holds it.
class StillTrack final : public md::rtc::LocalVideoTrack {
 public:
  std::string sid() const override { return "TR_camera"; }
  std::string name() const override { return "camera"; }
  md::rtc::TrackKind kind() const override { return md::rtc::TrackKind::video; }
  md::rtc::TrackSource source() const override { return md::rtc::TrackSource::camera; }
  std::shared_ptr<md::rtc::VideoSource> video_source() const override { return nullptr; }
};

// Calls the view function directly on its own call state, without a dispatcher or a session.
// Helpers write into the shared state what a session would, and time moves only when a test
// advances the manual clock.
class CallStateTest : public ::testing::Test {
 protected:
  void SetUp() override { md::set_clock(clock_); }
  // The duress view and the clock belong to the process. They are put back here so that a test
  // that stopped at an ASSERT does not change the ones after it.
  void TearDown() override {
    md::chat::duress_leave();
    md::set_clock(std::make_shared<md::SystemClock>());
  }

  // By default the asker is a window that shows the call, with no share window popped out.
  Json view(mc::CallAsker asker = {true, false}) { return mc::call_state_view(calls_, ctx_, asker); }

  // Gives 0 when no slot could be made, for example as the serial handed to call_finish.
  std::uint64_t make(bool outgoing, bool group, const std::string& chat = kChat) {
    return mc::call_slot_make(calls_, mc::CallMaking{chat, "room-1", outgoing, false, group}).value_or(0);
  }
  // The session entered a room whose others are `identities`; the call is active.
  void enter(std::vector<std::string> identities) {
    std::lock_guard lock(calls_.shared->mutex);
    mc::CallRoom part;
    part.room = std::make_shared<calls_test::ListedRoom>(std::move(identities));
    part.own_id = "me";
    calls_.shared->call->room = std::move(part);
    calls_.shared->call->phase = mc::CallPhase::active;
    calls_.shared->call->connected_at = mc::calls_now();
  }
  // The picture itself is null: the view reports only the size and the running number `n`.
  void picture(const std::string& key, std::uint32_t w, std::uint32_t h, std::uint64_t n) {
    std::lock_guard lock(calls_.shared->mutex);
    calls_.shared->pictures[key] = mc::CallPicture{nullptr, n, w, h};
  }

  std::shared_ptr<md::ManualClock> clock_ = std::make_shared<md::ManualClock>();
  mc::Calls calls_;
  mc::CallCtx ctx_{std::make_shared<md::messages::Messenger>(), {}, {}};
};

TEST_F(CallStateTest, WithoutACallEverythingIsEmpty) {
  EXPECT_EQ(view().dump(), kNoCall);
  EXPECT_EQ(view({false, false}).dump(), kNoCall);
}

TEST_F(CallStateTest, TheLastEndIsReportedForThreeSeconds) {
  mc::call_finish(calls_, make(true, false), "no_answer");
  // Advanced to 2,900 ms the reason is still there; another 100 ms makes exactly 3,000 and it is
  // gone.
  clock_->advance(2'900);
  EXPECT_EQ(view()["ended"], "no_answer");
  clock_->advance(100);
  EXPECT_EQ(view()["ended"], nullptr);
  // A later view does not bring it back, and a new call forgets it at once.
  mc::call_finish(calls_, make(false, false), "missed");
  EXPECT_EQ(view()["ended"], "missed");
  // No time passes here, so it is the new call and not the three seconds that clears the reason.
  make(false, false);
  EXPECT_EQ(view()["ended"], nullptr);
}

TEST_F(CallStateTest, AnActiveCallShowsItsRoomAndMedia) {
  const auto serial = make(true, true);
  {
    const Json ringing = view();
    EXPECT_EQ(ringing["phase"], "outgoing");
    EXPECT_EQ(ringing["in_room"], false);
    EXPECT_EQ(ringing["people"], 0);
    EXPECT_EQ(ringing["seconds"], 0);
  }
  // Five devices but two people: ann's two count once, bob's one counts once, and both devices of
  // "me" are this account's own.
  enter({"ann.d1", "ann.d2", "bob.d1", "me.d0", "me.d7"});
  // 61,500 ms are shown as 61, since only whole seconds count.
  clock_->advance(61'500);
  {
    // The block ends the lock before the view is asked for again.
    std::lock_guard lock(calls_.shared->mutex);
    auto& call = *calls_.shared->call;
    call.muted = true;
    call.encrypted = true;
    call.room->camera = std::make_shared<StillTrack>();
    // An open picker with no published screen is the state in which the page shows "choosing". The
    // picker notes the serial of the call it was opened for.
    calls_.shared->picker.emplace();
    calls_.shared->picker_serial = serial;
  }
  Json j = view();
  EXPECT_EQ(j["phase"], "active");
  EXPECT_EQ(j["conversation"], kChat);
  EXPECT_EQ(j["seconds"], 61);
  EXPECT_EQ(j["people"], 2) << "ann and bob, this account's devices left out";
  EXPECT_EQ(j["in_room"], true);
  EXPECT_EQ(j["group"], true);
  EXPECT_EQ(j["muted"], true);
  EXPECT_EQ(j["encrypted"], true);
  EXPECT_EQ(j["camera"], true);
  EXPECT_EQ(j["choosing"], true) << "the helper runs, nothing published";
  EXPECT_EQ(j["sharing"], false);

  {
    std::lock_guard lock(calls_.shared->mutex);
    calls_.shared->picker.reset();
    // Now the other way round: the picker is gone and a screen is published, so "sharing" takes
    // over from "choosing".
    calls_.shared->call->room->screen = mc::ScreenPart{};
    calls_.shared->call->room->camera.reset();
  }
  j = view();
  EXPECT_EQ(j["sharing"], true);
  EXPECT_EQ(j["choosing"], false);
  EXPECT_EQ(j["camera"], false);
  EXPECT_EQ(j["can_share"], false);
}

TEST_F(CallStateTest, ScreensAreSortedWithTheirUserAndKind) {
  make(true, true);
  enter({"ann.d1"});
  // Put in out of order on purpose. The user is the part of the key before the dot, or the whole
  // key when there is none, and the ending "/screen" marks a share.
  picture("zed.d2", 640, 360, 9);
  // A running number above 4,294,967,295 shows that it is not cut to 32 bits on its way to the
  // page.
  picture("ann.d1/screen", 1920, 1080, 18'000'000'000ull);
  picture("bob", 320, 240, 1);
  picture("ann.d1", 1280, 720, 4);
  EXPECT_EQ(view()["screens"].dump(),
            R"([{"id":"ann.d1","user":"ann","w":1280,"h":720,"n":4,"share":false},)"
            R"({"id":"ann.d1/screen","user":"ann","w":1920,"h":1080,"n":18000000000,"share":true},)"
            R"({"id":"bob","user":"bob","w":320,"h":240,"n":1,"share":false},)"
            R"({"id":"zed.d2","user":"zed","w":640,"h":360,"n":9,"share":false}])");
}

TEST_F(CallStateTest, RecentGroupCallsAreListedUntilTheirSixHundredSeconds) {
  mc::group_call_gain(calls_, kGroupB, "room-b");
  mc::group_call_gain(calls_, kGroupA, "room-a");
  // The held call is in kGroupC itself, so that group is recorded but must not be offered for
  // joining.
  make(false, true, kGroupC);
  mc::group_call_gain(calls_, kGroupC, "room-1");
  // Three groups are now 599,999 ms old, one short of the limit, and kChat is added new.
  clock_->advance(599'999);
  mc::group_call_gain(calls_, kChat, "room-x");
  EXPECT_EQ(view()["ongoing"], (Json{kChat, kGroupB, kGroupA})) << "sorted, the call's own chat left out";

  // The first three reach exactly 600,000 ms and drop out, while kChat is 1 ms old and stays.
  clock_->advance(1);
  EXPECT_EQ(view()["ongoing"], Json{kChat});
  // The old entries are erased from the map and not just left out of the answer, kGroupC included
  // although it was not listed before either.
  std::lock_guard lock(calls_.shared->mutex);
  EXPECT_FALSE(calls_.shared->group_calls.contains(kGroupA)) << "forgotten at 600 s";
  EXPECT_FALSE(calls_.shared->group_calls.contains(kGroupC));
  EXPECT_TRUE(calls_.shared->group_calls.contains(kChat));
}

TEST_F(CallStateTest, TheDuressViewListsOnlyTheGroupsItShows) {
  mc::group_call_gain(calls_, kGroupA, "room-a");
  mc::group_call_gain(calls_, kGroupB, "room-b");
  // Only the listing is narrowed: both groups stay recorded and are back after duress_leave().
  md::chat::duress_enter({kGroupB});
  EXPECT_EQ(view()["ongoing"], Json{kGroupB});
  md::chat::duress_leave();
  EXPECT_EQ(view()["ongoing"], (Json{kGroupB, kGroupA}));
}

TEST_F(CallStateTest, TheAskingWindowsFacts) {
  struct Case {
    const char* label;
    std::vector<std::pair<std::string, bool>> windows;  // label, visible
    bool shows_call;
    bool popped;
  };
  // The call window shows the call. The main window does so only when no call window is visible,
  // and the small and share windows never do. "popped" depends on the share window existing, not
  // on its being visible, as the last row shows.
  const Case cases[] = {
      {"call", {{"main", true}, {"call", true}}, true, false},
      {"main", {{"main", true}, {"call", true}}, false, false},
      {"main", {{"main", true}, {"call", false}}, true, false},
      {"main", {{"main", true}}, true, false},
      {"callmini", {{"main", true}, {"callmini", true}}, false, false},
      {"callshare", {{"main", true}, {"callshare", true}}, false, true},
      {"main", {{"main", true}, {"callshare", false}}, true, true},
  };
  for (const Case& c : cases) {
    md::testing::FakeWindows windows;
    // Naming a label creates that window in the fake set.
    for (const auto& [label, visible] : c.windows) windows.windows[label].visible = visible;
    const mc::CallAsker asker = mc::call_asker_of(&windows, c.label);
    EXPECT_EQ(asker.shows_call, c.shows_call) << c.label << " " << c.windows.size();
    EXPECT_EQ(asker.popped, c.popped) << c.label << " " << c.windows.size();
  }
  // With no window list to look at, the label alone decides, and nothing counts as popped.
  for (const auto& [label, shows] : {std::pair{"call", true}, std::pair{"main", true}, std::pair{"callmini", false}}) {
    const mc::CallAsker asker = mc::call_asker_of(nullptr, label);
    EXPECT_EQ(asker.shows_call, shows) << label;
    EXPECT_FALSE(asker.popped);
  }
}

// Through the dispatcher, as the page asks.
class CallStateCommand : public ::testing::Test {
 protected:
  void SetUp() override { md::set_clock(clock_); }
  void TearDown() override { md::set_clock(std::make_shared<md::SystemClock>()); }

  mc::Calls& calls() { return *h.state<mc::Calls>(); }

  std::shared_ptr<md::ManualClock> clock_ = std::make_shared<md::ManualClock>();
  TempData data;
  Harness h;
};

TEST_F(CallStateCommand, OnlyTheCallWindowTakesTheJoinedMutedNotice) {
  h.windows.windows["main"];
  h.windows.windows["call"];
  const auto serial = mc::call_slot_make(calls(), mc::CallMaking{kGroupA, "room-1", true, false, true});
  ASSERT_TRUE(serial);
  {
    std::lock_guard lock(calls().shared->mutex);
    // The notice holds the serial of the call it is about.
    calls().shared->joined_muted = *serial;
  }
  // Both requests are sent before either answer is collected, so the main window's poll cannot use
  // up the notice, whichever of the two is handled first.
  auto main = h.send("call_state", "{}", "main");
  auto call = h.send("call_state", "{}", "call");
  const auto main_answer = main.get();
  const auto call_answer = call.get();
  ASSERT_TRUE(main_answer.ok()) << main_answer.body;
  ASSERT_TRUE(call_answer.ok()) << call_answer.body;
  EXPECT_EQ(main_answer.value()["joined_muted"], false);
  EXPECT_EQ(call_answer.value()["joined_muted"], true);
  // The first answer to the call window cleared it.
  EXPECT_EQ(h.call("call_state", "{}", "call").value()["joined_muted"], false) << "once";

  // Without a call window the main window shows the call and takes it.
  h.windows.windows.erase("call");
  {
    std::lock_guard lock(calls().shared->mutex);
    calls().shared->joined_muted = *serial;
  }
  // The small window asks first and must leave the notice in place, or the main window's poll
  // below would find nothing.
  EXPECT_EQ(h.call("call_state", "{}", "callmini").value()["joined_muted"], false);
  EXPECT_EQ(h.call("call_state", "{}", "main").value()["joined_muted"], true);
}

TEST_F(CallStateCommand, ThePollRunsTheWatch) {
  ASSERT_TRUE(mc::call_slot_make(calls(), mc::CallMaking{kChat, "room-1", false, false, false}));
  // An incoming call left ringing just past 45 seconds. Only the poll below acts on it, and its
  // own answer already shows the call ended as missed.
  clock_->advance(45'001);
  const auto j = h.call("call_state").value();
  EXPECT_EQ(j["phase"], "none");
  EXPECT_EQ(j["ended"], "missed");
}

TEST_F(CallStateCommand, AnswersMatchThePageFixture) {
  h.windows.windows["main"];
  std::map<std::string, std::string> got;
  // Taken before the call is made; afterwards the state can no longer give this answer.
  got["none"] = h.call("call_state").body;

  // An outgoing one-to-one call with video. The block below gives it a room, a start time and two
  // pictures of ann, one of her camera and one of her screen.
  const auto serial = mc::call_slot_make(calls(), mc::CallMaking{kChat, "room-1", true, true, false});
  ASSERT_TRUE(serial);
  {
    std::lock_guard lock(calls().shared->mutex);
    mc::CallRoom part;
    part.room = std::make_shared<calls_test::ListedRoom>(std::vector<std::string>{"ann.d1"});
    part.own_id = "me";
    auto& call = *calls().shared->call;
    call.room = std::move(part);
    call.phase = mc::CallPhase::active;
    call.connected_at = mc::calls_now();
    call.encrypted = true;
    calls().shared->pictures["ann.d1"] = mc::CallPicture{nullptr, 120, 1280, 720};
    calls().shared->pictures["ann.d1/screen"] = mc::CallPicture{nullptr, 31, 1920, 1080};
  }
  // The mere existence of this window makes the answer say "popped".
  h.windows.windows["callshare"];
  // 75,250 ms are reported as 75 seconds.
  clock_->advance(75'250);
  got["active"] = h.call("call_state", "{}", "call").body;

  std::ifstream in(std::string(MELVOK_SOURCE_DIR) + "/tests/fixtures/page/call_state.json");
  ASSERT_TRUE(in);
  const auto fixture = nlohmann::json::parse(in);
  // The fixture keeps each answer as a string, so the comparison is byte for byte, with key order
  // and spacing included.
  for (const char* state : {"none", "active"}) EXPECT_EQ(got.at(state), fixture.at(state).get<std::string>()) << state;
}

}  // namespace
