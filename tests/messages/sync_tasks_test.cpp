// The sync's background tasks on a manual clock: the timer's wake-ups and its hand-over of
// ended calls, and against the development service with real MLS the outgoing task's call
// records and outbox, the scheduled queue's upkeep, the reconcile pass and the profile-key
// requests.
#include <gtest/gtest.h>

#include <sstream>

#include "base/clock.hpp"
#include "base/data_layout.hpp"
#include "base/secrets.hpp"
#include "calls/calls_port.hpp"
#include "chat/records.hpp"
#include "live/live.hpp"
#include "live/news.hpp"
#include "messages/diag_log.hpp"
#include "messages/history_file.hpp"
#include "messages/messenger.hpp"
#include "messages/tasks/conversations_sync.hpp"
#include "messages/tasks/outgoing_task.hpp"
#include "messages/tasks/reconcile.hpp"
#include "messages/tasks/timer_task.hpp"
#include "posting_support.hpp"
#include "support/files.hpp"

using namespace melvok_desktop;
using namespace posting_test;
namespace mm = melvok_desktop::messages;

namespace {

// Calls that end when told; every call of the timer's kept in order.
class CallsSeen final : public calls::CallsPort {
 public:
  // The names of the timer's calls in the order they came, so a test can check the sequence and
  // not just that each was made.
  std::vector<std::string> seen;
  std::vector<calls::EndedCall> ended;

  // The methods that a timer tick is not tested on answer as if no call were running: empty
  // values, false, or an error for the key.
  std::optional<calls::CallSlotView> call_slot() override { return std::nullopt; }
  bool call_current() override { return false; }
  void call_ring(const calls::CallSignal&, bool) override {}
  void call_busy(const calls::CallSignal&) override {}
  void call_accepted(std::uint64_t) override {}
  void call_finish(std::uint64_t, std::string_view) override {}
  void call_end_any() override {}
  void group_call_gain(std::string_view, std::string_view) override {}
  void group_call_lose(std::string_view) override {}
  std::vector<calls::MediaKeyHeld> media_keys() override { return {}; }
  Result<std::string> media_key_derive(std::string_view, std::string_view) override { return fail("no call"); }
  void media_key_set(std::uint64_t, std::string_view) override {}
  void on_air_elsewhere(std::string_view) override {}
  void call_watch() override { seen.push_back("watch"); }
  // Gives the list away and leaves an empty one behind, so a second tick gets nothing unless the
  // test fills it again.
  std::vector<calls::EndedCall> ended_calls_take() override {
    seen.push_back("ended");
    return std::exchange(ended, {});
  }
  void active_call_check() override { seen.push_back("check"); }
  void call_view_sync() override { seen.push_back("view"); }
  std::optional<calls::RadioRoomView> radio_room() override { return std::nullopt; }
  bool radio_clear_set(std::uint64_t, bool) override { return false; }
  calls::RadioTalkStop radio_talk_stop() override { return {}; }
  std::optional<calls::RadioMic> radio_mic_read() override { return std::nullopt; }
  void radio_mic_set(const calls::RadioMic&) override {}
  void radio_release_send(std::shared_ptr<calls::RadioRoom>) override {}
};

// A linked computer: its account at the service, session and storage key in its key store,
// its Messenger over its data folder.
class Desk {
 public:
  // The account is made first, because the session is built from the ids and tokens in its answer.
  // The session and the storage key are in the store before a test opens the crypto store or the
  // history through parts_.
  Desk(const melvok_test::DevService& service, const std::string& name) {
    account_ = service.control("POST", "/_test/accounts", {{"displayName", name}, {"device", {{"name", name}}}});
    session_ = {account_["userId"], account_["deviceId"], account_["accessToken"], account_["refreshToken"]};
    store_.put(kEntrySession, service::session_to_json(session_));
    store_.put(kEntryStorageKey, std::string(64, 'c'));
    parts_.layout = DataLayout(data_.path());
    parts_.keys = store_.keys();
    parts_.messenger = std::make_shared<mm::Messenger>();
    parts_.news = std::make_shared<News>();
    parts_.live = std::make_shared<live::Live>();
  }

