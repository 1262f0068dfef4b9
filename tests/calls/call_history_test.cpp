// The calls tab: rows built from the history's call records (their texts, times, chats and
// order), the count of missed calls, and the deletion of call records; then `calls_list`
// through the dispatcher on a stored history: the first list's seen mark, the duress view
// and the page's fixture.
#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/clock.hpp"
#include "base/secrets.hpp"
#include "calls/call_history.hpp"
#include "chat/chat_list.hpp"
#include "messages/history_file.hpp"
#include "service/fake_key_store.hpp"
#include "service/settings.hpp"
#include "support/command_harness.hpp"

namespace md = melvok_desktop;
namespace mc = melvok_desktop::calls;
using nlohmann::json;

namespace {

constexpr const char* kDirect = "11111111-1111-4111-8111-111111111111";
constexpr const char* kGroup = "22222222-2222-4222-8222-222222222222";
constexpr const char* kTitled = "33333333-3333-4333-8333-333333333333";
constexpr const char* kStranger = "44444444-4444-4444-8444-444444444444";
constexpr const char* kAda = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";
constexpr const char* kNobody = "bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb";

// The time is taken as json rather than as a number type, so a test can also store a fraction or a
// value too large for a signed 64-bit integer.
json call_record(const std::string& id, const std::string& chat, const std::string& status, const std::string& text,
                 json at) {
  return json{{"id", id}, {"conversationId", chat}, {"status", status}, {"text", text}, {"createdAt", std::move(at)}};
}

// Ada's chat of two (no title), a titled group, a titled chat of two, and a chat of two with
// a person the history does not know.
json chats_history() {
  // The known user has both a display name "Ada L" and an alias "Ada". The rows below expect the
  // alias and the tone 3.
  return json{{"conversations",
               {{{"id", kDirect}, {"kind", "direct"}, {"peerUserId", kAda}},
                {{"id", kGroup}, {"kind", "group"}, {"title", "Climbing"}, {"peerUserId", kAda}},
                {{"id", kTitled}, {"kind", "direct"}, {"title", "Mum"}, {"peerUserId", kAda}},
                {{"id", kStranger}, {"kind", "direct"}, {"title", ""}, {"peerUserId", kNobody}}}},
              {"users", {{{"id", kAda}, {"displayName", "Ada L"}, {"alias", "Ada"}, {"nameTone", 3}}}},
              {"messages", json::array()}};
}

std::vector<std::string> ids_of(const std::vector<mc::CallRow>& rows) {
  std::vector<std::string> ids;
  for (const auto& row : rows) ids.push_back(row.id);
  return ids;
}

TEST(CallHistoryRows, TextsGiveTheMediaAndTheSeconds) {
  struct Case {
    const char* text;
    bool video;
    std::int64_t seconds;
  };
  // The part before the first colon means video only if it is exactly "video"; "Video" and "video
  // " count as audio. The seconds run up to the next colon and must be a whole number with at most
  // one sign, so "x:1a" gives 0 and not 1, and "+-3" gives 0 too. Both ends of the signed 64-bit
  // range are accepted, and one step beyond either end gives 0.
  const Case cases[] = {
      {"video:75", true, 75},
      {"video", true, 0},
      {":12", false, 12},
      {"x:1a", false, 0},
      {"audio:-5", false, -5},
      {"audio:+7", false, 7},
      {"audio:-", false, 0},
      {"audio:+", false, 0},
      {"audio:+-3", false, 0},
      {"audio:", false, 0},
      {"", false, 0},
      {"Video:3", false, 3},
      {"video :3", false, 3},
      {"audio:42:aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa", false, 42},
      {"audio: 4", false, 0},
      {"audio:9223372036854775807", false, std::numeric_limits<std::int64_t>::max()},
      {"audio:9223372036854775808", false, 0},
      {"audio:-9223372036854775808", false, std::numeric_limits<std::int64_t>::min()},
      {"audio:-9223372036854775809", false, 0},
  };
  json h = chats_history();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // The times fall from 1000 as i grows. The rows come back newest first, so row i belongs to
    // case i.
    h["messages"].push_back(call_record("call:" + std::to_string(i), kDirect, "call_in", cases[i].text, 1000 - i));
  }
  const auto rows = mc::call_rows_build(h);
  // An ASSERT, because the loop below indexes rows by the number of cases.
  ASSERT_EQ(rows.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(rows[i].video, cases[i].video) << cases[i].text;
    EXPECT_EQ(rows[i].seconds, cases[i].seconds) << cases[i].text;
  }
}

