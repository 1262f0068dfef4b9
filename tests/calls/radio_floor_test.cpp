// The walkie-talkie's floor over a scripted room: the channel's session opens the room with
// the microphone published muted, a press takes the floor with a claim, a release gives it
// back, the others' claims and releases keep the table and the busy mark, and the earlier of
// two claims keeps the floor.
#include <gtest/gtest.h>

#include "base/clock.hpp"
#include "calls/radio_ops.hpp"
#include "radio_fixture.hpp"

namespace radio_test {
namespace {

using melvok_test::wait_until;

TEST_F(RadioTest, JoinOpensTheRoomWithTheMicrophonePublishedMuted) {
  const auto room = open();
  ASSERT_TRUE(room);
  ASSERT_TRUE(room->mic());
  EXPECT_TRUE(room->mic()->muted());
  EXPECT_TRUE(room->published_muted);
  // The whole lists are compared, so the join must have connected exactly once, with the address
  // and token of the pass.
  EXPECT_EQ(connector->urls, std::vector<std::string>{"wss://127.0.0.1:1/rtc"});
  EXPECT_EQ(connector->tokens, std::vector<std::string>{"token-of-the-room"});
  // The room's key provider holds the media key's text as its shared key at index 0.
  ASSERT_TRUE(connector->key_providers.at(0));
  const auto key = connector->key_providers[0]->frame_key(0);
  ASSERT_TRUE(key);
  EXPECT_EQ(key, frame_key_of(kKey));
  // A different text has to give a different key; without this check the comparison above could
  // pass with a key that ignores the text.
  EXPECT_NE(key, frame_key_of("n3wKeyOfTheChannelInBase64xxxxxxxxxxxxxxxx="));
  EXPECT_EQ(connector->key_providers[0]->current_index(), 0);
  EXPECT_EQ(connector->warmed.load(), 1);
  slot([&](auto& s) {
    EXPECT_EQ(s->conversation, kChat);
    EXPECT_EQ(s->media_key, kKey);
    EXPECT_TRUE(s->identity_ok);
    EXPECT_EQ(s->open->own_id, "me");
    return 0;
  });
  EXPECT_EQ(mc::radio_state_view(calls)["phase"], "open");
}

TEST_F(RadioTest, PressClaimsUnmutesAndAnnouncesOnceAMinute) {
  const auto room = open();
  // This is taken before the press so that the time in the claim has a lower bound.
  const std::int64_t before = md::now_ms();
  const auto first = mc::radio_on_air(calls, announce);
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_TRUE(*first);
  EXPECT_FALSE(room->mic()->muted());
  ASSERT_TRUE(sent_count(room, 1));
  const SentData claim = room->sent().at(0);
  EXPECT_EQ(claim.topic, "melvok.ptt");
  EXPECT_TRUE(claim.reliable);
  EXPECT_TRUE(claim.destinations.empty());
  const auto at = mc::radio_claim_read(claim.text);
  ASSERT_TRUE(at) << claim.text;
  EXPECT_GE(*at, before);
  // The number kept in the slot has to be the one that was sent, because this side and the others
  // settle who was first by comparing these numbers.
  EXPECT_EQ(slot([](auto& s) { return s->own_claim; }), *at);
  EXPECT_EQ(announced, std::vector<std::string>{kChat});

  // Pressed again while on air: true, nothing new.
  EXPECT_EQ(mc::radio_on_air(calls, announce), md::Result<bool>(true));
  // Released and pressed again within the minute: a new claim, no second announcement.
  mc::radio_off_air(calls);
  EXPECT_EQ(mc::radio_on_air(calls, announce), md::Result<bool>(true));
  // The three packets are the first claim, the release and the new claim; the press while on air
  // added none.
  ASSERT_TRUE(sent_count(room, 3));
  EXPECT_EQ(announced.size(), 1u);
  // Once the last announcement is over a minute old, the next press announces again.
  mc::radio_off_air(calls);
  // The time of the last announcement is moved back 61 seconds instead of waiting out the minute.
  slot([](auto& s) {
    s->last_announced = std::chrono::steady_clock::now() - 61s;
    return 0;
  });
  EXPECT_EQ(mc::radio_on_air(calls, announce), md::Result<bool>(true));
  EXPECT_EQ(announced.size(), 2u);
  // The floor only mutes and unmutes the one track published at the start.
  EXPECT_EQ(room->publishes.load(), 1);
}

TEST_F(RadioTest, ReleaseMutesAndSendsReleaseAfterTheClaim) {
  const auto room = open();
  ASSERT_EQ(mc::radio_on_air(calls, announce), md::Result<bool>(true));
  mc::radio_off_air(calls);
  EXPECT_TRUE(room->mic()->muted());
  EXPECT_FALSE(talking());
  // Zero stands for no claim of our own.
  EXPECT_EQ(slot([](auto& s) { return s->own_claim; }), 0);
  EXPECT_FALSE(slot([](auto& s) { return s->talk_started.has_value(); }));
  ASSERT_TRUE(sent_count(room, 2));
  // The order matters to the others: a release arriving before its claim would leave them with a
  // claim that nobody takes back.
  const auto texts = room->sent_texts();
  EXPECT_TRUE(texts[0].starts_with("claim:"));
  EXPECT_EQ(texts[1], "release");
  // Off air already: nothing more is sent.
  mc::radio_off_air(calls);
  // Nothing is expected to happen, so there is no condition to wait for, and a wrong second
  // release gets 50 ms to show up.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(room->sent().size(), 2u);
}

TEST_F(RadioTest, ToggleFlipsBetweenOnAndOffAir) {
  const auto room = open();
  // The result is the state after the flip, true for on air and false for off air.
  EXPECT_EQ(mc::radio_flip(calls, announce), md::Result<bool>(true));
  EXPECT_TRUE(talking());
  EXPECT_EQ(mc::radio_flip(calls, announce), md::Result<bool>(false));
  EXPECT_FALSE(talking());
  EXPECT_TRUE(room->mic()->muted());
}

TEST_F(RadioTest, ARemoteClaimMakesThePressBusyUntilItIsReleased) {
  const auto room = open();
  room->join("ann.phone");
  room->data_from("ann.phone", "melvok.ptt", "claim:5000");
  // The session takes the room's events on its own time, so the press must wait until the claim is
  // in the table; pressed earlier, it could still win the floor.
  ASSERT_TRUE(wait_until([&] { return slot([](auto& s) { return s->claims.size() == 1; }); }));
  // A busy floor is a normal answer, false, and not an error. The refused press sets the busy mark
  // but neither unmutes nor sends a claim.
  EXPECT_EQ(mc::radio_on_air(calls, announce), md::Result<bool>(false));
  EXPECT_TRUE(busy());
  EXPECT_TRUE(room->mic()->muted());
  EXPECT_TRUE(room->sent().empty());
  EXPECT_EQ(mc::radio_state_view(calls)["busy"], true);
  // A release by somebody holding no claim leaves the held one.
  room->data_from("bob.laptop", "melvok.ptt", "release");
  room->data_from("ann.phone", "other.topic", "release");
  // A claim that cannot be read is dropped and leaves the sender's earlier one in place, so
  // ann.phone still stands at 5000 below.
  room->data_from("ann.phone", "melvok.ptt", "claim:junk");
  // A marker that the packets before it were taken.
  room->data_from("cat.tablet", "melvok.ptt", "claim:6000");
  ASSERT_TRUE(wait_until([&] { return slot([](auto& s) { return s->claims.size() == 2; }); }));
  EXPECT_EQ(slot([](auto& s) { return s->claims; }),
            (std::map<std::string, std::int64_t>{{"ann.phone", 5000}, {"cat.tablet", 6000}}));
  EXPECT_TRUE(busy());
  room->data_from("ann.phone", "melvok.ptt", "release");
  ASSERT_TRUE(wait_until([&] { return slot([](auto& s) { return s->claims.size() == 1; }); }));
  // One of the two claims is gone, but the mark stays as long as any claim is held.
  EXPECT_TRUE(busy());
  room->data_from("cat.tablet", "melvok.ptt", "release");
  ASSERT_TRUE(wait_until([&] { return !busy(); }));
  EXPECT_TRUE(slot([](auto& s) { return s->claims.empty(); }));
  EXPECT_EQ(mc::radio_on_air(calls, announce), md::Result<bool>(true));
}

TEST_F(RadioTest, AnUnmutedRemoteTrackMakesThePressBusy) {
  const auto room = open();
  room->join("ann.phone");
  room->publish_audio("ann.phone", false);
  // There is no claim here and no wait after the publishing, so the answer has to come from the
  // room's tracks as they are at the press, not from the table of claims.
  EXPECT_EQ(mc::radio_on_air(calls, announce), md::Result<bool>(false));
  // The stored mark stays; the view reads it together with who is on air.
  EXPECT_EQ(mc::radio_state_view(calls)["busy"], true);
  room->mute("ann.phone", true);
  EXPECT_EQ(mc::radio_state_view(calls)["busy"], false);
  // No event of a claim cleared the stored mark, so it is still set although the view already
  // shows the floor as free.
  EXPECT_TRUE(busy());
}

TEST_F(RadioTest, TheEarlierClaimKeepsTheFloor) {
  struct Case {
    std::string claim;
    bool preempted;
  };
  // Our own claim is set to 1000 below. Only a strictly smaller number takes the floor: 999 does,
  // an equal 1000 and a later 1001 do not. A plus sign is accepted when reading, so +999 counts as
  // 999.
  const Case cases[] = {{"claim:999", true}, {"claim:1000", false}, {"claim:1001", false}, {"claim:+999", true}};
  const auto room = open();
  room->join("ann.phone");
  for (const Case& c : cases) {
    ASSERT_EQ(mc::radio_on_air(calls, announce), md::Result<bool>(true)) << c.claim;
    slot([](auto& s) {
      // The press stamped the claim with the current time, so it is replaced by a fixed number
      // that the cases can be measured against.
      s->own_claim = 1000;
      s->claims.clear();
      return 0;
    });
    // Packets pile up over the cases in the one room, so the expected release is counted from
    // here.
    const std::size_t sent_before = room->sent().size();
    room->data_from("ann.phone", "melvok.ptt", c.claim);
    // The claim is entered in the table whether or not it wins, which makes it a sign for both
    // kinds of case that the packet was taken.
    ASSERT_TRUE(wait_until([&] { return slot([](auto& s) { return s->claims.count("ann.phone") == 1; }); }));
    if (c.preempted) {
      ASSERT_TRUE(wait_until([&] { return busy(); })) << c.claim;
      EXPECT_FALSE(talking()) << c.claim;
      EXPECT_TRUE(room->mic()->muted()) << c.claim;
      ASSERT_TRUE(sent_count(room, sent_before + 1));
      EXPECT_EQ(room->sent_texts().back(), "release");
    } else {
      // Losing the floor could come a moment after the table entry, so a wrong loss is given time
      // to happen.
      std::this_thread::sleep_for(50ms);
      EXPECT_TRUE(talking()) << c.claim;
      EXPECT_FALSE(busy()) << c.claim;
      EXPECT_FALSE(room->mic()->muted()) << c.claim;
      EXPECT_EQ(slot([](auto& s) { return s->claims.at("ann.phone"); }), *mc::radio_claim_read(c.claim));
    }
    // Back to a free floor for the next case.
    room->data_from("ann.phone", "melvok.ptt", "release");
    ASSERT_TRUE(wait_until([&] { return slot([](auto& s) { return s->claims.empty(); }); }));
    // In the cases where the talk was kept this ends it, so that the next press makes a new claim;
    // after a lost floor we are off air already.
    mc::radio_off_air(calls);
  }
}

TEST_F(RadioTest, ClaimsFromThisAccountsOtherDevicesAreIgnored) {
  const auto room = open();
  room->join("me.phone");
  ASSERT_EQ(mc::radio_on_air(calls, announce), md::Result<bool>(true));
  slot([](auto& s) {
    s->own_claim = 1000;
    return 0;
  });
  // The claim is far earlier than our 1000 and would take the floor if it counted. It does not,
  // because me.phone belongs to the same account, me, as this device, me.desk.
  room->data_from("me.phone", "melvok.ptt", "claim:10");
  // A claim without a sender is ignored too.
  room->data_from("", "melvok.ptt", "claim:10");
  // A marker that the events before it were taken.
  room->join("ann.phone");
  // The marker's 2000 is later than our 1000, so it enters the table without ending the talk.
  room->data_from("ann.phone", "melvok.ptt", "claim:2000");
  ASSERT_TRUE(wait_until([&] { return slot([](auto& s) { return !s->claims.empty(); }); }));
  EXPECT_EQ(slot([](auto& s) { return s->claims; }), (std::map<std::string, std::int64_t>{{"ann.phone", 2000}}));
  EXPECT_TRUE(talking());
  EXPECT_FALSE(busy());
}

TEST_F(RadioTest, AClaimHolderLeavingDropsItsClaimAndTheBusyMark) {
  const auto room = open();
  room->join("ann.phone");
  room->join("bob.laptop");
  room->data_from("ann.phone", "melvok.ptt", "claim:5000");
  room->data_from("bob.laptop", "melvok.ptt", "claim:5001");
  ASSERT_TRUE(wait_until([&] { return slot([](auto& s) { return s->claims.size() == 2; }); }));
  // The mark is set by a refused press, so this press is needed before the test can watch it
  // clear.
  ASSERT_EQ(mc::radio_on_air(calls, announce), md::Result<bool>(false));
  slot([](auto& s) {
    // The refused press announced nothing, so a time is set by hand; otherwise the check that
    // leaving clears it would prove nothing.
    s->last_announced = std::chrono::steady_clock::now();
    return 0;
  });
  room->leave("ann.phone");
  ASSERT_TRUE(wait_until([&] { return slot([](auto& s) { return s->claims.size() == 1; }); }));
  EXPECT_TRUE(busy());
  // Somebody leaving makes the next press announce the channel again.
  EXPECT_FALSE(slot([](auto& s) { return s->last_announced.has_value(); }));
  room->leave("bob.laptop");
  ASSERT_TRUE(wait_until([&] { return !busy(); }));
  EXPECT_EQ(mc::radio_on_air(calls, announce), md::Result<bool>(true));
  // Only the last press got the floor, so it made the one announcement.
  EXPECT_EQ(announced.size(), 1u);
}

TEST_F(RadioTest, RemoteActivityIsNotedForTheIdleRule) {
  const auto room = open();
  // The time lies well in the past, so any activity noted during the test is clearly later, and an
  // untouched value can be compared exactly.
  const auto old = std::chrono::steady_clock::now() - 100s;
  const auto set_old = [&] {
    slot([&](auto& s) {
      s->last_activity = old;
      return 0;
    });
  };
  room->join("me.phone");
  room->join("ann.phone");
  room->publish_audio("me.phone", true);
  room->publish_audio("ann.phone", true);
  set_old();
  // This account's own device unmuting is not the others' activity.
  room->mute("me.phone", false);
  room->data_from("ann.phone", "melvok.ptt", "release");  // a marker: no activity either
  ASSERT_TRUE(wait_until([&] { return room->events()->size() == 0; }));
  // An empty queue only shows that the events were taken, not that they were handled to the end,
  // hence the short extra wait.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(slot([](auto& s) { return s->last_activity; }), old);
  room->mute("ann.phone", false);
  ASSERT_TRUE(wait_until([&] { return slot([&](auto& s) { return s->last_activity > old; }); }));
  set_old();
  // A claim counts as activity even though no track changes, while the release above did not.
  room->data_from("ann.phone", "melvok.ptt", "claim:7");
  ASSERT_TRUE(wait_until([&] { return slot([&](auto& s) { return s->last_activity > old; }); }));
}

TEST_F(RadioTest, ADroppedRoomEmptiesTheSlot) {
  const auto room = open();
  room->drop();
  ASSERT_TRUE(wait_until([&] { return slot([](auto& s) { return !s; }); }));
  // This is checked without waiting, so the session has to close the room no later than it empties
  // the slot.
  EXPECT_TRUE(room->closed());
  EXPECT_EQ(mc::radio_state_view(calls)["phase"], "none");
}

TEST_F(RadioTest, StartFailuresEmptyTheSlot) {
  struct Case {
    std::string name;
    std::function<void(ScriptConnector&)> script;
  };
  const Case cases[] = {
      {"warm", [](ScriptConnector& c) { c.warm_error = "no media runtime"; }},
      {"connect", [](ScriptConnector& c) { c.connect_error = "room_full"; }},
      {"microphone", [](ScriptConnector& c) { c.fail_microphone = true; }},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh connector, so that the failure set for one does not carry over into
    // the next.
    connector = std::make_shared<ScriptConnector>("me.desk");
    rtc::connector_install(connector);
    // A warm connection kept from an earlier start is dropped, so that the session has to call
    // warm again and can meet the scripted error.
    calls.shared->warm_connection.reset();
    c.script(*connector);
    // The join itself succeeds in all three cases. The failure comes later, in the session, and
    // shows only through the slot becoming empty.
    ASSERT_TRUE(mc::radio_join_run(calls, kChat, steps).has_value()) << c.name;
    ASSERT_TRUE(wait_until([&] { return slot([](auto& s) { return !s; }); })) << c.name;
    // A room that was entered is left again.
    for (std::size_t i = 0; i < connector->room_count(); ++i) EXPECT_TRUE(connector->room(i)->closed()) << c.name;
  }
}

// Connects only once the test lets it.
class HeldConnector final : public rtc::Connector {
 public:
  // The calls go on to the scripted connector, so the test still finds the rooms and key providers
  // there.
  explicit HeldConnector(std::shared_ptr<ScriptConnector> inner) : inner_(std::move(inner)) {}
  md::Result<std::shared_ptr<rtc::Room>> connect(std::string_view url, std::string_view token,
                                                 rtc::RoomOptions options) override {
    // This is counted before blocking, so the test can tell that the session has reached the
    // connect and is held there.
    ++waiting;
    std::unique_lock lock(mutex_);
    // The flag is tested as part of the wait, so a release that came first is not missed, and
    // since it is never reset, later connects pass straight through.
    wake_.wait(lock, [&] { return released_; });
    return inner_->connect(url, token, options);
  }
  md::Result<std::shared_ptr<void>> warm() override { return inner_->warm(); }
  void release() {
    {
      std::lock_guard lock(mutex_);
      // The flag is set under the mutex so that the wake-up cannot fall between a waiter's test of
      // the flag and its going to sleep.
      released_ = true;
    }
    wake_.notify_all();
  }
  // The test polls this without taking the mutex, so it has to be atomic.
  std::atomic<int> waiting{0};