  const mm::TaskParts& parts() const { return parts_; }
  const std::string& user() const { return session_.user_id; }
  const std::string& device() const { return session_.device_id; }
  std::string self_chat() const { return account_["selfConversationId"]; }
  mm::ApiCtx ctx() const { return {parts_.layout.root(), parts_.keys}; }
  // The messenger lock is held while the store is opened and let go on return; the handle stays
  // usable after that. Failures throw, since a method that returns a value cannot use the fatal
  // assertions.
  mc::CryptoHandle crypto() {
    auto held = mm::messenger_lock(*parts_.messenger);
    auto opened = mm::crypto_open(held, parts_.layout, parts_.keys);
    if (!opened) throw std::runtime_error("crypto_open: " + opened.error());
    return opened->crypto;
  }
  // Returns a copy of what is saved. Changing it does nothing until it is given to save(), and a
  // copy taken before a pass does not show what that pass wrote, so tests load it again.
  chat::History history() {
    auto loaded = mm::history_load(parts_.layout, parts_.keys, parts_.messenger->history);
    if (!loaded) throw std::runtime_error("history_load: " + loaded.error());
    return *loaded;
  }
  void save(const chat::History& h) {
    if (auto saved = mm::history_save(parts_.layout, parts_.keys, h, parts_.messenger->history); !saved) {
      throw std::runtime_error("history_save: " + saved.error());
    }
  }
  // The self chat known to the service and with a group of its own here.
  void self_group() {
    // Needed before a pass that posts to the account's own devices: without a group here there is
    // nothing to encrypt with, and without the row in the history the self chat is not known.
    ok(mc::group_create(crypto(), self_chat(), admin_rules(user())), "create");
    save(chat::History{{"conversations", {{{"id", self_chat()}, {"kind", "self"}, {"lastAt", 0}}}}});
  }
  std::vector<std::string> events() const {
    std::vector<std::string> out;
    if (!std::filesystem::exists(parts_.layout.diag_log())) return out;
    std::istringstream in(melvok_test::file_read(parts_.layout.diag_log()));
    for (std::string line; std::getline(in, line);) out.push_back(line.substr(line.find(' ') + 1));
    return out;
  }

 private:
  json account_;
  service::Session session_;
  // The store and the folder are declared before parts_, which is filled from them, so parts_ is
  // destroyed first.
  melvok_test::FakeKeyStore store_;
  melvok_test::TempDir data_;
  mm::TaskParts parts_;
};

class ManualTime : public ::testing::Test {
 protected:
  // Real waits stay real (the service's requests keep their time limits); the clock moves
  // only when told.
  void SetUp() override {
    // Starts at the real time so that local times agree with the service's at the outset; from
    // then on the clock moves by advance() alone, which makes exact comparisons such as nextAt
    // possible.
    clock_ = std::make_shared<ManualClock>(SystemClock().wall_ms(), 1);
    set_clock(clock_);
  }
  // The clock belongs to the process, so it is taken out again, or tests after this one would run
  // on a stopped clock.
  void TearDown() override { set_clock(nullptr); }
  std::shared_ptr<ManualClock> clock_;
};

class SyncTasksService : public ManualTime {
 protected:
  // Counts attempts, not successes: a post answered with 503 is in this number too. That is how
  // the retry tests tell a silent pass from a failed one.
  std::size_t posts_to(const std::string& chat) const {
    return service_.requests_to("/api/v1/conversations/" + chat + "/mls/message").size();
  }
  Service service_;
  // Built with the service above it, and before SetUp runs, so the account is made while the
  // ordinary clock is still in place.
  Desk desk_{service_, "Ada"};
};

}  // namespace

