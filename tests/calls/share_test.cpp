// Turning the screen share on and off, with a stand-in helper found where the program looks
// for the real one (Helpers/ beside the test program's folder).
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <fstream>
#include <future>
#include <thread>

#include "calls/scripted_room.hpp"
#include "calls/call_end.hpp"
#include "calls/share.hpp"
#include "desktop/desktop_commands.hpp"
#include "support/temp_dir.hpp"
#include "support/waiting.hpp"

using namespace melvok_desktop;
using namespace melvok_desktop::calls;
using calls_test::ScriptedRoom;
using melvok_test::wait_until;

namespace {

// The steps and the pid file reach the helper through two environment variables, which belong to
// the whole process, so they are set before each test and removed after it. Calls and the room are
// new for each test, so counts of published tracks start at zero.
class ShareTest : public testing::Test {
 protected:
  void SetUp() override {
    pids = dir.path() / "pids";
    ::setenv("MELVOK_TEST_SCREEN_PIDS", pids.c_str(), 1);
  }
  // Runs while the members still exist: gtest destroys the fixture only afterwards, so the share
  // is turned off before calls, room and dir go.
  void TearDown() override {
    ::unsetenv("MELVOK_TEST_SCREEN");
    ::unsetenv("MELVOK_TEST_SCREEN_PIDS");
    // Whatever share is left ends with its helper.
    (void)share_set(calls, false);
  }
  void script(const std::string& steps) { ::setenv("MELVOK_TEST_SCREEN", steps.c_str(), 1); }
  // Writes the call straight into the slot, replacing whatever was there. What makes it connected
  // is the room: a slot without one is refused with "not_connected". The fresh serial tells this
  // call from an earlier one in the same slot.
  void connected_call() {
    std::lock_guard lock(calls.shared->mutex);
    calls.shared->call = CallSlot{};
    calls.shared->call->serial = ++calls.shared->next_serial;
    calls.shared->call->room = CallRoom{};
    calls.shared->call->room->room = room;
  }
  // Takes the mutex because a share can also end without the test's doing, when its helper exits.
  // Must not be called with that mutex already held.
  bool sharing() {
    std::lock_guard lock(calls.shared->mutex);
    return calls.shared->call && calls.shared->call->room && calls.shared->call->room->screen.has_value();
  }
  // The helpers started so far that still run.
  int helpers_running() {
    // If no helper has started, there may be no file; the first read then fails and the count is
    // 0.
    std::ifstream in(pids);
    int pid = 0;
    int running = 0;
    while (in >> pid) {
      // Signal 0 sends nothing and only asks whether the process exists. A child that has exited
      // but has not been waited for still exists in this sense, so a count of 0 also means that
      // ended helpers were reaped.
      if (::kill(pid, 0) == 0) ++running;
    }
    return running;
  }

  melvok_test::TempDir dir;
  std::filesystem::path pids;
  Calls calls;
  std::shared_ptr<ScriptedRoom> room = std::make_shared<ScriptedRoom>();
};

TEST_F(ShareTest, TheHelperIsFoundBesideTheProgram) { EXPECT_TRUE(desktop::bundle_path("Helpers/melvok-screen")); }

TEST_F(ShareTest, RefusesWithoutACallBeforeItIsConnectedAndWithoutAHelper) {
  EXPECT_EQ(share_set(calls, true), Result<bool>(fail("no_call")));
  {
    std::lock_guard lock(calls.shared->mutex);
    calls.shared->call = CallSlot{};
  }
  EXPECT_EQ(share_set(calls, true), Result<bool>(fail("not_connected")));
  connected_call();
  // share_set_with takes the helper's path from the caller, which lets the test pass none at all.
  EXPECT_EQ(share_set_with(calls, true, std::nullopt), Result<bool>(fail("share_unavailable")));
  // A file that cannot be run.
  const auto plain = dir.path() / "melvok-screen";
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // next call tries to run the file.
  std::ofstream(plain) << "not a program\n";
  EXPECT_EQ(share_set_with(calls, true, plain), Result<bool>(fail("share_unavailable")));
  EXPECT_FALSE(sharing());
  // Turning off what is not on is no error: the reply is the resulting state, false.
  EXPECT_EQ(share_set(calls, false), Result<bool>(false));
}

TEST_F(ShareTest, APickedSizeMakesTheSourceAndTheScreenTrackIsPublished) {
  struct Case {
    std::uint32_t w, h;
    ShareSize want;
  };
  // Sizes end up even and within limits: 5000 comes down to 4096, 1 goes up to 2, and 1367x769
  // loses one on each side to give 1366x768.
  const Case cases[] = {{1366, 768, {1366, 768}}, {5000, 1, {4096, 2}}, {1367, 769, {1366, 768}}};
  connected_call();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    const auto before = room->published().size();
    // The picture sent is 64x32, unlike any picked size, so the width and height checked below
    // come from the pick and not from the first picture.
    script("PICK " + std::to_string(c.w) + " " + std::to_string(c.h) + ";FRAM 64 32;WAIT");
    // Each share after the first replaces the one before, whose track leaves first.
    const auto unpublished_before = room->unpublished().size();
    ASSERT_EQ(share_set(calls, true), Result<bool>(true));
    // In the first round before is 0 and nothing is unpublished; in the second and third there is
    // a share to replace, so the count grows by exactly one.
    EXPECT_EQ(room->unpublished().size(), unpublished_before + (before > 0 ? 1 : 0));
    const auto published = room->published();
    ASSERT_EQ(published.size(), before + 1);
    const auto& p = published.back();
    EXPECT_EQ(p.name, "screen");
    EXPECT_EQ(p.options.source, rtc::TrackSource::screen_share);
    EXPECT_EQ(p.options.max_bitrate, 2'500'000u);
    EXPECT_EQ(p.options.max_framerate, 15.0);
    EXPECT_EQ((ShareSize{p.video->width(), p.video->height()}), c.want);
    EXPECT_TRUE(p.video->screencast());
    EXPECT_TRUE(sharing());
    // The helper's pictures reach the source.
    EXPECT_TRUE(wait_until([&] { return p.video->captured() >= 1; }));
  }
  const auto last = room->published().back().sid;
  EXPECT_EQ(share_set(calls, false), Result<bool>(false));
  EXPECT_FALSE(sharing());
  EXPECT_EQ(room->unpublished().back(), last);
  EXPECT_TRUE(wait_until([&] { return helpers_running() == 0; }));
}