TEST(CallHistoryRows, EachRowShowsItsChatAndLeavesOutWhatIsNoCallOfAKnownChat) {
  json h = chats_history();
  auto& m = h["messages"];
  m.push_back(call_record("call:direct", kDirect, "call_missed", "audio:0", 500));
  // A group call's text carries a user id as a third part. The seconds are still 61, and the row
  // names no peer.
  m.push_back(call_record("call:group", kGroup, "call_out", "video:61:" + std::string(kAda), 400));
  m.push_back(call_record("call:titled", kTitled, "call_in", "audio:5", 300));
  m.push_back(call_record("call:stranger", kStranger, "call_in", "audio:1", 200));
  // The records that have to be left out carry the time 900, later than the valid ones, so one let
  // in by mistake would show up at the top. This one is in a chat the history does not have.
  m.push_back(call_record("call:gone", "55555555-5555-4555-8555-555555555555", "call_in", "audio:1", 900));
  m.push_back(call_record("call:word", kDirect, "sent", "audio:1", 900));
  // The bare prefix "call_" with nothing after it does not make a row.
  m.push_back(call_record("call:prefix", kDirect, "call_", "audio:1", 900));
  json chat_not_text = call_record("call:n1", kDirect, "call_in", "audio:1", 900);
  // A chat id or a record id that is not text leaves the record out, and must not throw.
  chat_not_text["conversationId"] = 7;
  m.push_back(chat_not_text);
  json id_not_text = call_record("call:n2", kDirect, "call_in", "audio:1", 900);
  id_not_text["id"] = nullptr;
  m.push_back(id_not_text);
  // An entry that is plain text instead of an object is passed over as well.
  m.push_back("call:text");
  // No usable time sorts as 0, last.
  m.push_back(call_record("call:float", kDirect, "call_in", "audio:2", 5.5));
  // 2^63 is one more than the largest signed 64-bit value, so it cannot be used as a time.
  m.push_back(call_record("call:huge", kDirect, "call_in", "audio:2", json(std::uint64_t{1} << 63)));
  json no_text = call_record("call:notext", kDirect, "call_in", "", 100);
  // A record with no text at all is still a call: audio, with 0 seconds.
  no_text.erase("text");
  m.push_back(no_text);

  const auto rows = mc::call_rows_build(h);
  // A chat's own title wins over the name of its other person, but the row for "Mum" still carries
  // that person's id and tone. For a person the history does not know, the id stays while the
  // title is empty and the tone 0. The last two rows share the time 0 and keep their stored order.
  const std::vector<mc::CallRow> expected = {
      {"call:direct", kDirect, "Ada", false, kAda, 3, "call_missed", false, 0, 500},
      {"call:group", kGroup, "Climbing", true, std::nullopt, 0, "call_out", true, 61, 400},
      {"call:titled", kTitled, "Mum", false, kAda, 3, "call_in", false, 5, 300},
      {"call:stranger", kStranger, "", false, kNobody, 0, "call_in", false, 1, 200},
      {"call:notext", kDirect, "Ada", false, kAda, 3, "call_in", false, 0, 100},
      {"call:float", kDirect, "Ada", false, kAda, 3, "call_in", false, 2, 0},
      {"call:huge", kDirect, "Ada", false, kAda, 3, "call_in", false, 2, 0},
  };
  EXPECT_EQ(rows, expected);
}