TEST_F(ManualTime, TimerWakesTheSyncEveryMinuteAndAtTheEarliestDueTime) {
  mm::TaskParts parts;
  parts.messenger = std::make_shared<mm::Messenger>();
  parts.live = std::make_shared<live::Live>();
  mm::TimerState state = mm::timer_state_new();

  EXPECT_FALSE(mm::timer_tick(parts, state));
  clock_->advance(59'999);
  EXPECT_FALSE(mm::timer_tick(parts, state));
  clock_->advance(1);
  // The tick at 60,000 ms is the first to wake the sync; the one at 59,999 did not. It leaves one
  // permit on sync_wake, and an immediate further tick adds none.
  EXPECT_TRUE(mm::timer_tick(parts, state));
  EXPECT_EQ(parts.live->sync_wake.permits(), 1u);
  EXPECT_FALSE(mm::timer_tick(parts, state));

  // A message that expires in 5 s: the round after it, once.
  mm::timer_due_note(*parts.messenger->tasks, now_ms() + 5'000);
  clock_->advance(4'999);
  EXPECT_FALSE(mm::timer_tick(parts, state));
  clock_->advance(1);
  // The due time is used up by this wake, so the next tick stays quiet although the time still
  // lies in the past.
  EXPECT_TRUE(mm::timer_tick(parts, state));
  EXPECT_FALSE(mm::timer_tick(parts, state));
  // The minute counts from the last periodic wake, not from the due one.
  clock_->advance(60'000 - 5'000);
  EXPECT_TRUE(mm::timer_tick(parts, state));
  // Nothing noted: no due wake.
  mm::timer_due_note(*parts.messenger->tasks, mm::kNothingDue);
  clock_->advance(59'000);
  // One second short of the next minute, so a wake here could come just from a due time, and
  // kNothingDue must not count as one.
  EXPECT_FALSE(mm::timer_tick(parts, state));
}

TEST_F(ManualTime, TimerHandsEndedCallsToTheOutgoingTask) {
  auto calls_seen = std::make_shared<CallsSeen>();
  mm::TaskParts parts;
  parts.messenger = std::make_shared<mm::Messenger>();
  parts.calls = calls_seen;
  mm::TimerState state = mm::timer_state_new();
  calls_seen->ended = {calls::EndedCall{"c1", "room-1", {}, 12, true, "hung_up"}};
  mm::timer_tick(parts, state);
  // The ended calls are taken after the watch, which may have just ended one, and before the check
  // and the view.
  EXPECT_EQ(calls_seen->seen, (std::vector<std::string>{"watch", "ended", "check", "view"}));
  EXPECT_EQ(parts.messenger->tasks->outgoing.permits(), 1u);
  mm::timer_tick(parts, state);
  // The second tick had no ended calls to hand over. The list still holds the one from the first
  // tick: it was neither replaced by an empty list nor added twice.
  auto taken = mm::ended_calls_take(*parts.messenger->tasks);
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].room_name, "room-1");
}

TEST(SyncTaskParts, DueTimeIsTheEarliestExpiryOrScheduledDeviceTime) {
  // A message without expiresAt whose time sits in held.deviceAt. At 700 it comes before the
  // expiry at 900 in the third case, so both kinds of time enter the same minimum.
  const json scheduled{{"id", "m2"},        {"conversationId", "c"}, {"createdAt", 500},
                       {"status", "scheduled"}, {"held", {{"sid", "s"}, {"deviceAt", 700}}}};
  struct Case {
    json messages;
    std::int64_t want;
  };
  // In the last case 1.5 and "5" are both smaller than any other time in the table, yet neither is
  // an integer, so they are passed over and nothing is due.
  const std::vector<Case> cases = {
      {json::array(), mm::kNothingDue},
      {json::array({{{"id", "a"}, {"expiresAt", 900}}, {{"id", "b"}, {"expiresAt", 800}}}), 800},
      {json::array({{{"id", "a"}, {"expiresAt", 900}}, scheduled}), 700},
      {json::array({{{"id", "a"}, {"expiresAt", 1.5}}, {{"id", "b"}, {"expiresAt", "5"}}}), mm::kNothingDue},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mm::history_due_earliest(json{{"messages", c.messages}}), c.want) << c.messages.dump();
  }
}

TEST(SyncTaskParts, CallRecordPartsAndOutboxDelays) {
  // Who called decides the status: an outgoing call is call_out even when it lasted 0 seconds. An
  // incoming one is call_in, or call_missed when its end reason says so.
  EXPECT_EQ(mm::call_record_parts({"c", "r1", {}, 0, true, "hung_up"}).status, "call_out");
  EXPECT_EQ(mm::call_record_parts({"c", "r1", {}, 65, false, "hung_up"}).status, "call_in");
  const auto missed = mm::call_record_parts({"c", "r1", {}, 0, false, "missed"});
  EXPECT_EQ(missed.status, "call_missed");
  // The id is made from the room name and not drawn at random, so the same call gives the same id
  // each time. That is what lets a later pass see that it is already recorded.
  EXPECT_EQ(missed.id, "call:r1");
  EXPECT_EQ(missed.text, "audio:0");
  const auto group = mm::call_record_parts({"c", "r2", {"u1", "u2"}, 3'000'000, false, "hung_up"});
  // The length is capped: 3,000,000 becomes 999999. The ids of the people follow after a second
  // colon, joined by commas; a call without such a list ends after the number.
  EXPECT_EQ(group.text, "audio:999999:u1,u2");
  // The wait starts at 30 s and doubles with each try. Seven tries would give 3,840,000 ms, so the
  // limit of one hour applies from there on.
  const std::vector<std::int64_t> want = {30'000, 60'000, 120'000, 240'000, 480'000, 960'000, 1'920'000, 3'600'000, 3'600'000};
  for (std::size_t tries = 0; tries < want.size(); ++tries) {
    EXPECT_EQ(mm::outbox_delay_ms(static_cast<std::int64_t>(tries)), want[tries]) << tries;
  }
}

TEST_F(SyncTasksService, EndedCallIsRecordedAndToldToTheOwnDevices) {
  desk_.self_group();
  chat::History h = desk_.history();
  const std::string chat = "5d0e4f1a-0000-4000-8000-00000000c0c0";
  // This chat exists in the history alone and has no group. The pass can still record the call,
  // because the post goes to the self chat and not to this one.
  h["conversations"].push_back({{"id", chat}, {"kind", "direct"}, {"lastAt", 0}, {"lastText", ""}});
  desk_.save(h);

  auto done = mm::outgoing_pass(desk_.parts(), {calls::EndedCall{chat, "room-9", {}, 42, true, "hung_up"}});
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->calls_recorded, 1u);
  EXPECT_TRUE(done->changed);
  EXPECT_EQ(posts_to(desk_.self_chat()), 1u);

  h = desk_.history();
  auto run = chat::records_of(h["messages"]);
  const json* record = chat::find_by_id(run, "call:room-9");
  ASSERT_NE(record, nullptr);
  EXPECT_EQ((*record)["status"], "call_out");
  // The call's length of 42 appears in the record, while the chat's lastText below gets a short
  // mark in place of this raw text.
  EXPECT_EQ((*record)["text"], "audio:42");
  EXPECT_EQ((*record)["senderUserId"], desk_.user());
  EXPECT_EQ(chat::chat_record(h, chat)->at("lastText"), "\xF0\x9F\x93\x9E");
  // The post went out at once, so nothing may wait in the outbox. Either a missing list or an
  // empty one is accepted.
  EXPECT_FALSE(h.contains("outbox") && !h["outbox"].empty());

  // The same call given again is not recorded twice.
  auto again = mm::outgoing_pass(desk_.parts(), {calls::EndedCall{chat, "room-9", {}, 42, true, "hung_up"}});
  ASSERT_TRUE(again) << again.error();
  // The record call:room-9 is found in the history, so the call is skipped and the message count
  // stays at one.
  EXPECT_EQ(again->calls_recorded, 0u);
  EXPECT_EQ(chat::records_of(desk_.history()["messages"]).size(), 1u);
}

