// The refresh's merges and gate, the member count, the block rows and refusal words, the mute
// ends, and the chat marks and clearing on one device without a service.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/clock.hpp"
#include "base/data_layout.hpp"
#include "base/secrets.hpp"
#include "chat/records.hpp"
#include "conversations/blocks.hpp"
#include "conversations/chat_settings.hpp"
#include "conversations/refresh.hpp"
#include "messages/history_file.hpp"
#include "messages/messenger.hpp"
#include "service/fake_key_store.hpp"
#include "service/session.hpp"
#include "support/temp_dir.hpp"

namespace md = melvok_desktop;
namespace mc = melvok_desktop::conversations;
namespace mm = melvok_desktop::messages;
using json = nlohmann::json;

namespace {

// Checks the chat settings code in two ways. The pure functions take hand-built JSON records from
// tables, so one row is one rule and its expected result. Marks and clearing run on `Device`,
// which holds a temporary data folder, a fake key store and a `Messenger`: a test saves a history,
// calls `chat_mark` or `chat_clear`, then loads the history again and looks at what was written.
// The manual clock of the fixture stands still between calls, which lets the tests compare stamps
// exactly. In the histories `kChat` is a direct chat, `kGroup` a group and `kOwn` the own account.
const std::string kChat = "11111111-0000-4000-8000-000000000001";
const std::string kGroup = "11111111-0000-4000-8000-000000000002";
const std::string kOwn = "00000000-0000-4000-8000-00000000000a";

TEST(RefreshGate, HoldsAutomaticRefreshesForFiveMinutesFromTheLastStart) {
  struct Step {
    bool now;
    std::int64_t at;
    bool passes;
  };
  const std::vector<Step> steps = {
      {false, 1'000'000, true},   // the first one always runs
      {false, 1'010'000, false},  // 10 s later
      {true, 1'010'000, true},    // asked for now: runs, and starts the quiet time again
      {false, 1'309'999, false},  // 299.999 s after the last start
      {false, 1'310'000, true},   // 300 s
      {false, 1'000'000, false},  // a steady time before the last start
  };
  // One gate lives through all the steps, so their order matters. The forced run at 1,010,000
  // becomes the last start: 1,309,999 is 299,999 ms after it and is refused, 1,310,000 is 300,000
  // ms after it and passes. The refusal at 1,309,999 must not count as a start, or the step after
  // it would fail.
  mc::RefreshGate gate;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(gate.pass(steps[i].now, steps[i].at), steps[i].passes) << "step " << i;
  }
}