TEST(CallHistoryRows, NewestFirstEqualTimesInStoredOrderAndOnlyThe300Newest) {
  json h = chats_history();
  auto& m = h["messages"];
  m.push_back(call_record("call:a", kDirect, "call_in", "audio:1", 10));
  m.push_back(call_record("call:b", kDirect, "call_in", "audio:1", 30));
  m.push_back(call_record("call:c", kDirect, "call_in", "audio:1", 10));
  m.push_back(call_record("call:d", kDirect, "call_in", "audio:1", 30));
  // b and d share the time 30, a and c the time 10. Within each pair the one stored first comes
  // first, so the sort has to be stable.
  EXPECT_EQ(ids_of(mc::call_rows_build(h)), (std::vector<std::string>{"call:b", "call:d", "call:a", "call:c"}));

  // 301 records, stored in no order of time: the oldest is the one left out.
  m = json::array();
  // 7919 and 301 have no common factor, so the remainders run through 0 to 300 with each value
  // once: 0, 93, 186, 279, 71 and so on. The oldest record, at time 0, is the first one stored, so
  // a cut made before sorting would keep it.
  for (int i = 0; i < 301; ++i) m.push_back(call_record("call:" + std::to_string(i), kDirect, "call_in", "", (i * 7919) % 301));
  const auto rows = mc::call_rows_build(h);
  ASSERT_EQ(rows.size(), 300u);
  EXPECT_EQ(rows.front().at, 300);
  EXPECT_EQ(rows.back().at, 1);
  // Confirms that the record at time 0 is the one that was dropped.
  EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](const mc::CallRow& r) { return r.at == 0; }), 0);
}

TEST(CallHistoryRows, MissedCountsOnlyMissedCallsAfterTheSeenMark) {
  const std::vector<mc::CallRow> rows = {
      {"call:1", kDirect, "", false, {}, 0, "call_missed", false, 0, 1000},
      {"call:2", kDirect, "", false, {}, 0, "call_missed", false, 0, 1001},
      {"call:3", kDirect, "", false, {}, 0, "call_in", false, 0, 2000},
      {"call:4", kDirect, "", false, {}, 0, "call_missed", false, 0, 999},
  };
  EXPECT_EQ(mc::calls_missed(rows, 1000), 1) << "exactly at the mark is seen, a millisecond later is not";
  // The missed calls at 999, 1000 and 1001 are all later than 998. The one at 2000 was answered
  // and never counts.
  EXPECT_EQ(mc::calls_missed(rows, 998), 3);
  // Equal to the newest missed call, so nothing is left, even though an answered call follows at
  // 2000.
  EXPECT_EQ(mc::calls_missed(rows, 1001), 0);
}

// ---- Deletion ----

json deletion_history() {
  // r1 is a call record in two chats. r2 is a call record and also an ordinary sent message. r3
  // has the status "call" without the underscore, and r4 occurs once with the bare "call_" and
  // once with a number as its status.
  json h = chats_history();
  h["messages"] = {call_record("call:r1", kDirect, "call_in", "audio:1", 10),
                   call_record("call:r2", kDirect, "call_missed", "audio:0", 20),
                   call_record("call:r1", kGroup, "call_out", "audio:3", 30),
                   json{{"id", "call:r2"}, {"conversationId", kDirect}, {"status", "sent"}, {"text", "hi"}},
                   json{{"id", "call:r3"}, {"conversationId", kDirect}, {"status", "call"}},
                   json{{"id", "call:r4"}, {"conversationId", kDirect}, {"status", "call_"}},
                   json{{"id", "call:r4"}, {"conversationId", kDirect}, {"status", 5}}};
  return h;
}