TEST_F(SyncTasksService, FailedCallPostWaitsInTheOutboxAndIsDroppedAfterEightTries) {
  desk_.self_group();
  const std::string path = "/api/v1/conversations/" + desk_.self_chat() + "/mls/message";
  // With times 0 the scripted failure does not run out: all nine posts of this test are answered
  // with it.
  service_.script({{"path", path}, {"status", 503}, {"times", 0}});

  auto first = mm::outgoing_pass(desk_.parts(), {calls::EndedCall{desk_.self_chat(), "room-1", {}, 0, false, "missed"}});
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(posts_to(desk_.self_chat()), 1u);
  auto box = desk_.history()["outbox"];
  ASSERT_EQ(box.size(), 1u);
  // The post made while recording the call is not counted as a try, so the entry starts at 0 and
  // its first wait is the 30 s step.
  EXPECT_EQ(box[0]["tries"], 0);
  EXPECT_EQ(box[0]["conversationId"], desk_.self_chat());
  // The entry keeps the chat, the kind and the complete body, so a later pass can send it without
  // the ended call, which is handed over just once.
  EXPECT_EQ(box[0]["kind"], "sync");
  EXPECT_EQ(box[0]["body"]["sync"]["op"], "call");
  EXPECT_EQ(box[0]["body"]["sync"]["call"]["status"], "call_missed");
  EXPECT_EQ(box[0]["nextAt"], now_ms() + 30'000);

  // Not yet due, then due: each failed retry doubles the wait.
  clock_->advance(29'999);
  // One millisecond before nextAt the pass leaves the entry alone. At the exact time it is due, as
  // the next step shows.
  ASSERT_TRUE(mm::outgoing_pass(desk_.parts(), {}));
  EXPECT_EQ(posts_to(desk_.self_chat()), 1u);
  clock_->advance(1);
  ASSERT_TRUE(mm::outgoing_pass(desk_.parts(), {}));
  EXPECT_EQ(posts_to(desk_.self_chat()), 2u);
  box = desk_.history()["outbox"];
  // The failed retry raises tries to 1, and the new wait is counted from the time of that retry:
  // now + 60,000.
  EXPECT_EQ(box[0]["tries"], 1);
  EXPECT_EQ(box[0]["nextAt"], now_ms() + 60'000);
  clock_->advance(59'999);
  ASSERT_TRUE(mm::outgoing_pass(desk_.parts(), {}));
  EXPECT_EQ(posts_to(desk_.self_chat()), 2u);
  clock_->advance(1);
  ASSERT_TRUE(mm::outgoing_pass(desk_.parts(), {}));
  EXPECT_EQ(posts_to(desk_.self_chat()), 3u);

  // Tries 3 to 8: the eighth failed try drops it.
  for (int tries = 2; tries < 8; ++tries) {
    // Advances by exactly the wait the entry has at this count: 120 s for 2, up to one hour for 7.
    // The pass at tries 7 makes the eighth failed retry, and the entry is dropped there instead of
    // waiting again.
    clock_->advance(mm::outbox_delay_ms(tries));
    auto pass = mm::outgoing_pass(desk_.parts(), {});
    ASSERT_TRUE(pass) << pass.error();
    EXPECT_EQ(pass->outbox_dropped, tries == 7 ? 1u : 0u) << tries;
  }
  // One post while recording, two retries before the loop and six within it make nine.
  EXPECT_EQ(posts_to(desk_.self_chat()), 9u);
  EXPECT_TRUE(desk_.history()["outbox"].empty());
  EXPECT_EQ(desk_.events(),
            (std::vector<std::string>{"outbox_dropped chat=" + mm::diag_short_id(desk_.self_chat())}));
}

TEST_F(SyncTasksService, OutboxPostThatGoesOutLeavesAndTellsTheNews) {
  desk_.self_group();
  const std::string path = "/api/v1/conversations/" + desk_.self_chat() + "/mls/message";
  // One failure and then normal answers: the first pass puts the post into the outbox, and the
  // retry after 30 s gets through.
  service_.script({{"path", path}, {"status", 503}, {"times", 1}});
  ASSERT_TRUE(mm::outgoing_pass(desk_.parts(), {calls::EndedCall{desk_.self_chat(), "room-2", {}, 5, false, "hung_up"}}));
  ASSERT_EQ(desk_.history()["outbox"].size(), 1u);
  clock_->advance(30'000);
  auto pass = mm::outgoing_pass(desk_.parts(), {});
  ASSERT_TRUE(pass) << pass.error();
  EXPECT_EQ(pass->outbox_sent, 1u);
  // Emptying the outbox counts as a change even though no call was recorded in this pass.
  EXPECT_TRUE(pass->changed);
  EXPECT_EQ(posts_to(desk_.self_chat()), 2u);
  EXPECT_TRUE(desk_.history()["outbox"].empty());
}

TEST_F(SyncTasksService, ScheduledEntriesAreResealedAndSettled) {
  desk_.self_group();
  const std::string chat = make_chat(service_, "group", {desk_.user()});
  ok(mc::group_create(desk_.crypto(), chat, admin_rules(desk_.user())), "create");
  const std::uint64_t epoch = ok(mc::group_epoch(desk_.crypto(), chat), "epoch");

  // Two messages held at the service for a far time, sealed here for the current epoch.
  auto schedule = [&](const std::string& id, const std::string& text, std::uint64_t held_epoch) {
    // held_epoch is just what the local record claims; the payload is sealed with the group as it
    // stands. Passing another epoch therefore imitates a group that has moved on, without having
    // to change the group.
    const json plain{{"type", "text"}, {"text", text}, {"sentAt", 1}};
    const std::string dumped = plain.dump();
    const mc::Bytes content(dumped.begin(), dumped.end());
    json post{{"messageId", id},
              {"kind", "msg"},
              {"payload", b64(ok(mc::message_encrypt(desk_.crypto(), chat, content), "seal"))},
              {"sendAt", "2099-01-01T00:00:00Z"}};
    auto answer = service::api_call(desk_.ctx().data_dir, desk_.ctx().keys, "POST",
                                    "/conversations/" + chat + "/mls/message", &post);
    // Inside a lambda that returns a value a fatal assertion does not compile, so a failure is
    // thrown with the service's answer.
    if (!answer || answer->status != 200) throw std::runtime_error("schedule: " + (answer ? answer->body.dump() : answer.error()));
    // The local id and the service's id differ: the record is "local-" plus the id, and held.sid
    // holds the id the service knows. The upkeep matches an entry by sid. held.plain keeps the
    // content so it can be sealed again.
    return json{{"id", "local-" + id},       {"conversationId", chat}, {"senderUserId", desk_.user()},
                {"createdAt", now_ms()},     {"text", text},           {"status", "scheduled"},
                {"held", {{"sid", id}, {"plain", plain}, {"epoch", held_epoch}, {"deviceAt", now_ms() + 1000}}}};
  };
  chat::History h = desk_.history();
  h["conversations"].push_back({{"id", chat}, {"kind", "group"}, {"lastAt", 0}, {"lastText", ""}});
  // Epoch + 3 differs from the group's epoch, so the first entry needs a new seal. The second
  // matches and needs none, which leaves its delivery as the one thing to settle.
  h["messages"] = json::array({schedule("aaaaaaaa-1111-4000-8000-000000000001", "moved", epoch + 3),
                               schedule("aaaaaaaa-1111-4000-8000-000000000002", "delivered", epoch)});
  desk_.save(h);
  // Delivered before the pass runs, so the service already reports the entry as sent while the
  // local record still says scheduled.
  ASSERT_EQ(service_.control("POST", "/_test/scheduled/deliver", {{"id", "aaaaaaaa-1111-4000-8000-000000000002"}})["state"],
            "sent");

  auto pass = mm::outgoing_pass(desk_.parts(), {});
  ASSERT_TRUE(pass) << pass.error();
  EXPECT_EQ(pass->resealed, 1u);
  EXPECT_EQ(pass->settled, 1u);
  EXPECT_TRUE(pass->changed);

  const auto puts = service_.requests_to("/api/v1/conversations/" + chat + "/mls/scheduled/aaaaaaaa-1111-4000-8000-000000000001");
  // The path with the entry's id is asked once for the entry sealed again and not at all for the
  // delivered one, since a sent message has nothing left to replace.
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_TRUE(service_.requests_to("/api/v1/conversations/" + chat + "/mls/scheduled/aaaaaaaa-1111-4000-8000-000000000002").empty());
  h = desk_.history();
  EXPECT_EQ(h["messages"][0]["status"], "scheduled");
  // The stored epoch moves from epoch + 3 to the current one. If it stayed, each later pass would
  // seal the same message again.
  EXPECT_EQ(h["messages"][0]["held"]["epoch"], epoch);
  EXPECT_EQ(h["messages"][1]["status"], "sent");
  // A settled message loses its held part, and with it the kept content and the device time that
  // would otherwise still count as due. Its text becomes the last line of the chat.
  EXPECT_TRUE(h["messages"][1]["held"].is_null());
  EXPECT_EQ(chat::chat_record(h, chat)->at("lastText"), "delivered");

  // The service holds the new seal for the current epoch; a second pass has nothing to do.
  auto queued = service::api_call(desk_.ctx().data_dir, desk_.ctx().keys, "GET", "/conversations/" + chat + "/mls/scheduled");
  ASSERT_TRUE(queued) << queued.error();
  const json queue = queued->body;
  ASSERT_EQ(queue["entries"].size(), 2u);
  EXPECT_EQ(queue["entries"][0]["state"], "pending");
  EXPECT_EQ(queue["entries"][0]["epoch"], epoch);
  auto quiet = mm::outgoing_pass(desk_.parts(), {});
  ASSERT_TRUE(quiet);
  // The first entry now carries the current epoch and the second is no longer scheduled, so
  // neither is touched.
  EXPECT_EQ(quiet->resealed + quiet->settled, 0u);
}

TEST_F(SyncTasksService, ReconcilePassDrainsTheListAndCountsItsProgress) {
  desk_.self_group();
  const std::string other = service_.control("POST", "/_test/accounts", {{"displayName", "Ben"}})["userId"];
  // Five chats take five ways: known has a group here; askable and busy run at the service with
  // this device listed; unlisted has not started; closed carries closedAt in the history.
  const std::string known = make_chat(service_, "group", {desk_.user(), other});
  ok(mc::group_create(desk_.crypto(), known, admin_rules(desk_.user())), "create");
  const std::string askable = make_chat(service_, "group", {desk_.user(), other});
  const std::string busy = make_chat(service_, "group", {desk_.user(), other});
  const std::string unlisted = make_chat(service_, "group", {desk_.user(), other});
  const std::string closed = make_chat(service_, "group", {desk_.user(), other});
  // The groups that run at the service with this device listed.
  const json started{{"epoch", 3}, {"devices", {{{"userId", desk_.user()}, {"deviceId", desk_.device()}}}}};
  for (const std::string& chat : {askable, busy}) {
    service_.script({{"path", "/api/v1/conversations/" + chat + "/mls/state"}, {"status", 200}, {"body", started}});
  }
  // The state answer lets busy through the checks, and the rejoin request itself then fails with
  // 503, so the chat has to stay on the list.
  service_.script({{"path", "/api/v1/conversations/" + busy + "/mls/rejoin"}, {"status", 503}});

  chat::History h = desk_.history();
  // unlisted is not in reconcileTodo. It gets there because the pass is run with true, which adds
  // chats of the history that have no group here. closed is in the history too but is left out.
  h["conversations"].push_back({{"id", unlisted}, {"kind", "group"}});
  h["conversations"].push_back({{"id", closed}, {"kind", "group"}, {"closedAt", 5}});
  h["conversations"].push_back({{"id", known}, {"kind", "group"}});
  h["reconcileTodo"] = {known, askable, busy};
  desk_.save(h);

  auto left = mm::reconcile_run(desk_.parts(), true);
  ASSERT_TRUE(left);
  // The busy chat waits for a later pass; the unlisted one (a group not started) too.
  EXPECT_EQ(*left, 2u);
  // The chats left over keep their order, with the added one at the end. known is gone because its
  // group exists, askable because it was asked for.
  EXPECT_EQ(desk_.history()["reconcileTodo"], json::array({busy, unlisted}));
  EXPECT_EQ(service_.requests_to("/api/v1/conversations/" + askable + "/mls/rejoin").size(), 1u);
  EXPECT_EQ(service_.requests_to("/api/v1/conversations/" + busy + "/mls/rejoin").size(), 1u);
  // A chat with a local group is struck off without a question to the service, and a closed one is
  // not looked at.
  EXPECT_TRUE(service_.requests_to("/api/v1/conversations/" + known + "/mls/state").empty());
  EXPECT_TRUE(service_.requests_to("/api/v1/conversations/" + closed + "/mls/state").empty());
  {
    auto& p = desk_.parts().messenger->reconcile;
    // The progress is shared with other threads, so it is read under its mutex.
    std::lock_guard lock(p.mutex);
    EXPECT_EQ(p.total, 4u);
    // done counts the chats handled, not the ones solved: the three listed and the added one make
    // 4, including the two that wait for a later pass.
    EXPECT_EQ(p.done, 4u);
    EXPECT_FALSE(p.running);
  }

  // Without adding: the list as it is, and the busy chat now asked.
  service_.script({{"path", "/api/v1/conversations/" + busy + "/mls/state"}, {"status", 200}, {"body", started}});
  auto second = mm::reconcile_run(desk_.parts(), false);
  ASSERT_TRUE(second);
  // The 503 was used up by the first pass, so busy is asked successfully and leaves the list.
  // unlisted still has epoch 0 and remains.
  EXPECT_EQ(*second, 1u);
  EXPECT_EQ(desk_.history()["reconcileTodo"], json::array({unlisted}));
}

TEST_F(SyncTasksService, ReconcileLaterRunsAfterItsDelayAndStopsWithTheBackend) {
  desk_.self_group();
  const std::string other = service_.control("POST", "/_test/accounts", {{"displayName", "Ben"}})["userId"];
  const std::string known = make_chat(service_, "group", {desk_.user(), other});
  ok(mc::group_create(desk_.crypto(), known, admin_rules(desk_.user())), "create");
  chat::History h = desk_.history();
  // The one chat on the list has a group here, so the pass can strike it off without waiting for
  // any answer about it.
  h["reconcileTodo"] = {known};
  desk_.save(h);
  mm::reconcile_later(desk_.parts(), false, std::chrono::milliseconds(1));
  // A second ask with a long delay must end with the stop, not after its wait.
  mm::reconcile_later(desk_.parts(), false, std::chrono::hours(1));
  // Polls for at most 500 times 10 ms, about five seconds, since the pass runs on its own thread.
  // These are real waits; the manual clock is not moved.
  for (int i = 0; i < 500 && desk_.history().contains("reconcileTodo") && !desk_.history()["reconcileTodo"].empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(desk_.history()["reconcileTodo"], json::array());
  // Has to interrupt the hour-long wait of the second request. If it waited the delay out, the
  // test would hang here.
  mm::sync_threads_stop(*desk_.parts().messenger->tasks);
}

TEST_F(SyncTasksService, ConversationsSyncAsksForMissingKeysInBatchesOfTwoHundred) {
  desk_.self_group();
  chat::History h = desk_.history();
  std::vector<std::string> people;
  for (int i = 0; i < 260; ++i) {
    // Room for the 36 characters of an id and the closing zero. The number fills the last twelve
    // digits, so all 260 ids differ.
    char id[37];
    std::snprintf(id, sizeof id, "0b8c1d2e-0000-4000-8000-%012d", i);
    people.emplace_back(id);
  }
  // Ten people whose key of version 2 the history holds; one with an older key.
  h["users"] = json::array();
  for (int i = 0; i < 10; ++i) h["users"].push_back({{"id", people[i]}, {"profileKey", std::string(44, 'A')}, {"keyVersion", 2}});
  // Version 1 is below the wanted version 2, so this person still counts as lacking the key. Of
  // 260 people, ten are covered and 250 remain.
  h["users"].push_back({{"id", people[10]}, {"profileKey", std::string(44, 'A')}, {"keyVersion", 1}});
  desk_.save(h);
  mm::SyncTasks& tasks = *desk_.parts().messenger->tasks;

  // Pairs of another account count for nothing.
  for (const auto& p : people) mm::wanted_key_add(tasks.wanted, "someone-else", p, 2);
  // Set by hand, as if a run had been started. conversations_sync has to clear it even when there
  // is nothing to ask, or later starts would be held back.
  tasks.key_gate.running = true;
  EXPECT_EQ(mm::conversations_sync(desk_.parts()), 0u);
  EXPECT_FALSE(tasks.key_gate.running);
  EXPECT_EQ(posts_to(desk_.self_chat()), 0u);

  for (const auto& p : people) EXPECT_TRUE(mm::wanted_key_add(tasks.wanted, desk_.user(), p, 2));
  // The pair of account, person and version is already noted, so adding it again reports false and
  // the person is not asked for twice.
  EXPECT_FALSE(mm::wanted_key_add(tasks.wanted, desk_.user(), people[0], 2));
  // 250 people lack the key: two messages, 200 and 50.
  EXPECT_EQ(mm::conversations_sync(desk_.parts()), 2u);
  EXPECT_EQ(posts_to(desk_.self_chat()), 2u);
  {
    // The list can be filled from other threads, so its mutex is held for the look. It must be
    // empty after the run, including the ten people whose key was already there.
    std::lock_guard lock(tasks.wanted.mutex);
    EXPECT_TRUE(tasks.wanted.pairs.empty());
  }
  // Within 30 s of that run no other starts.
  mm::wanted_key_add(tasks.wanted, desk_.user(), people[20], 2);
  // The gate counts from the last run. At the same clock time a start is refused although a wanted
  // pair is waiting; after exactly 30,000 ms it is allowed.
  EXPECT_FALSE(mm::conversations_sync_start(desk_.parts()));
  clock_->advance(30'000);
  EXPECT_TRUE(mm::conversations_sync_start(desk_.parts()));
  // The started run works on its own thread. Stopping comes before the count so that the run has
  // ended: its one wanted person makes one more message, three in all.
  mm::sync_threads_stop(tasks);
  EXPECT_EQ(posts_to(desk_.self_chat()), 3u);
}