TEST_F(ShareTest, NothingPickedOrAFailedPickStartsNoShare) {
  struct Case {
    std::string steps;
    Result<bool> want;
  };
  // Picking nothing is an ordinary outcome and replies false; the other three scripts reply an
  // error.
  const Case cases[] = {
      {"NONE;WAIT", false},
      {"STOP 1", fail("share_failed")},
      {"TAG FRAX 1 2;WAIT", fail("share_failed")},
      {"", fail("share_failed")},
  };
  connected_call();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.steps);
    script(c.steps);
    EXPECT_EQ(share_set(calls, true), c.want);
    EXPECT_FALSE(sharing());
    EXPECT_TRUE(room->published().empty());
    // Waiting here keeps a helper of one case from still running when the next case starts.
    EXPECT_TRUE(wait_until([&] { return helpers_running() == 0; }));
  }
}

TEST_F(ShareTest, WhileThePickerIsOpenASecondShareIsChoosingAndTurningOffCancelsIt) {
  connected_call();
  // The leading WAIT keeps the picker open until its input is closed, so the pick cannot come
  // before the test is ready.
  script("WAIT;PICK 1366 768;WAIT");
  // The request does not return while the picker is open, so it needs a thread of its own.
  auto first = std::async(std::launch::async, [&] { return share_set(calls, true); });
  // Without this wait the second request could come first and open the picker itself.
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard lock(calls.shared->mutex);
    return calls.shared->picker.has_value();
  }));
  EXPECT_EQ(share_set(calls, true), Result<bool>(fail("share_choosing")));
  // Off stops the picker; its closed input makes it pick, too late: the request lost it.
  EXPECT_EQ(share_set(calls, false), Result<bool>(false));
  // The call is still in the slot, yet a request whose picker was taken away replies "no_call".
  EXPECT_EQ(first.get(), Result<bool>(fail("no_call")));
  EXPECT_FALSE(sharing());
  EXPECT_TRUE(room->published().empty());
  EXPECT_TRUE(wait_until([&] { return helpers_running() == 0; }));
}

TEST_F(ShareTest, ARefusedPublicationRepliesTheRoomsText) {
  connected_call();
  // The refusal comes after the pick, when the helper is already running, so it has to be ended as
  // well.
  room->publish_refusal = "the room is full of screens";
  script("PICK 1366 768;WAIT");
  EXPECT_EQ(share_set(calls, true), Result<bool>(fail("the room is full of screens")));
  EXPECT_FALSE(sharing());
  EXPECT_TRUE(wait_until([&] { return helpers_running() == 0; }));
}

TEST_F(ShareTest, TheHelperEndingByItselfEndsTheShare) {
  connected_call();
  // With no WAIT at the end the script runs out and the helper exits; the SLEEP before that leaves
  // time for the share to start.
  script("PICK 1366 768;FRAM 64 32;SLEEP 200");
  ASSERT_EQ(share_set(calls, true), Result<bool>(true));
  ASSERT_TRUE(wait_until([&] { return !sharing(); }));
  const auto sid = room->published().back().sid;
  // Waited for separately, as the share may leave the slot before the room has been told.
  ASSERT_TRUE(wait_until([&] { return !room->unpublished().empty(); }));
  EXPECT_EQ(room->unpublished().back(), sid);
  EXPECT_TRUE(wait_until([&] { return helpers_running() == 0; }));
}

TEST_F(ShareTest, ACallThatEndsWhileThePersonPicksGetsNoShare) {
  connected_call();
  script("WAIT;PICK 1366 768;WAIT");
  auto request = std::async(std::launch::async, [&] { return share_set(calls, true); });
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard lock(calls.shared->mutex);
    return calls.shared->picker.has_value();
  }));
  // The lambda releases the lock on return, so the mutex is free when call_finish runs.
  const auto serial = [&] {
    std::lock_guard lock(calls.shared->mutex);
    return calls.shared->call->serial;
  }();
  call_finish(calls, serial, "ended");  // stops the picker too
  EXPECT_EQ(request.get(), Result<bool>(fail("no_call")));
  EXPECT_TRUE(room->published().empty());
  EXPECT_TRUE(wait_until([&] { return helpers_running() == 0; }));
}

}  // namespace