TEST(CallHistoryDelete, OnlyCallRecordsOfWellFormedIdsGoAndEachIdCountsOnce) {
  struct Case {
    std::vector<std::string> ids;
    std::size_t count;
    std::vector<std::string> left;  // ids of the records left, in order
  };
  const std::string r1 = "call:r1", r2 = "call:r2", r3 = "call:r3", r4 = "call:r4";
  // r1 removes two records but counts once, also when it is given twice. r2 takes the call record
  // and leaves the sent message with the same id. For r3 and r4 only the record with "call_" goes:
  // that prefix is enough for a deletion, although the list shows no row for it. Ids are compared
  // exactly, so capitals or a space around one match nothing.
  const Case cases[] = {
      {{"abc", "call:"}, 0, {r1, r2, r1, r2, r3, r4, r4}},
      {{"call:nothing"}, 0, {r1, r2, r1, r2, r3, r4, r4}},
      {{r1}, 1, {r2, r2, r3, r4, r4}},
      {{r1, r1}, 1, {r2, r2, r3, r4, r4}},
      {{r2}, 1, {r1, r1, r2, r3, r4, r4}},
      {{r3, r4}, 1, {r1, r2, r1, r2, r3, r4}},
      {{"CALL:r1", " call:r1", r1 + " "}, 0, {r1, r2, r1, r2, r3, r4, r4}},
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh history, since the deletion changes the one it is given.
    json h = deletion_history();
    const json before = h;
    const auto done = mc::calls_delete_apply(h, c.ids, 777);
    EXPECT_EQ(done.count, c.count) << json(c.ids).dump();
    std::vector<std::string> left;
    for (const json& m : h["messages"]) left.push_back(m["id"]);
    EXPECT_EQ(left, c.left) << json(c.ids).dump();
    if (c.count == 0) {
      // The whole history is compared, so an empty syncStamps object added along the way would be
      // noticed too.
      EXPECT_EQ(h, before) << "nothing removed changes nothing";
    }
  }
}

TEST(CallHistoryDelete, StampsAndItemsFollowTheIdsThatRemovedSomething) {
  json h = deletion_history();
  // A value of the wrong type is replaced by an object rather than making the deletion fail.
  h["syncStamps"] = "not an object";
  const auto done = mc::calls_delete_apply(h, std::vector<std::string>{"call:r2", "call:none", "call:r1"}, 777);
  EXPECT_EQ(done.count, 2u);
  // The items follow the order of the ids given, not the order of the records, and "call:none"
  // gets none because it removed nothing. The time is the one passed in.
  EXPECT_EQ(json(done.items), json::parse(R"([{"op":"calldel","id":"call:r2","t":777},
                                              {"op":"calldel","id":"call:r1","t":777}])"));
  // The stamp's key is "calldel:" followed by the full id, which brings its own "call:" along.
  EXPECT_EQ(h["syncStamps"], json::parse(R"({"calldel:call:r2":777,"calldel:call:r1":777})"));

  // Stamps already there stay.
  h = deletion_history();
  h["syncStamps"] = {{"pin:x", 5}};
  (void)mc::calls_delete_apply(h, std::vector<std::string>{"call:r1"}, 9);
  EXPECT_EQ(h["syncStamps"], json::parse(R"({"pin:x":5,"calldel:call:r1":9})"));
}

TEST(CallHistoryDelete, IdLengthsAndTheLimitOfHandledIds) {
  // The five characters of "call:" and 75 more make 80 bytes, the longest id that is accepted.
  const std::string longest = "call:" + std::string(75, 'x');  // 80 bytes
  const std::string too_long = longest + "x";                  // 81 bytes
  json h = chats_history();
  h["messages"] = {call_record(longest, kDirect, "call_in", "", 1), call_record(too_long, kDirect, "call_in", "", 2)};
  auto done = mc::calls_delete_apply(h, std::vector<std::string>{too_long, longest}, 1);
  EXPECT_EQ(done.count, 1u);
  ASSERT_EQ(h["messages"].size(), 1u);
  // The id of 81 bytes is skipped even though a record with exactly that id is stored, so that
  // record stays.
  EXPECT_EQ(h["messages"][0]["id"], too_long);

  // 600 valid ids (with skipped ones between them): only the first 500 are handled.
  std::vector<std::string> ids;
  h = chats_history();
  // Every valid id is preceded by an "abc", which makes 1200 ids in all. If the skipped ones used
  // up the limit, only 250 records would go instead of 500.
  for (int i = 0; i < 600; ++i) {
    ids.push_back("abc");
    ids.push_back("call:" + std::to_string(i));
    h["messages"].push_back(call_record("call:" + std::to_string(i), kDirect, "call_in", "", i));
  }
  done = mc::calls_delete_apply(h, ids, 1);
  EXPECT_EQ(done.count, 500u);
  ASSERT_EQ(h["messages"].size(), 100u);
  // The ids are handled from the front: 0 to 499 are gone, and the first record left is number
  // 500.
  EXPECT_EQ(h["messages"][0]["id"], "call:500");
}