 private:
  std::shared_ptr<ScriptConnector> inner_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool released_ = false;
};

TEST_F(RadioTest, ASessionWhoseSlotWasReplacedClosesItsRoomAndLeavesTheNewSlotAlone) {
  auto held = std::make_shared<HeldConnector>(connector);
  rtc::connector_install(held);
  ASSERT_TRUE(mc::radio_join_run(calls, kChat, steps).has_value());
  ASSERT_TRUE(wait_until([&] { return held->waiting.load() == 1; }));
  const std::uint64_t first = slot([](auto& s) { return s->serial; });
  // A join of another chat replaces the connecting slot; its own session is held back too.
  steps.runtime = nullptr;
  // Without a runtime the steps only note the start, so the second channel stays in the connecting
  // state for the rest of the test.
  ASSERT_TRUE(mc::radio_join_run(calls, kOtherChat, steps).has_value());
  const std::uint64_t second = slot([](auto& s) { return s->serial; });
  // Every join takes the next serial, and by it a session can tell that the slot is no longer its
  // own.
  EXPECT_EQ(second, first + 1);
  held->release();
  // The first session does get its room once released. Finding another serial in the slot, it must
  // close that room instead of storing it.
  ASSERT_TRUE(wait_until([&] { return connector->room_count() == 1 && connector->room(0)->closed(); }));
  std::this_thread::sleep_for(50ms);
  slot([&](auto& s) {
    EXPECT_TRUE(s);
    EXPECT_EQ(s->serial, second);
    EXPECT_EQ(s->conversation, kOtherChat);
    // If the old session had put its room into the new slot, this would be set.
    EXPECT_FALSE(s->open);
    return 0;
  });
}

TEST_F(RadioTest, AKeySetWhileTheRoomIsEnteredReachesTheRoom) {
  auto held = std::make_shared<HeldConnector>(connector);
  rtc::connector_install(held);
  ASSERT_TRUE(mc::radio_join_run(calls, kChat, steps).has_value());
  ASSERT_TRUE(wait_until([&] { return held->waiting.load() == 1; }));
  const std::uint64_t serial = slot([](auto& s) { return s->serial; });
  const std::string next = "n3wKeyOfTheChannelInBase64xxxxxxxxxxxxxxxx=";
  // The slot exists but has no room yet, so the key is taken for the serial and has to reach the
  // room when it opens, although the session was started with the old one.
  EXPECT_TRUE(mc::radio_media_key_set(calls, serial, next));
  held->release();
  ASSERT_TRUE(wait_until([&] { return slot([](auto& s) { return s && s->open.has_value(); }); }));
  const auto expected = frame_key_of(next);
  // The provider is polled, so it does not matter whether the new key arrives just before or just
  // after the slot shows the room as open.
  ASSERT_TRUE(wait_until([&] { return connector->key_providers.at(0)->frame_key(0) == expected; }));
}

TEST_F(RadioTest, TheSyncsKeySetReachesTheRunningRoom) {
  const auto room = open();
  const std::uint64_t serial = slot([](auto& s) { return s->serial; });
  EXPECT_EQ(mc::radio_media_key(calls), (mc::MediaKeyHeld{serial, kChat, "ptt", kKey}));
  const std::string next = "n3wKeyOfTheChannelInBase64xxxxxxxxxxxxxxxx=";
  // A key for another serial is refused, so a late answer for a replaced channel cannot overwrite
  // the key of the current one.
  EXPECT_FALSE(mc::radio_media_key_set(calls, serial + 1, next));
  EXPECT_TRUE(mc::radio_media_key_set(calls, serial, next));
  // With the room open the key is in its provider as soon as the call returns, so no wait is
  // needed.
  EXPECT_EQ(connector->key_providers.at(0)->frame_key(0), frame_key_of(next));
  EXPECT_EQ(slot([](auto& s) { return s->media_key; }), next);
}

TEST_F(RadioTest, AFailedIdentityCheckStopsTheTalk) {
  const auto room = open();
  const std::uint64_t serial = slot([](auto& s) { return s->serial; });
  ASSERT_EQ(mc::radio_on_air(calls, announce), md::Result<bool>(true));
  EXPECT_FALSE(mc::radio_clear_set(calls, serial + 1, false));
  EXPECT_TRUE(mc::radio_clear_set(calls, serial, false));
  mc::radio_off_air(calls);
  EXPECT_TRUE(room->mic()->muted());
  // A held identity gives an error, unlike a busy floor, which gives false.
  EXPECT_EQ(mc::radio_on_air(calls, announce), md::Result<bool>(md::fail("identity_held")));
}


TEST_F(RadioTest, TheWatchEndsATalkAtItsLimit) {
  struct Case {
    std::uint64_t limit;
    std::chrono::milliseconds talked;
    bool stopped;
  };
  // The limit is in seconds and inclusive: a talk of exactly 30 s is stopped and one of 29.9 s is
  // not. A limit of 0 means none, so even an hour goes on.
  const Case cases[] = {{30, 30s, true}, {30, 31s, true}, {30, 29900ms, false}, {0, 3600s, false}, {90, 89s, false},
                        {90, 90s, true}};
  const auto room = open();
  for (const Case& c : cases) {
    ASSERT_EQ(mc::radio_on_air(calls, announce), md::Result<bool>(true));
    slot([&](auto& s) {
      s->limit = c.limit;
      // The start is moved back instead of waiting. The real clock keeps running, so the 29900 ms
      // case has 100 ms left for the watch to look before the limit is reached.
      s->talk_started = std::chrono::steady_clock::now() - c.talked;
      return 0;
    });
    mc::radio_watch(calls);
    EXPECT_EQ(talking(), !c.stopped) << c.limit << " " << c.talked.count();
    EXPECT_EQ(room->mic()->muted(), c.stopped) << c.limit << " " << c.talked.count();
    mc::radio_off_air(calls);
  }
}

TEST_F(RadioTest, TheWatchEndsAnIdleChannelWhenNobodyIsOnAir) {
  const auto room = open();
  room->join("ann.phone");
  room->publish_audio("ann.phone", false);
  // The cases stay one second to either side of 1800 s, so the time that passes during the test
  // itself does not decide them.
  const auto idle_for = [&](std::chrono::seconds s) {
    slot([&](auto& slot) {
      slot->last_activity = std::chrono::steady_clock::now() - s;
      return 0;
    });
  };
  idle_for(1799s);
  room->mute("ann.phone", true);
  ASSERT_TRUE(wait_until([&] { return room->events()->size() == 0; }));
  std::this_thread::sleep_for(50ms);
  // This is set again once the mute event has been handled, because handling events can move the
  // time of the last activity.
  idle_for(1799s);
  mc::radio_watch(calls);
  EXPECT_TRUE(slot([](auto& s) { return s != nullptr; }));
  // Idle long enough, but somebody is on air: kept.
  room->mute("ann.phone", false);
  ASSERT_TRUE(wait_until([&] { return room->events()->size() == 0; }));
  std::this_thread::sleep_for(50ms);
  idle_for(1801s);
  mc::radio_watch(calls);
  EXPECT_TRUE(slot([](auto& s) { return s != nullptr; }));
  room->mute("ann.phone", true);
  ASSERT_TRUE(wait_until([&] { return room->events()->size() == 0; }));
  std::this_thread::sleep_for(50ms);
  // The unmuting above counted as activity, so the channel has to be made idle again before the
  // watch can end it.
  idle_for(1801s);
  mc::radio_watch(calls);
  EXPECT_TRUE(slot([](auto& s) { return s == nullptr; }));
  // The watch empties the slot before it returns, but the room may close a little later, so only
  // this check waits.
  EXPECT_TRUE(wait_until([&] { return room->closed(); }));
}

TEST_F(RadioTest, TheWatchLeavesAConnectingChannelAlone) {
  steps.runtime = nullptr;
  ASSERT_TRUE(mc::radio_join_run(calls, kChat, steps).has_value());
  slot([](auto& s) {
    // Two hours is far beyond the idle limit, so only the missing room can be what keeps this
    // channel.
    s->last_activity = std::chrono::steady_clock::now() - 7200s;
    return 0;
  });
  mc::radio_watch(calls);
  EXPECT_TRUE(slot([](auto& s) { return s != nullptr; }));
}

}  // namespace
}  // namespace radio_test