TEST(ConversationMerge, TheServiceWinsOnMuteRequestsFollowItAndALocalCloseStays) {
  struct Case {
    const char* name;
    json local;   // the chat record (null: none)
    json record;  // the service's record, without `id`
    bool changed;
    json muted;   // the local `mutedUntil` afterwards (absent: not looked at)
    json closed;  // the local `closedAt` afterwards
    bool asked;   // the id in `requestAsked` afterwards
  };
  // Marks a value the case does not check. It has to be something other than null, because null is
  // itself an expected result for a cleared mute or close.
  const json absent = "absent";
  // Times go in as ISO texts and come out as milliseconds since 1970: 2001-01-01T00:00:00Z is
  // 978,307,200 s, hence 978307200000. A spelling with or without `.000` gives the same number, so
  // the merge must compare times and not texts to report no change.
  const std::vector<Case> cases = {
      {"no mute on the service clears a local one", {{"mutedUntil", 5}}, json::object(), true, nullptr, absent, false},
      {"a past time still sets it", json::object(), {{"mutedUntil", "2001-01-01T00:00:00Z"}}, true, 978307200000,
       absent, false},
      {"the same time changes nothing", {{"mutedUntil", 978307200000}}, {{"mutedUntil", "2001-01-01T00:00:00.000Z"}},
       false, 978307200000, absent, false},
      {"a malformed time clears", {{"mutedUntil", 7}}, {{"mutedUntil", "yesterday"}}, true, nullptr, absent, false},
      {"the epoch clears", {{"mutedUntil", 7}}, {{"mutedUntil", "1970-01-01T00:00:00Z"}}, true, nullptr, absent, false},
      {"a local close stays", {{"closedAt", 1000}}, {{"closedAt", "2001-01-01T00:00:00Z"}}, false, absent, 1000, false},
      {"a close is taken when none is local", json::object(), {{"closedAt", "2001-01-01T00:00:00Z"}}, true, absent,
       978307200000, false},
      {"a null close is replaced", {{"closedAt", nullptr}}, {{"closedAt", "2001-01-01T00:00:00Z"}}, true, absent,
       978307200000, false},
      {"a close at the epoch clears a local one", {{"closedAt", 1000}}, {{"closedAt", "1970-01-01T00:00:00Z"}}, true,
       absent, nullptr, false},
      {"a null close on the service changes nothing", {{"closedAt", 1000}}, {{"closedAt", nullptr}}, false, absent, 1000,
       false},
      {"a request marks the chat", json::object(), {{"request", true}}, true, absent, absent, true},
      {"a request without a local chat is still marked", nullptr, {{"request", true}, {"mutedUntil", "2001-01-01T00:00:00Z"}},
       true, absent, absent, true},
      {"a request that is no boolean counts as false", nullptr, {{"request", "yes"}}, false, absent, absent, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    md::chat::History h = json::object();
    // With a null `local` the history has no `conversations` key at all, which is the state before
    // the chat is known on this computer.
    if (!c.local.is_null()) {
      json record = c.local;
      record["id"] = kChat;
      h["conversations"] = json::array({record});
    }
    json service = c.record;
    service["id"] = kChat;
    EXPECT_EQ(mc::conversation_merge(h, service), c.changed);
    // Null when the history has no such chat. The rows with a null `local` therefore leave both
    // `muted` and `closed` at `absent`, and a new row of that kind must do the same, since the
    // checks below dereference the pointer.
    const json* chat = md::chat::chat_record(h, kChat);
    if (c.muted != absent) {
      EXPECT_EQ(md::chat::object_get(*chat, "mutedUntil"), c.muted);
    }
    if (c.closed != absent) {
      EXPECT_EQ(md::chat::object_get(*chat, "closedAt"), c.closed);
    }
    if (c.local.is_null()) {
      EXPECT_EQ(chat, nullptr) << "no chat record is made";
    }
    // Looks at the key and not at its content: a row with `asked` false also demands that no empty
    // list is left behind.
    EXPECT_EQ(h.contains("requestAsked"), c.asked) << h.dump();
  }
}

TEST(ConversationMerge, AnAnsweredRequestLeavesTheListAndTheLastOneTakesTheKey) {
  // The calls below work on this one history in turn, each starting from the list the previous one
  // left.
  md::chat::History h{{"requestAsked", json::array({kChat, kGroup})}};
  EXPECT_FALSE(mc::conversation_merge(h, {{"id", kChat}, {"request", true}})) << "already listed";
  EXPECT_TRUE(mc::conversation_merge(h, {{"id", kChat}, {"request", false}}));
  EXPECT_EQ(h["requestAsked"], json::array({kGroup}));
  // A record without `request` counts as answered, just like an explicit false. Removing the last
  // id erases the key instead of keeping an empty array.
  EXPECT_TRUE(mc::conversation_merge(h, {{"id", kGroup}}));
  EXPECT_FALSE(h.contains("requestAsked"));
  EXPECT_FALSE(mc::conversation_merge(h, {{"id", 7}, {"request", true}})) << "a record without a text id is skipped";
}

TEST(PeopleUnnamed, SortedUnknownPeopleOfChatsJoinsAndMessagesWithoutTheOwnAccount) {
  std::vector<std::string> ids;
  // Counts down, so `ids[0]` ends in 8 and `ids[7]` in 1. The input is then in falling order, and
  // a result in rising order shows that the function sorts.
  for (int i = 8; i >= 1; --i) ids.push_back("aaaaaaaa-0000-4000-8000-00000000000" + std::to_string(i));
  // Each place that can name a person supplies some of the ids: `ids[0]` is the peer of a direct
  // chat, `ids[1]` comes from `joined`, and the rest are senders, with `ids[7]` twice to show that
  // repeats fall together. The group's `peerUserId` must not turn up. Of the two people in
  // `users`, the one whose names are both empty still counts as unnamed.
  const md::chat::History h{
      {"conversations", json::array({{{"id", kChat}, {"kind", "direct"}, {"peerUserId", ids[0]}},
                                     {{"id", kGroup}, {"kind", "group"}, {"peerUserId", "bbbbbbbb-0000-4000-8000-000000000001"}}})},
      {"joined", {{"x", {{"peer", ids[1]}}}, {"y", "not an object"}}},
      {"messages", json::array({{{"senderUserId", ids[2]}}, {{"senderUserId", ids[3]}}, {{"senderUserId", ids[4]}},
                                {{"senderUserId", ids[5]}}, {{"senderUserId", ids[6]}}, {{"senderUserId", ids[7]}},
                                {{"senderUserId", ids[7]}}, {{"senderUserId", kOwn}}, {{"senderUserId", "not-a-uuid"}},
                                {{"senderUserId", "cccccccc-0000-4000-8000-000000000001"}},
                                {{"senderUserId", "cccccccc-0000-4000-8000-000000000002"}}})},
      {"users", json::array({{{"id", "cccccccc-0000-4000-8000-000000000001"}, {"displayName", "Named"}},
                             {{"id", "cccccccc-0000-4000-8000-000000000002"}, {"displayName", ""}, {"username", ""}}})}};
  std::vector<std::string> want(ids.rbegin(), ids.rend());
  // The eight `aaaaaaaa` ids and this one make nine. The sort below moves it to the end, so its
  // place in this insert does not matter.
  want.insert(want.begin(), std::string("cccccccc-0000-4000-8000-000000000002"));
  std::sort(want.begin(), want.end());
  EXPECT_EQ(mc::people_unnamed(h, kOwn), want);
}

TEST(MembersCurrent, CountsMembersWhoHaveNotLeftOfGroupsOnly) {
  struct Case {
    json record;
    std::optional<std::int64_t> count;
  };
  // A null or missing `leftAt` means the member is still there, so the first row counts 2 of 3. A
  // group that everybody has left gives no count instead of 0, the same answer as for a missing
  // member list or a direct chat.
  const std::vector<Case> cases = {
      {{{"kind", "group"}, {"members", {{{"leftAt", nullptr}}, json::object(), {{"leftAt", "2001-01-01T00:00:00Z"}}}}}, 2},
      {{{"kind", "group"}, {"members", {7, {{"leftAt", "x"}}}}}, 1},
      {{{"kind", "group"}, {"members", {{{"leftAt", "2001-01-01T00:00:00Z"}}}}}, std::nullopt},
      {{{"kind", "group"}}, std::nullopt},
      {{{"kind", "direct"}, {"members", {json::object(), json::object()}}}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(mc::members_current(c.record), c.count) << c.record.dump();
}

TEST(BlockRows, ARowNamesThePersonInAnyOfItsThreeFormsExactly) {
  const std::string user = "aaaaaaaa-0000-4000-8000-00000000000b";
  std::string upper = user;
  // The same UUID in another letter case. The comparison is by exact text, so this form must not
  // match.
  upper[0] = 'A';
  struct Case {
    json row;
    bool names;
  };
  // The id may stand in `userId`, in `id`, or in `id` inside a `user` object; a bare text as
  // `user` or as the whole row does not count. In the last row the number in `userId` does not end
  // the search, and `id` still matches.
  const std::vector<Case> cases = {
      {{{"userId", user}}, true},
      {{{"id", user}}, true},
      {{{"user", {{"id", user}}}}, true},
      {{{"userId", upper}}, false},
      {{{"user", user}}, false},
      {json(user), false},
      {{{"userId", 5}, {"id", user}}, true},
  };
  for (const Case& c : cases) EXPECT_EQ(mc::block_row_names(c.row, user), c.names) << c.row.dump();
  EXPECT_FALSE(mc::block_row_names({{"userId", "x"}}, "x")) << "only texts of 36 characters";
}

// Only a text under `code` in an object is used. A number, a null body and an array all give the
// caller's fallback, and the last call passes a different fallback to show that it is handed
// through.
TEST(RefusalWord, TheCodeTextElseTheFallback) {
  EXPECT_EQ(mc::refusal_word({{"code", "x"}}, "not_done"), "x");
  EXPECT_EQ(mc::refusal_word({{"code", 409}}, "not_done"), "not_done");
  EXPECT_EQ(mc::refusal_word(nullptr, "not_done"), "not_done");
  EXPECT_EQ(mc::refusal_word(json::array({{{"code", "x"}}}), "rate_limited"), "rate_limited");
}

TEST(ReportBody, KeysInOrderDetailsTrimmedAndCutAndOnlyAWellFormedChat) {
  // Comparing the dumped text also fixes the key order, which is not alphabetical: the result must
  // be of a JSON type that keeps insertion order. Only the outer white space goes; the line break
  // between the two words stays.
  EXPECT_EQ(mc::report_body(kOwn, "spam", kChat, "  two\nlines \n").dump(),
            R"({"userId":")" + kOwn + R"(","reason":"spam","conversationId":")" + kChat + R"(","details":"two\nlines"})");
  // A malformed chat id and details of nothing but white space drop their keys altogether, instead
  // of sending null or an empty text.
  EXPECT_EQ(mc::report_body(kOwn, "other", std::string("not-a-chat"), " \n\t ").dump(),
            R"({"userId":")" + kOwn + R"(","reason":"other"})");
  // 1500 characters of two bytes each make 3000 bytes. The cut to 1000 characters leaves 2000
  // bytes, while a cut by bytes would leave 1000.
  std::string long_text;
  for (int i = 0; i < 1500; ++i) long_text += "\xC3\xA9";  // é, two bytes
  const auto body = mc::report_body(kOwn, "abuse", std::nullopt, long_text);
  EXPECT_EQ(body["details"].get<std::string>().size(), 2000u) << "1000 characters, not bytes";
}

TEST(MuteEnd, HoursAreCappedAndAnEndNotInTheFutureUnmutes) {
  const std::int64_t wall = 1'700'000'000'000;
  struct Case {
    std::optional<std::uint64_t> hours;
    std::int64_t wall;
    std::optional<std::int64_t> end;
  };
  // No hours means the fixed far end `kMuteForeverMs`. 100000 hours are cut to 8760, which is 365
  // days. Zero hours end at the present moment and so give no mute, as does "forever" when the
  // clock already stands at that end. The last row would end an hour from now, beyond
  // `kMuteForeverMs`, and is held to it.
  const std::vector<Case> cases = {
      {std::nullopt, wall, mc::kMuteForeverMs},
      {1, wall, wall + 3'600'000},
      {100000, wall, wall + 8760 * 3'600'000LL},
      {0, wall, std::nullopt},
      {std::nullopt, mc::kMuteForeverMs, std::nullopt},
      {1, mc::kMuteForeverMs - 1000, mc::kMuteForeverMs},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mc::mute_end(c.hours, c.wall), c.end) << (c.hours ? std::to_string(*c.hours) : "none") << " at " << c.wall;
  }
  EXPECT_TRUE(mc::timer_allowed(604800));
  // Being positive is not enough for a timer to be allowed.
  EXPECT_FALSE(mc::timer_allowed(3600));
  EXPECT_FALSE(mc::timer_allowed(-86400));
}

// One linked device without a service: its crypto store starts empty on the first open.
struct Device {
  Device() {
    store.put(md::kEntryStorageKey, std::string(64, 'c'));
    store.put(md::kEntrySession, md::service::session_to_json({kOwn, "22222222-0000-4000-8000-000000000001", "a", "r"}));
  }
  // The assertion returns only from this method. A failed save marks the test as failed, but the
  // test body goes on.
  void save(const json& h) { ASSERT_TRUE(mm::history_save(layout, keys, h, messenger.history)); }
  // Needs a saved history, because the result of the load is dereferenced directly. It reads the
  // file anew and returns a copy, so a history held by a test does not follow later changes.
  md::chat::History history() { return *mm::history_load(layout, keys, messenger.history); }
  void file(const std::string& name) {
    std::filesystem::create_directories(layout.root() / "files");
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before the caller goes on.
    std::ofstream(layout.root() / "files" / name) << "bytes";
  }
  bool has_file(const std::string& name) const { return std::filesystem::exists(layout.root() / "files" / name); }

  // Members are built in this order and depend on it: `layout` needs the path of `dir`, and `keys`
  // comes from `store`. The folder is declared first and so is destroyed last.
  melvok_test::TempDir dir;
  md::DataLayout layout{dir.path()};
  melvok_test::FakeKeyStore store;
  md::service::KeyStore keys = store.keys();
  mm::Messenger messenger;
};

class ChatSettingsOffline : public ::testing::Test {
 protected:
  void SetUp() override { md::set_clock(clock_); }
  // The clock is set for the whole process, so it must be taken out again or later tests would
  // inherit it.
  void TearDown() override { md::set_clock(nullptr); }
  std::shared_ptr<md::ManualClock> clock_ = std::make_shared<md::ManualClock>(1'700'000'000'000);
  Device d_;
};

TEST_F(ChatSettingsOffline, MarksWriteTheRecordAndTheStampAndNothingForAnUnknownWord) {
  d_.save({{"conversations", json::array({{{"id", kChat}, {"kind", "direct"}}})}});
  const std::int64_t t = md::now_ms();
  // Unpinning a chat that was never pinned still writes null and a stamp.
  ASSERT_TRUE(mc::chat_mark(d_.messenger, d_.layout, d_.keys, kChat, "pin", false));
  md::chat::History h = d_.history();
  // This check has to come before the next one: `[]` on a JSON object that is not const inserts a
  // missing key as null, so the null check alone would pass even if nothing had been written.
  EXPECT_TRUE(h["conversations"][0].contains("pinnedAt"));
  EXPECT_TRUE(h["conversations"][0]["pinnedAt"].is_null());
  EXPECT_EQ(h["syncStamps"]["pin:" + kChat], t);

  // Moves the time so that the new stamps, at t + 5, can be told from the one of the unpinning at
  // t.
  clock_->advance(5);
  ASSERT_TRUE(mc::chat_mark(d_.messenger, d_.layout, d_.keys, kChat, "archive", true));
  ASSERT_TRUE(mc::chat_mark(d_.messenger, d_.layout, d_.keys, kChat, "unread", true));
  h = d_.history();
  // Archiving stores the time, while the unread mark stores a plain true and has its time only in
  // `syncStamps`.
  EXPECT_EQ(h["conversations"][0]["archivedAt"], t + 5);
  EXPECT_EQ(h["conversations"][0]["markedUnread"], true);
  EXPECT_EQ(h["syncStamps"]["unread:" + kChat], t + 5);

  // Taken before the three refused calls and compared as a whole afterwards, so a stray stamp
  // would be noticed as well as a changed chat record.
  const md::chat::History before = d_.history();
  EXPECT_EQ(mc::chat_mark(d_.messenger, d_.layout, d_.keys, kChat, "mute", true).error(), "unknown");
  EXPECT_EQ(mc::chat_mark(d_.messenger, d_.layout, d_.keys, kGroup, "pin", true).error(), "gone");
  EXPECT_EQ(mc::chat_mark(d_.messenger, d_.layout, d_.keys, "not-a-chat", "pin", true).error(), "gone");
  EXPECT_EQ(d_.history(), before);
}

TEST_F(ChatSettingsOffline, ClearingKeepsNewerMessagesAndFilesOthersStillName) {
  const std::int64_t t = md::now_ms();
  // An attachment is kept as a JSON text inside the message and not as a nested object, hence the
  // `dump`.
  const json file_here = json{{"id", "f-here"}}.dump();
  const json file_there = json{{"id", "f-there"}}.dump();
  // The times lie around the clearing at t: m1 and m3 at t - 5 are older, m2 at t + 10 is newer.
  // The direct chat's `lastAt` of t + 10 lets its preview text survive, while the group's t - 1
  // does not.
  d_.save({{"conversations", json::array({{{"id", kChat}, {"kind", "direct"}, {"lastAt", t + 10}, {"lastText", "later"},
                                           {"pinnedIds", "m1\nm2"}, {"pinnedMessageId", "m1"}},
                                          {{"id", kGroup}, {"kind", "group"}, {"lastAt", t - 1}, {"lastText", "old"}}})},
           {"messages", json::array({{{"id", "m1"}, {"conversationId", kChat}, {"createdAt", t - 5}, {"attachment", file_here}},
                                     {{"id", "m2"}, {"conversationId", kChat}, {"createdAt", t + 10}},
                                     {{"id", "m3"}, {"conversationId", kGroup}, {"createdAt", t - 5}, {"attachment", file_there}}})}});
  d_.file("f-here");
  d_.file("f-there");
  // No message names this file. It must go too, which shows that clearing removes every unnamed
  // file and not just those of the messages it deletes.
  d_.file("f-nobody");

  // The last argument asks for deleting the chat, which is possible only for a chat of two. The
  // group's message and file must still be there in the checks below.
  EXPECT_EQ(mc::chat_clear(d_.messenger, d_.layout, d_.keys, kGroup, true).error(), "not_a_chat_of_two");
  ASSERT_TRUE(mc::chat_clear(d_.messenger, d_.layout, d_.keys, kChat, false));
  md::chat::History h = d_.history();
  // m2 and m3 are left. This is an assertion because the next line reads by index.
  ASSERT_EQ(h["messages"].size(), 2u);
  EXPECT_EQ(h["messages"][0]["id"], "m2") << "a message created after the clearing stays";
  const json& chat = h["conversations"][0];
  EXPECT_EQ(chat["clearedAt"], t);
  EXPECT_EQ(chat["lastText"], "later");
  EXPECT_EQ(chat["pinnedIds"], "");
  EXPECT_TRUE(chat["pinnedMessageId"].is_null());
  // Plain clearing leaves the chat in view; only deleting sets `hiddenAt`.
  EXPECT_FALSE(chat.contains("hiddenAt"));
  EXPECT_EQ(h["syncStamps"]["clear:" + kChat], t);
  EXPECT_FALSE(d_.has_file("f-here"));
  EXPECT_FALSE(d_.has_file("f-nobody"));
  EXPECT_TRUE(d_.has_file("f-there")) << "another chat's message still names it";

  // A group is cleared too; deleting a chat of two hides it.
  ASSERT_TRUE(mc::chat_clear(d_.messenger, d_.layout, d_.keys, kGroup, false));
  h = d_.history();
  EXPECT_EQ(h["conversations"][1]["lastText"], "");
  EXPECT_FALSE(d_.has_file("f-there"));
  // Brings the clock to t + 20, past m2 at t + 10, so the message that outlived the first clearing
  // is removed by this one.
  clock_->advance(20);
  ASSERT_TRUE(mc::chat_clear(d_.messenger, d_.layout, d_.keys, kChat, true));
  h = d_.history();
  EXPECT_EQ(h["conversations"][0]["hiddenAt"], t + 20);
  // Deleting is stamped under a prefix of its own, apart from `clear:`.
  EXPECT_EQ(h["syncStamps"]["delchat:" + kChat], t + 20);
  EXPECT_TRUE(h["messages"].empty());
}

}  // namespace