TEST(CallHistoryDelete, AHistoryWithoutMessagesIsLeftAlone) {
  // No messages at all, messages as an object, messages as text, and a history that is an array
  // itself. None of them may throw or be given a messages array.
  const json cases[] = {json::object(), json::parse(R"({"messages":{"id":"call:x","status":"call_in"}})"),
                        json::parse(R"({"messages":"call:x"})"), json::array()};
  for (json h : cases) {
    const json before = h;
    EXPECT_EQ(mc::calls_delete_apply(h, std::vector<std::string>{"call:x"}, 1).count, 0u);
    EXPECT_EQ(h, before);
  }
}

// ---- calls_list through the dispatcher ----

class CallsListCommand : public ::testing::Test {
 protected:
  CallsListCommand() {
    // The clock belongs to the whole process, so now is a fixed value for the commands too, and
    // the destructor has to put the system clock back.
    md::set_clock(clock_);
    // The storage key seals the history. save() and the command both take it from this store
    // through the harness, which is why the command can open what a test has saved.
    store.put(md::kEntryStorageKey, std::string(64, 'c'));
    h.services.keys = store.keys();
  }
  ~CallsListCommand() override {
    // The duress view outlives a single command. Left on, it would hide chats from the tests that
    // run after this one.
    md::chat::duress_leave();
    md::set_clock(std::make_shared<md::SystemClock>());
  }
  void save(const json& history) {
    const auto saved = md::messages::history_save(layout(), h.services.keys, history);
    ASSERT_TRUE(saved) << saved.error();
  }
  // The data folder as the environment names it (the dispatcher follows it the same way).
  static md::DataLayout layout() { return md::DataLayout::resolve().value(); }
  // Read from the disk on each call, so a test sees what the command really stored.
  md::service::Settings settings() { return md::service::settings_load(layout().root()); }
  // For answers that should succeed. A test of a failing command uses h.call itself.
  json list() {
    auto out = h.call("calls_list");
    EXPECT_TRUE(out.ok()) << out.body;
    return out.value();
  }

  static constexpr std::int64_t kNow = 1'700'000'000'000;
  std::shared_ptr<md::ManualClock> clock_ = std::make_shared<md::ManualClock>(kNow, 1000);
  md::testing::TempData data;
  md::testing::Harness h;
  melvok_test::FakeKeyStore store;
};

TEST_F(CallsListCommand, TheFirstListMarksNowAsSeen) {
  json history = chats_history();
  history["messages"] = {call_record("call:m", kDirect, "call_missed", "audio:0", kNow - 5)};
  save(history);
  // Zero stands for a mark that was never set, which is what makes the next list set one.
  ASSERT_EQ(settings().calls_seen_at, 0);
  const json first = list();
  // The call was missed 5 ms before the first look. The mark is set to now before counting, so the
  // row is shown but not counted.
  EXPECT_EQ(first["missed"], 0);
  EXPECT_EQ(first["rows"].size(), 1u);
  EXPECT_EQ(settings().calls_seen_at, kNow);

  // A missed call after the mark counts until calls_seen moves it.
  clock_->advance(10);
  history["messages"].push_back(call_record("call:n", kDirect, "call_missed", "audio:0", kNow + 1));
  save(history);
  EXPECT_EQ(list()["missed"], 1);
  EXPECT_EQ(settings().calls_seen_at, kNow) << "a set mark is not moved by listing";
  ASSERT_TRUE(h.call("calls_seen").ok());
  EXPECT_EQ(list()["missed"], 0);
}

