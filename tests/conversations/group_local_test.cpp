// The group commands' own rules on one device: the retry after a sync round, the members
// notice, the title, the group page's rows and reply (the page's fixture), and the answers
// that come before any request (malformed ids, a closed group left without the service).
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/clock.hpp"
#include "base/data_layout.hpp"
#include "base/secrets.hpp"
#include "conversations/group_info.hpp"
#include "conversations/group_leave.hpp"
#include "conversations/group_roles.hpp"
#include "conversations/group_start.hpp"
#include "melvok-crypto/lib/groups/groups.hpp"
#include "messages/history_file.hpp"
#include "messages/messenger.hpp"
#include "service/fake_key_store.hpp"
#include "service/rest.hpp"
#include "service/session.hpp"
#include "support/temp_dir.hpp"

namespace md = melvok_desktop;
namespace mc = melvok_desktop::conversations;
namespace mm = melvok_desktop::messages;
using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

namespace {

// Well-formed ids of 36 characters, from which the tests below cut malformed ones. As text they
// ascend from kOwn through kAnn, kBob, kCid and kDan to kEve; the row order test sorts people by
// name and then by id, so changing them can change an expected order.
const std::string kOwn = "00000000-0000-4000-8000-00000000000a";
const std::string kDevice = "22222222-0000-4000-8000-000000000001";
const std::string kAnn = "00000000-0000-4000-8000-0000000000a1";
const std::string kBob = "00000000-0000-4000-8000-0000000000b1";
const std::string kCid = "00000000-0000-4000-8000-0000000000c1";
const std::string kDan = "00000000-0000-4000-8000-0000000000d1";
const std::string kEve = "00000000-0000-4000-8000-0000000000e1";
const std::string kGroup = "11111111-0000-4000-8000-000000000002";

// ---- with_sync_retry ----

struct RetryCase {
  const char* name;
  // One entry per attempt, in the order the attempts run.
  std::vector<std::string> results;  // "" is done
  std::string want;                  // "" is done
  int attempts;
  // How many times the sync callback must have run by the end, counted apart from the attempts.
  int rounds;
};

// Each case scripts the outcomes in advance and counts the calls. Only try_again and left_out lead
// to another attempt; a word such as not_done or off_line comes back at once. With three try_again
// the sync also runs after the last failed attempt, hence 3 attempts and 3 rounds, where success
// on the third attempt gives 3 and 2.
TEST(GroupRetry, RepeatsOnlyWhileTheGroupMovedOnAndAtMostThreeTimes) {
  const RetryCase cases[] = {
      {"done at once", {""}, "", 1, 0},
      {"another word ends it", {"not_done"}, "not_done", 1, 0},
      {"try_again twice, then done", {"try_again", "try_again", ""}, "", 3, 2},
      {"left_out, then done", {"left_out", ""}, "", 2, 1},
      {"three try_again give try_again after three rounds", {"try_again", "try_again", "try_again", ""}, "try_again",
       3, 3},
      {"a later refusal ends it", {"try_again", "off_line"}, "off_line", 2, 1},
  };
  for (const RetryCase& c : cases) {
    SCOPED_TRACE(c.name);
    int attempts = 0;
    int rounds = 0;
    int firsts = 0;
    // Plays back the scripted outcome for the current attempt. The checked at() throws when an
    // attempt goes past the script, so a fourth try in the three try_again case would fail the
    // test and not read beyond the vector.
    auto next = [&]() -> md::Status {
      const std::string& r = c.results.at(attempts++);
      if (r.empty()) return {};
      return md::fail(r);
    };
    // The callbacks are the sync round, the first attempt and the repeated attempt. The first one
    // passes through next, so attempts counts both kinds while firsts counts only the opening
    // call.
    const md::Status got = mc::with_sync_retry([&] { ++rounds; },
                                               [&] {
                                                 ++firsts;
                                                 return next();
                                               },
                                               next);
    EXPECT_EQ(got ? std::string() : got.error(), c.want);
    EXPECT_EQ(attempts, c.attempts);
    EXPECT_EQ(rounds, c.rounds);
    // Holds in every case, also those with three attempts: a repeat has to go through the last
    // callback and not through the opening one again.
    EXPECT_EQ(firsts, 1);
  }
}

// Bob's id is put before Ann's although it sorts after hers, so a notice that sorted its users
// would fail. The compared text has its keys in alphabetical order because plain nlohmann::json
// stores objects sorted.
TEST(GroupNotice, MembersNoticeKeepsItsUsersInOrder) {
  const std::vector<std::string> users{kBob, kAnn};
  EXPECT_EQ(mc::members_notice_body("remove", users, 1700000000123).dump(),
            R"({"members":{"op":"remove","users":[")" + kBob + R"(",")" + kAnn +
                R"("]},"sentAt":1700000000123,"type":"members","v":1})");
  // No users must still give an empty array; a null here would be a different body for the
  // receiver.
  EXPECT_EQ(mc::members_notice_body("leave", {}, 5)["members"]["users"], json::array());
}