TEST_F(CallsListCommand, TheDuressViewListsOnlyItsChatsAfterTheCut) {
  json history = chats_history();
  // 300 newer calls in a hidden chat push the only call of the shown chat out of the list.
  for (int i = 0; i < 300; ++i) {
    // These calls lie at kNow + 10 to kNow + 309, all newer than the one shown call at kNow + 1,
    // which is therefore number 301 and falls outside the 300 rows.
    history["messages"].push_back(call_record("call:h" + std::to_string(i), kDirect, "call_missed", "", kNow + 10 + i));
  }
  history["messages"].push_back(call_record("call:shown", kTitled, "call_missed", "", kNow + 1));
  save(history);
  // Sets the mark beforehand, so the calls after kNow count as missed and the first list does not
  // set a mark of its own.
  ASSERT_TRUE(md::service::settings_save(layout().root(), [] {
    md::service::Settings s;
    s.calls_seen_at = kNow;
    return s;
  }()));
  EXPECT_EQ(list()["rows"].size(), 300u);

  md::chat::duress_enter({kTitled});
  // The 300 newest are cut first and the view filters them afterwards. The shown call was already
  // dropped, so nothing is left, and the count covers the filtered rows only.
  EXPECT_EQ(list(), json::parse(R"({"rows":[],"missed":0})"));
  // With one hidden call less, the shown one is number 300 and makes the cut.
  history["messages"].erase(0);
  save(history);
  const json shown = list();
  ASSERT_EQ(shown["rows"].size(), 1u);
  EXPECT_EQ(shown["rows"][0]["id"], "call:shown");
  // The 299 hidden missed calls do not add to the count.
  EXPECT_EQ(shown["missed"], 1);

  // A view whose chats could not be read shows none.
  md::chat::duress_enter({});
  EXPECT_EQ(list(), json::parse(R"({"rows":[],"missed":0})"));
}

TEST_F(CallsListCommand, AnHistoryThatCannotBeOpenedIsTheAnswer) {
  // Saved under one key and then listed under another, so the sealed file is there but cannot be
  // opened.
  store.put(md::kEntryStorageKey, std::string(64, 'd'));
  save(chats_history());
  store.put(md::kEntryStorageKey, std::string(64, 'c'));
  // The failure reaches the page as an error. An empty list would look like a history without
  // calls.
  EXPECT_EQ(h.call("calls_list").error(), "the sealed data is damaged");
}

// The page's fixture of the calls tab, compared byte for byte with the command's answer.
TEST_F(CallsListCommand, TheAnswerMatchesThePageFixture) {
  json history = chats_history();
  // One minute, one hour and one day before kNow, already newest first. The fixture's text depends
  // on these ids, times and names, so a change here needs the same change there.
  history["messages"] = {
      call_record("call:0c1d7f4e-2b6a-4f38-9d15-7e2a8c3b6f01", kDirect, "call_missed", "audio:0", kNow - 60'000),
      call_record("call:5a9e3c2d-8f14-4b7a-a6d0-3e1f9c8b2a47", kGroup, "call_out", "video:754:" + std::string(kAda),
                  kNow - 3'600'000),
      call_record("call:9f2b6d1a-4c8e-4e53-b7a2-1d6c5e9f3b80", kTitled, "call_in", "audio:38", kNow - 86'400'000),
  };
  save(history);
  ASSERT_TRUE(md::service::settings_save(layout().root(), [] {
    md::service::Settings s;
    // Two minutes ago, which leaves the call missed one minute ago as the only one counted.
    s.calls_seen_at = kNow - 120'000;
    return s;
  }()));
  const auto out = h.call("calls_list");
  ASSERT_TRUE(out.ok()) << out.body;
  std::ifstream in(std::string(MELVOK_SOURCE_DIR) + "/tests/fixtures/page/calls_list.json");
  ASSERT_TRUE(in);
  const auto fixture = json::parse(in);
  // The raw text is compared and not the parsed value, so the order of the fields and the spacing
  // have to match as well.
  EXPECT_EQ(out.body, fixture.at("list").get<std::string>());
}

}  // namespace