TEST(GroupNotice, WallClockIsTheComputersOwnWithoutTheServiceOffset) {
  // Clock and service offset are set through global functions, so the last two lines put them
  // back; otherwise later tests in the same program would run on this clock. With the offset at
  // 5000 the answer must still be 1'700'000'000'000, not 1'700'000'005'000.
  auto clock = std::make_shared<md::ManualClock>(1'700'000'000'000);
  md::set_clock(clock);
  md::set_service_clock_offset(5000);
  EXPECT_EQ(mc::wall_clock_ms(), 1'700'000'000'000);
  // A wall clock before the epoch is reported as 0, so -20 does not come through as a negative
  // time.
  clock->set_wall(-20);
  EXPECT_EQ(mc::wall_clock_ms(), 0);
  md::set_service_clock_offset(0);
  md::set_clock(nullptr);
}

// ---- group_title_set ----

TEST(GroupTitle, CleansTheNameAndChangesOnlyAGroup) {
  const std::string seventy(70, 'n');
  struct Case {
    const char* name;
    std::string given;
    std::string want;  // the stored title, or the error word
    // The value a successful call returns: true if the stored title is now different, false if the
    // cleaned name equals the one already there. It is not looked at in the cases that end in an
    // error word.
    bool changed;
    std::string chat = kGroup;
  };
  // Trimming covers Unicode blanks too, here the ideographic space and the no-break space. In the
  // accent case two of 70 bytes are replaced by one two-byte letter, which leaves 69 characters;
  // the first 64 are that letter and 63 x, 65 bytes in all. A cut at 64 bytes would keep only 62
  // x.
  const Case cases[] = {
      {"spaces only", " \u3000\t ", "no_name", false},
      {"trimmed", "\u00a0 Team \n", "Team", true},
      {"the current title", "Club", "Club", false},
      {"70 characters keep 64", seventy, std::string(64, 'n'), true},
      {"64 characters, not bytes", std::string(70, 'x').replace(0, 2, "\u00e9"), "\u00e9" + std::string(63, 'x'),
       true},
      {"a chat of two", "Team", "not_a_group", false, "11111111-0000-4000-8000-000000000001"},
      {"no record", "Team", "not_a_group", false, "11111111-0000-4000-8000-000000000009"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, so a title changed by one case cannot reach the next. The group is
    // at index 0, which the checks below rely on, and the direct chat carries no title.
    md::chat::History history{{"conversations",
                               {{{"id", kGroup}, {"kind", "group"}, {"title", "Club"}},
                                {{"id", "11111111-0000-4000-8000-000000000001"}, {"kind", "direct"}}}}};
    auto got = mc::group_title_set(history, c.chat, c.given);
    if (!got) {
      EXPECT_EQ(got.error(), c.want);
      // A refusal must leave the stored group alone, also when the refused id was that of another
      // chat or of none.
      EXPECT_EQ(history["conversations"][0]["title"], "Club");
      continue;
    }
    EXPECT_EQ(*got, c.changed);
    EXPECT_EQ(history["conversations"][0]["title"], c.want);
  }
}

// ---- group_info ----

json record_of(json members, json permissions = nullptr) {
  json record{{"id", kGroup}, {"kind", "group"}, {"members", std::move(members)}};
  // Without permissions the key is left out altogether and not written as null, so a test can show
  // what the defaults are for a record that lacks it.
  if (!permissions.is_null()) record["permissions"] = std::move(permissions);
  return record;
}

TEST(GroupInfoRows, RolesAndMembersAsTheServiceListsThem) {
  // The last two entries are not members at all: one has no userId, the other is not an object.
  // Reading roles and listing members must step over both without throwing.
  const json record = record_of(json::array({{{"userId", kAnn}, {"role", "admin"}},
                                             {{"userId", kBob}, {"role", ""}},
                                             {{"userId", kCid}},
                                             {{"userId", kDan}, {"role", "member"}, {"leftAt", "2024-01-01T00:00:00Z"}},
                                             {{"userId", kEve}, {"role", 3}, {"leftAt", nullptr}},
                                             {{"role", "admin"}},
                                             "stray"}));
  EXPECT_EQ(mc::member_role_of(record, kAnn), "admin");
  EXPECT_EQ(mc::member_role_of(record, kBob), "") << "an empty role stays empty";
  EXPECT_EQ(mc::member_role_of(record, kCid), "member");
  EXPECT_EQ(mc::member_role_of(record, kEve), "member") << "a role that is not a text";
  EXPECT_EQ(mc::member_role_of(record, kOwn), "member") << "not listed";
  // Having left is decided by a leftAt with a value: Dan's date takes him out, while Eve's null
  // keeps her in. The remaining ids stay in the order of the record.
  EXPECT_EQ(mc::active_member_ids(record), (std::vector<std::string>{kAnn, kBob, kCid, kEve}));
}

TEST(GroupInfoRows, OwnRowFirstThenAdminsThenNamedPeopleByNameThenById) {
  // "anna" and "Anna" are both members who are not admins: their ids decide.
  const std::string anna_low = "00000000-0000-4000-8000-000000000002";
  const std::string anna_up = "00000000-0000-4000-8000-000000000001";
  // The members are listed in an order that differs from the expected one, with anna_low ahead of
  // anna_up. The two names tie once case is ignored, so keeping the input order on a tie would
  // give the wrong result; the lower id, ending in 1, has to come first.
  const json record = record_of(json::array({{{"userId", kEve}},
                                             {{"userId", anna_low}},
                                             {{"userId", kDan}, {"role", "admin"}},
                                             {{"userId", anna_up}},
                                             {{"userId", kOwn}},
                                             {{"userId", kBob}}}));
  // Dan and Eve have no entry here. Dan still comes second because he is an admin, and Eve falls
  // to the end behind the people with names. One of the two like-named members has only an alias,
  // which then serves as the name.
  const md::chat::History history{{"users",
                                   {{{"id", anna_low}, {"displayName", "anna"}},
                                    {{"id", anna_up}, {"alias", "Anna"}},
                                    {{"id", kBob}, {"displayName", "Bea"}, {"username", "bea"}, {"nameTone", 3}}}}};
  const ojson rows = mc::member_rows(mc::active_member_ids(record), record, history, kOwn);
  std::vector<std::string> order;
  for (const auto& row : rows) order.push_back(row["id"]);
  EXPECT_EQ(order, (std::vector<std::string>{kOwn, kDan, anna_up, anna_low, kBob, kEve}));
  EXPECT_EQ(rows[0]["name"], "You");
  EXPECT_EQ(rows[1]["name"], "Melvok user");
  // The rows are ordered_json, so this text also fixes the order in which the keys are written,
  // not just their values.
  EXPECT_EQ(rows[4].dump(), R"({"id":")" + kBob + R"(","me":false,"role":"member","tone":3,"name":"Bea","username":"bea"})");
}

TEST(GroupInfoReply, RightsFollowTheRoleAndThePermissions) {
  struct Case {
    const char* name;
    json members;
    json permissions;
    // There is no field for may_remove: the loop expects it to equal admin, since no permission in
    // these cases widens it to members.
    bool admin, may_rename, may_add;
  };
  const json me_member = json::array({{{"userId", kOwn}, {"role", "member"}}, {{"userId", kAnn}, {"role", "admin"}}});
  const json me_admin = json::array({{{"userId", kOwn}, {"role", "admin"}}});
  // Without permissions the two rights differ for a plain member: renaming is open, adding is not.
  // The next two cases then set info and add against each other, so that mixing up the two keys
  // would show. The last one proves that the admin role outweighs both limits.
  const Case cases[] = {
      {"no permissions", me_member, nullptr, false, true, false},
      {"info for admins", me_member, {{"info", "admins"}, {"add", "all"}}, false, false, true},
      {"adding for admins", me_member, {{"info", "all"}, {"add", "admins"}}, false, true, false},
      {"an admin may do everything", me_admin, {{"info", "admins"}, {"add", "admins"}}, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ojson info = mc::group_info_make(kGroup, record_of(c.members, c.permissions), json::object(), kOwn);
    EXPECT_EQ(info["admin"], c.admin);
    EXPECT_EQ(info["may_rename"], c.may_rename);
    EXPECT_EQ(info["may_add"], c.may_add);
    EXPECT_EQ(info["may_remove"], c.admin);
  }
  // Odd values in the record: the max of the cap is a text and not a number, so the whole cap
  // becomes null. A closedAt that is present but null still means open, and a group absent from
  // the history gets an empty title.
  json record = record_of(me_member);
  record["cap"] = {{"max", "100"}};
  record["closedAt"] = nullptr;
  const ojson info = mc::group_info_make(kGroup, record, json::object(), kOwn);
  EXPECT_TRUE(info["cap"].is_null()) << "a cap without a numeric max";
  EXPECT_EQ(info["closed"], false);
  EXPECT_EQ(info["title"], "");
}

// The page's fixture: a closed group with an admin, a member who left, an unnamed member and
// one without a role; the reply is compared byte for byte.
TEST(GroupInfoReply, MatchesThePagesFixture) {
  std::ifstream in(std::string(MELVOK_SOURCE_DIR) + "/tests/fixtures/page/group_info.json");
  // Parsed as ordered_json so that the key order of the fixture survives and is compared below.
  // The layout of the file does not matter, as both sides are dumped again in the same compact
  // form. A fixture that cannot be read makes parse throw, which fails the test.
  const ojson fixture = ojson::parse(in);
  json record = record_of(json::array({{{"userId", kBob}, {"role", "member"}},
                                       {{"userId", kOwn}, {"role", "member"}},
                                       {{"userId", kAnn}, {"role", "admin"}},
                                       {{"userId", kDan}, {"role", "member"}, {"leftAt", "2024-03-01T10:00:00Z"}},
                                       {{"userId", kCid}}}),
                          {{"info", "admins"}, {"add", "all"}, {"send", "all"}});
  record["closedAt"] = "2024-03-02T10:00:00Z";
  record["cap"] = {{"max", 1000}, {"over", false}};
  // Bob has an alias next to his display name and an empty username, and Cid has no entry, so the
  // fixture also settles which name wins and what is written when one is lacking.
  const md::chat::History history{
      {"conversations", {{{"id", kGroup}, {"kind", "group"}, {"title", "Book club"}}}},
      {"users",
       {{{"id", kAnn}, {"displayName", "Ann"}, {"username", "ann"}, {"nameTone", 2}},
        {{"id", kBob}, {"alias", "Bobby"}, {"displayName", "Bob"}, {"username", ""}}}}};
  EXPECT_EQ(mc::group_info_make(kGroup, record, history, kOwn).dump(), fixture.at("group_info").dump());
}

// ---- answers before any request ----

// A linked device with a real crypto store and no reachable service.
class GroupOffline : public ::testing::Test {
 protected:
  // The store gets its storage key and the session before a test body runs, so the commands find a
  // linked device. Own user and own device come from this session, which is why kOwn counts as
  // self in the tests below.
  GroupOffline() {
    store_.put(md::kEntryStorageKey, std::string(64, 'c'));
    store_.put(md::kEntrySession, md::service::session_to_json({kOwn, kDevice, "access", "refresh"}));
    // Nothing listens there: every request fails at once.
    md::service::test_hooks::set_api_base("https://127.0.0.1:9");
  }
  // The address is set through a global hook, so it has to be put back or tests that run later in
  // the same program would inherit it.
  ~GroupOffline() override { md::service::test_hooks::set_api_base(""); }

  // Replaces the whole history and does not merge: a second save in one test drops the records of
  // the first. A failed ASSERT here only returns from this helper; the test body carries on.
  void save(const md::chat::History& h) { ASSERT_TRUE(mm::history_save(layout_, keys_, h, messenger_.history)); }
  // Reads back from disk what the commands stored. ASSERT cannot be used in a function that
  // returns a value, hence EXPECT and an empty fallback.
  md::chat::History history() {
    auto h = mm::history_load(layout_, keys_, messenger_.history);
    EXPECT_TRUE(h);
    return h ? *h : json();
  }
  // The last field is the sync callback that the service tests fill with a real round; with
  // nothing to sync from, it stays empty here.
  mc::GroupCtx ctx() { return {messenger_, layout_, keys_, {}}; }
  // Turns success into the text null, so that each answer can be compared in one line with its
  // error word.
  std::string word(const md::Status& s) { return s ? "null" : s.error(); }
  // Searches the entire log of this test's own directory. A log that does not exist reads as empty
  // text and gives false.
  bool diag_names(const std::string& text) {
    std::ifstream in(layout_.diag_log());
    return std::string(std::istreambuf_iterator<char>(in), {}).find(text) != std::string::npos;
  }

  // The declaration order matters: layout_ is built from the path of dir_ and keys_ from store_,
  // so the two sources must come first. Destruction runs the other way round and removes the
  // directory last.
  melvok_test::TempDir dir_;
  md::DataLayout layout_{dir_.path()};
  melvok_test::FakeKeyStore store_;
  md::service::KeyStore keys_ = store_.keys();
  mm::Messenger messenger_;
};

TEST_F(GroupOffline, MalformedIdsAreAnsweredBeforeAnyLockOrRequest) {
  // Two ways of being malformed: this one has the right length of 36 but ends in a slash, the
  // other below is one character short. A slash would matter in particular where an id becomes
  // part of a request path or file name.
  const std::string bad = "11111111-0000-4000-8000-00000000000/";
  const std::string short_id = kGroup.substr(0, 35);
  auto g = ctx();
  // With a valid group, the bad user id decides the answer. In the two calls after these the user
  // is valid and the group is not, so the word changes to not_in_chat_yet.
  EXPECT_EQ(word(mc::group_admin(g, kGroup, "nobody", true)), "no_such_person");
  EXPECT_EQ(word(mc::group_remove(g, kGroup, kAnn.substr(1))), "no_such_person");
  EXPECT_EQ(word(mc::group_admin(g, bad, kAnn, true)), "not_in_chat_yet");
  EXPECT_EQ(word(mc::group_remove(g, bad, kAnn)), "not_in_chat_yet");
  EXPECT_FALSE(diag_names(bad)) << "the diagnostic line carries the short id only";
  // Each command reports a malformed id with a word from its own set, so the words differ here on
  // purpose. What they share is that none is the connection error which a request would have
  // produced.
  EXPECT_EQ(word(mc::group_rename(g, bad, "Team")), "admin_only");
  EXPECT_EQ(word(mc::group_rename(g, short_id, "Team")), "admin_only");
  EXPECT_EQ(word(mc::group_leave(messenger_, layout_, keys_, bad)), "not_a_group");
  EXPECT_EQ(word(mc::group_close(messenger_, layout_, keys_, bad)), "not_a_group");
  EXPECT_EQ(word(mc::group_gone_remove(messenger_, layout_, keys_, bad)), "gone");
  EXPECT_EQ(word(mc::group_gone_report(messenger_, layout_, keys_, bad, "spam", "")), "not_done");
  auto info = mc::group_info(messenger_, layout_, keys_, short_id);
  EXPECT_EQ(info ? "reply" : info.error(), "gone");
  // None of these reached the service: the one request that would have gone fails at once.
  EXPECT_EQ(word(mc::group_rename(g, kGroup, "Team")).rfind("no connection to the server: ", 0), 0u);
}

TEST_F(GroupOffline, OwnUserIsLeaveInsteadAndAnUnknownGroupIsNotInChatYet) {
  auto g = ctx();
  // No group has been stored in this test, yet the own user gets leave_instead: that check comes
  // before the group is looked up. Any other user falls through to the missing group.
  EXPECT_EQ(word(mc::group_remove(g, kGroup, kOwn)), "leave_instead");
  EXPECT_EQ(word(mc::group_remove(g, kGroup, kAnn)), "not_in_chat_yet");
  EXPECT_EQ(word(mc::group_admin(g, kGroup, kAnn, true)), "not_in_chat_yet");
  EXPECT_TRUE(diag_names("send_refused"));
}

TEST_F(GroupOffline, RulesRefusalsComeBeforeTheService) {
  {
    // crypto_open takes the held lock as an argument, so the lock comes first. The block ends
    // before the commands are called on the same messenger, which releases both the lock and the
    // opened store.
    auto held = mm::messenger_lock(messenger_);
    auto opened = mm::crypto_open(held, layout_, keys_);
    ASSERT_TRUE(opened) << opened.error();
    melvok_crypto::GroupSeed seed;
    // The own user is the sole admin and Ann is not a member. That sets up both refusals below:
    // taking the role from the own user would leave no admin, and Ann cannot be given one.
    seed.admins = {kOwn};
    ASSERT_TRUE(melvok_crypto::group_create(opened->crypto, kGroup, seed));
  }
  save({{"conversations", {{{"id", kGroup}, {"kind", "group"}, {"title", "Club"}}}}});
  auto g = ctx();
  EXPECT_EQ(word(mc::group_admin(g, kGroup, kOwn, false)), "last_admin");
  EXPECT_EQ(word(mc::group_admin(g, kGroup, kAnn, true)), "not_allowed") << "an admin must be a member";
  // Only the history record changes; the crypto group from above is still there with the same
  // admins. The new answers therefore come from closedAt, and closing has its own word,
  // group_closed, where the other two say chat_closed.
  save({{"conversations", {{{"id", kGroup}, {"kind", "group"}, {"closedAt", 5}}}}});
  EXPECT_EQ(word(mc::group_admin(g, kGroup, kAnn, true)), "chat_closed");
  EXPECT_EQ(word(mc::group_remove(g, kGroup, kAnn)), "chat_closed");
  EXPECT_EQ(word(mc::group_close(messenger_, layout_, keys_, kGroup)), "group_closed");
}

TEST_F(GroupOffline, AClosedGroupIsDeletedHereEvenWithoutTheService) {
  const std::string other = "11111111-0000-4000-8000-000000000001";
  // The direct chat and its message are there to show that deleting the group takes only what
  // belongs to it.
  save({{"conversations",
         {{{"id", kGroup}, {"kind", "group"}, {"closedAt", 5}}, {{"id", other}, {"kind", "direct"}}}},
        {"messages",
         {{{"id", "m1"}, {"conversationId", kGroup}, {"createdAt", 1}},
          {{"id", "m2"}, {"conversationId", other}, {"createdAt", 2}}}}});
  // The stream does not create directories, so this has to come first. The temporary stream closes
  // at the end of its statement, and the file is complete before the group is left.
  std::filesystem::create_directories(layout_.root() / "wallpapers");
  std::ofstream(layout_.root() / "wallpapers" / kGroup) << "photo";

  EXPECT_EQ(word(mc::group_leave(messenger_, layout_, keys_, other)), "not_a_group");
  EXPECT_EQ(word(mc::group_leave(messenger_, layout_, keys_, kGroup)), "null");
  const md::chat::History after = history();
  // The size is asserted before the first element is read, because indexing an empty const array
  // is undefined.
  ASSERT_EQ(after["conversations"].size(), 1u);
  EXPECT_EQ(after["conversations"][0]["id"], other);
  ASSERT_EQ(after["messages"].size(), 1u);
  EXPECT_EQ(after["messages"][0]["id"], "m2");
  EXPECT_FALSE(std::filesystem::exists(layout_.root() / "wallpapers" / kGroup));
  // The record went with the first call, so a repeat finds no group and is refused like any other
  // unknown id.
  EXPECT_EQ(word(mc::group_leave(messenger_, layout_, keys_, kGroup)), "not_a_group");

  // An open group needs the service's answer on its sole admins.
  save({{"conversations", {{{"id", kGroup}, {"kind", "group"}}}}});
  EXPECT_EQ(word(mc::group_leave(messenger_, layout_, keys_, kGroup)).rfind("no connection to the server: ", 0), 0u);
  // The failed request must not have deleted anything: the open group is still listed.
  EXPECT_EQ(history()["conversations"].size(), 1u);
}

TEST_F(GroupOffline, GoneLinesGoOnceAndReportsNeedAValidLine) {
  // Two gone lines that differ in who closed the group: the first names a proper user id, the
  // second has x, which cannot be reported.
  save({{"conversations",
         {{{"id", kGroup}, {"kind", "group"}, {"goneAt", 7}, {"goneBy", kAnn}},
          {{"id", "11111111-0000-4000-8000-000000000003"}, {"kind", "group"}, {"goneAt", 7}, {"goneBy", "x"}}}}});
  // The line itself is fine here; the capital S makes the reason unknown, and that is answered
  // with not_done. The next two use the accepted spelling and fail on the line instead, once for
  // its goneBy and once because no such line exists.
  EXPECT_EQ(word(mc::group_gone_report(messenger_, layout_, keys_, kGroup, "Spam", "")), "not_done");
  EXPECT_EQ(word(mc::group_gone_report(messenger_, layout_, keys_, "11111111-0000-4000-8000-000000000003", "spam", "")),
            "gone");
  EXPECT_EQ(word(mc::group_gone_report(messenger_, layout_, keys_, "11111111-0000-4000-8000-000000000004", "spam", "")),
            "gone");
  EXPECT_EQ(word(mc::group_gone_remove(messenger_, layout_, keys_, kGroup)), "null");
  EXPECT_EQ(word(mc::group_gone_remove(messenger_, layout_, keys_, kGroup)), "gone");
  const md::chat::History after = history();
  // The id is remembered once although removal was called twice, and the other gone line is still
  // in place.
  EXPECT_EQ(after["goneRemoved"], json::array({kGroup}));
  EXPECT_EQ(after["conversations"].size(), 1u);
}

}  // namespace
