// The chat pane's view against the development service with real MLS groups: the computer
// (Sam's device) holds a chat of two and a group with Ada. The refusal words and their
// precedence, the send rights cached for a group, the read-receipt setting, the pinned bar,
// the first unread message and the identity bar, on seeded histories with a manual clock.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "base/clock.hpp"
#include "chat/records.hpp"
#include "melvok-crypto/lib/pins.hpp"
#include "messages/sending/chat_view.hpp"
#include "own_device.hpp"

using namespace posting_test;

namespace {

using OJson = nlohmann::ordered_json;

// The manual clock starts here and seeded times are written as offsets from it. The view carries
// server_now, and with it this value, into the contract files, so changing the number changes
// their text too.
constexpr std::int64_t kNow = 1'750'000'000'000;
// No MLS group is made for this id, which is what sets it apart from direct_ and group_, whose
// groups SetUp creates.
const std::string kUnknown = "9d1f2e3d-0000-4000-8000-0000000000aa";
// The ids the contract files hold in place of those the service makes.
const std::string kAdaFixed = "a0000000-0000-4000-8000-00000000000a";
const std::string kSamFixed = "a0000000-0000-4000-8000-000000000005";
const std::string kGroupFixed = "c0000000-0000-4000-8000-0000000000c1";
const std::string kDirectFixed = "c0000000-0000-4000-8000-0000000000d1";

// Trailing line ends are dropped because dump() ends without one while a stored file may have one.
// A file that cannot be opened reads as an empty string, so the comparison fails instead of
// throwing.
std::string fixture_text(const std::string& name) {
  std::ifstream in(std::string(MELVOK_SOURCE_DIR) + "/tests/fixtures/page/" + name);
  // The extra parentheses around the first iterator keep this a variable definition; without them
  // C++ would read the line as a function declaration.
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// Holds Sam's computer, Ada's device and two chats that exist both on the service and in the
// computer's crypto store. SetUp saves no history itself: each test stores the records it needs
// with save() and then reads the result through view().
class ChatView : public ::testing::Test {
 protected:
  // The order matters: the clock is set before anything reads it, Ada's key packages are uploaded
  // before she is added, and both chats exist on the service and as local MLS groups before the
  // loop sends into them.
  void SetUp() override {
    // Real waits (divisor 1): the service calls keep their time limits.
    md::set_clock(std::make_shared<md::ManualClock>(kNow, 1));
    const json account = service_.control("POST", "/_test/accounts", {{"displayName", "Sam"}, {"device", {{"name", "Laptop"}}}});
    computer_ = std::make_unique<OwnDevice>(service_, account);
    sam_ = computer_->session().user_id;
    // MLS key packages are meant for one use, and the loop below adds Ada to two groups, so at
    // least two must be waiting on the service by then.
    ada_.upload_key_packages(4);
    direct_ = make_chat(service_, "direct", {sam_, ada_.user()}, {{sam_, "admin"}, {ada_.user(), "admin"}});
    group_ = make_chat(service_, "group", {sam_, ada_.user()}, {{sam_, "admin"}});
    // In the direct chat both people are admins of the MLS group, while the group chat gets
    // admin_rules with Sam alone. These rules live in the crypto store and are separate from the
    // roles cache that rights() fills.
    mc::GroupState rules;
    rules.direct = true;
    rules.admins = {sam_, ada_.user()};
    ok(mc::group_create(computer_->crypto(), direct_, rules), "create direct");
    ok(mc::group_create(computer_->crypto(), group_, admin_rules(sam_)), "create group");
    const md::chat::History start{{"conversations",
                                   {{{"id", direct_}, {"kind", "direct"}, {"peerUserId", ada_.user()}},
                                    {{"id", group_}, {"kind", "group"}, {"title", "Crew"}}}}};
    // Ada is brought into the group as a member the computer must add.
    const std::vector<std::string> ada{ada_.user()};
    for (const std::string& chat : {direct_, group_}) {
      auto sent = mm::mls_send(computer_->ctx(), computer_->crypto(), computer_->session(), start, chat, ada);
      // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs on a chat
      // Ada was not brought into.
      ASSERT_TRUE(sent) << sent.error();
    }
  }

  // The clock is shared by the whole process, so the real one is put back for whatever test runs
  // next.
  void TearDown() override { md::set_clock(std::make_shared<md::SystemClock>()); }

  // An ordered JSON type is returned because key order is part of what the tests compare. ASSERT
  // macros need a void function, so a failed build is recorded with ADD_FAILURE and an empty
  // object is handed back.
  OJson view(const std::string& chat, bool read_receipts = true) {
    auto built = mm::chat_view_build(computer_->messenger(), computer_->layout(), computer_->keys(), chat, read_receipts);
    if (!built) {
      ADD_FAILURE() << "chat_view_build: " << built.error();
      return OJson::object();
    }
    return *built;
  }

  // Stores the group rights as a read of the service would have left them.
  void rights(const std::string& chat, bool answered, bool admins_only, std::set<std::string> admins) {
    mm::RolesCache& cache = computer_->messenger().memories->roles;
    // The value goes in through the cache's own begin and end pair, with the result of read_begin
    // handed to read_end, so the view meets it as a finished read and not as one still under way.
    cache.read_end(chat, cache.read_begin(chat), mm::GroupRoles{answered, admins_only, std::move(admins)});
  }

  // The extra keys are merged last and win over the defaults. That is how one test gives group_ a
  // peerUserId, which this helper sets for direct_ alone.
  json chat_record(const std::string& id, json extra = json::object()) {
    json r{{"id", id}, {"kind", id == direct_ ? "direct" : "group"}};
    if (id == direct_) r["peerUserId"] = ada_.user();
    r.update(extra);
    return r;
  }

  // Builds an incoming message by default. The extra keys replace defaults of the same name, so
  // {"status", "deleted"} takes the place of "received" and a createdAt in them overrides the
  // argument.
  static json message(const std::string& id, const std::string& chat, const std::string& sender, std::int64_t at,
                      const std::string& text, json extra = json::object()) {
    json m{{"id", id}, {"conversationId", chat}, {"senderUserId", sender}, {"createdAt", at},
           {"text", text}, {"status", "received"}};
    m.update(extra);
    return m;
  }

  // A fresh install of Ada's comes with another identity key, and the group upkeep brings it
  // in: her pin turns Changed where it was verified.
  void ada_reinstalls() {
    // The pin has to be verified while the old key is still the known one; the change of key
    // further down is then measured against it.
    ok(mc::pin_verify(computer_->crypto(), ada_.user()), "verify");
    json fresh = service_.control("POST", "/_test/devices", {{"userId", ada_.user()}, {"name", "Ada again"}});
    fresh["userId"] = ada_.user();
    OwnDevice reinstalled(service_, fresh);
    // Two packages, one for each chat the loop below brings the new device into. They are made
    // with the reinstalled device's own crypto store, so they carry its new identity key.
    auto packages = ok(mc::key_packages_make(reinstalled.crypto(), 2, false), "packages");
    json upload{{"keyPackages", {b64(packages[0]), b64(packages[1])}}, {"lastResort", nullptr}};
    auto uploaded =
        md::service::api_call(reinstalled.ctx().data_dir, reinstalled.ctx().keys, "POST", "/mls/key-packages", &upload);
    // A failed ASSERT leaves this helper but not the test that called it, which is why both
    // callers assert the Changed pin themselves before they go on.
    ASSERT_TRUE(uploaded && uploaded->status == 200);
    const std::vector<std::string> ada{ada_.user()};
    for (const std::string& chat : {direct_, group_}) {
      auto repaired =
          mm::mls_send(computer_->ctx(), computer_->crypto(), computer_->session(), computer_->history(), chat, ada);
      ASSERT_TRUE(repaired) << repaired.error();
    }
  }

  // The view's compact text with the ids the service made replaced by fixed ones, so that a
  // contract file can hold it.
  std::string fixed_ids(std::string text) const {
    const std::pair<std::string, std::string> ids[] = {{ada_.user(), kAdaFixed}, {sam_, kSamFixed}, {group_, kGroupFixed},
                                                       {direct_, kDirectFixed}};
    for (const auto& [from, to] : ids) {
      // The search goes on after the text just put in, at + to.size(), so a replacement is not
      // scanned again and the loop ends whatever the fixed id contains.
      for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
      }
    }
    return text;
  }

  // Members are built in the order they are declared and destroyed in reverse. The service comes
  // first because ada_ is built with it right here and computer_ in SetUp, and both must be gone
  // before it is.
  Service service_;
  std::unique_ptr<OwnDevice> computer_;
  std::string sam_;
  Device ada_{service_, "Ada"};
  std::string direct_;
  std::string group_;
};

// The ordered type walks its keys as they were inserted, so comparing this list checks the order
// of the keys as well as their presence.
std::vector<std::string> keys_of(const OJson& object) {
  std::vector<std::string> out;
  for (const auto& [key, value] : object.items()) out.push_back(key);
  return out;
}

}  // namespace

// Each case sets up several reasons for refusal at once and checks which word comes out. In the
// last one the chat has no MLS group, its record is closed and the cached rights are admins only,
// yet the word is "not_in_chat_yet".
TEST_F(ChatView, RefusalWordsComeInTheirPrecedence) {
  struct Case {
    const char* what;
    bool known;
    bool closed;
    // Empty means nothing is cached at all, which differs from a cached entry whose answered is
    // false. The admins set inside is not used: the loop builds its own from Ada and, where
    // sam_admin says so, Sam.
    std::optional<mm::GroupRoles> roles;  // cached for the group (Ada an admin, Sam when said)
    bool sam_admin;
    // Held as JSON so that one field can be either null, meaning sending is allowed, or the
    // refusal word, and can be compared directly with the view's value.
    OJson why_not;
  };
  const mm::GroupRoles admins_only{true, true, {}};
  const Case cases[] = {
      {"free group", true, false, std::nullopt, false, nullptr},
      {"admins only, Sam is no admin", true, false, admins_only, false, "admins_only_send"},
      {"admins only, Sam is an admin", true, false, admins_only, true, nullptr},
      {"everyone may send", true, false, mm::GroupRoles{true, false, {}}, false, nullptr},
      {"the service gave no answer", true, false, mm::GroupRoles{false, false, {}}, false, nullptr},
      {"closed beats admins only", true, true, admins_only, false, "chat_closed"},
      {"unknown group beats closed and admins only", false, true, admins_only, false, "not_in_chat_yet"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string chat = c.known ? group_ : kUnknown;
    // Six of the cases share group_, so rights left from one would be read by a later case that
    // caches none. Clearing first lets the cases stand in any order.
    computer_->messenger().memories->roles.clear();
    if (c.roles) {
      std::set<std::string> admins{ada_.user()};
      if (c.sam_admin) admins.insert(sam_);
      rights(chat, c.roles->answered, c.roles->admins_only, admins);
    }
    // The record is written for the unknown id as well, so the history knows the chat while the
    // crypto store does not. This is also why "group" is true in every case.
    json record{{"id", chat}, {"kind", "group"}};
    if (c.closed) record["closedAt"] = kNow - 5;
    computer_->save({{"conversations", {record}},
                     {"messages", {message("m1", chat, ada_.user(), kNow - 60'000, "still listed")}}});
    const OJson v = view(chat);
    EXPECT_EQ(v["why_not"], c.why_not);
    EXPECT_EQ(v["can_send"], c.why_not.is_null());
    EXPECT_TRUE(v["group"]);
    ASSERT_EQ(v["lines"].size(), 1u) << "the rows are listed whatever the word";
    EXPECT_EQ(v["lines"][0]["text"], "still listed");
  }
  // The loop clears only the roles, so the mark left by viewing the unknown chat is still there,
  // while six views of group_ have left none.
  EXPECT_TRUE(computer_->messenger().memories->waiting.contains(kUnknown)) << "kept for the sync";
  EXPECT_FALSE(computer_->messenger().memories->waiting.contains(group_));
}

TEST_F(ChatView, ADirectChatUsesTheChatRefusalsAndNeverTheGroupRights) {
  // These rights say admins only and name no admin, so Sam would be refused if they were looked
  // at. The view still allowing him to send shows that they are not used for a direct chat.
  rights(direct_, true, true, {});
  computer_->save({{"conversations", {chat_record(direct_, {{"timerSec", 30}, {"mutedUntil", kNow + 1000}})}}});
  OJson v = view(direct_);
  // The comparison is of ordered lists, so a key that moves fails here just as a missing or
  // additional one does.
  EXPECT_EQ(keys_of(v), (std::vector<std::string>{"lines", "can_send", "why_not", "group", "first_unread", "pinned",
                                                  "timer", "muted_until", "kind", "peer", "identity", "server_now"}));
  EXPECT_EQ(keys_of(v["identity"]), (std::vector<std::string>{"state", "held", "strict"}));
  EXPECT_TRUE(v["can_send"]);
  EXPECT_FALSE(v["group"]);
  EXPECT_EQ(v["kind"], "direct");
  EXPECT_EQ(v["peer"], ada_.user());
  EXPECT_EQ(v["timer"], 30);
  EXPECT_EQ(v["muted_until"], kNow + 1000);

  // The saved record now has directOnly and no timerSec, and the refusal comes from that record
  // flag, not from the cached rights, which are still in place.
  computer_->save({{"conversations", {chat_record(direct_, {{"directOnly", true}, {"mutedUntil", 0}})}}});
  v = view(direct_);
  EXPECT_EQ(v["why_not"], "direct_only");
  EXPECT_EQ(v["muted_until"], 0);
}

TEST_F(ChatView, AMissingRecordGivesTheEmptyFormsAndTheServiceClock) {
  // The offset is global state, so it is set back to zero straight after the one view that needs
  // it. The manual clock stands still unless moved, which lets server_now be checked as exactly
  // kNow + 7000.
  md::set_service_clock_offset(7'000);
  // Only group_ gets a record, so direct_ is a chat with an MLS group and no history entry, the
  // reverse of the unknown chat in the precedence test.
  computer_->save({{"conversations", {chat_record(group_, {{"peerUserId", "not-a-uuid"}})}}});
  const OJson v = view(direct_);
  md::set_service_clock_offset(0);
  EXPECT_EQ(v["kind"], "");
  EXPECT_TRUE(v["peer"].is_null());
  EXPECT_FALSE(v["group"]);
  EXPECT_EQ(v["muted_until"], 0);
  EXPECT_TRUE(v["first_unread"].is_null());
  EXPECT_EQ(v["identity"]["state"], "") << "no record, no peer";
  EXPECT_EQ(v["server_now"], kNow + 7'000);
  EXPECT_TRUE(v["can_send"]) << "the crypto store knows the chat";

  const OJson g = view(group_);
  EXPECT_TRUE(g["peer"].is_null()) << "a peer that is no user id";
}

TEST_F(ChatView, ReadReceiptsOffShowDelivered) {
  computer_->save({{"conversations", {chat_record(direct_)}},
                   {"messages",
                    {message("m1", direct_, sam_, kNow - 3000, "mine, read", {{"outgoing", true}, {"status", "read"}}),
                     message("m2", direct_, sam_, kNow - 2000, "mine, sent", {{"outgoing", true}, {"status", "sent"}})}}});
  const OJson on = view(direct_, true);
  ASSERT_EQ(on["lines"].size(), 2u);
  EXPECT_EQ(on["lines"][0]["status"], "read");
  // The setting lowers only "read", to "delivered". A "sent" message stays "sent", because nothing
  // says it has reached anyone.
  const OJson off = view(direct_, false);
  EXPECT_EQ(off["lines"][0]["status"], "delivered");
  EXPECT_EQ(off["lines"][1]["status"], "sent");
}

TEST_F(ChatView, PinnedBarNewestFirstWithoutDeletedOrMissingMessages) {
  // Ten characters longer than the 120 that the bar is expected to keep.
  const std::string long_text(130, 'x');
  // An attachment is stored as JSON text inside a string field, hence the dump() within the
  // record.
  json file_msg = message("m-file", direct_, ada_.user(), kNow - 4000, "",
                          {{"attachment", json{{"id", "att-1"}, {"name", "plan.pdf"}, {"mime", "application/pdf"}, {"size", 10}}.dump()}});
  // Five ids are pinned, separated by line breaks, and three come out: m-gone has no message and
  // m-del is deleted. The rest are ordered by time and not by their place in the list: m-mine at
  // -1000, m-file at -4000, m-old at -9000.
  computer_->save({{"conversations", {chat_record(direct_, {{"pinnedIds", "m-old\nm-gone\nm-del\nm-file\nm-mine"}})}},
                   {"users", {{{"id", ada_.user()}, {"displayName", "Ada"}}}},
                   {"messages",
                    {message("m-old", direct_, ada_.user(), kNow - 9000, long_text),
                     message("m-del", direct_, ada_.user(), kNow - 8000, "", {{"status", "deleted"}}), file_msg,
                     message("m-mine", direct_, sam_, kNow - 1000, "my pin", {{"outgoing", true}, {"status", "sent"}})}}});
  const OJson v = view(direct_);
  const OJson& pinned = v["pinned"];
  ASSERT_EQ(pinned.size(), 3u) << pinned.dump();
  // An own message is named "You" though no user record for Sam is saved. "said" is true where the
  // text is the message's own words and false for the file below, whose text is the label its row
  // shows.
  EXPECT_EQ(pinned[0].dump(), R"({"id":"m-mine","name":"You","text":"my pin","said":true})");
  EXPECT_EQ(pinned[1]["id"], "m-file");
  EXPECT_EQ(pinned[1]["said"], false);
  const OJson* file_row = nullptr;
  for (const OJson& row : v["lines"]) {
    if (row["id"] == "m-file") file_row = &row;
  }
  // This has to be a fatal check because the pointer is dereferenced in the lines that follow.
  ASSERT_NE(file_row, nullptr);
  ASSERT_FALSE((*file_row)["files"].empty());
  EXPECT_EQ(pinned[1]["text"], (*file_row)["files"][0]["what"]);
  EXPECT_EQ(pinned[1]["name"], (*file_row)["name"]);
  EXPECT_EQ(pinned[2]["id"], "m-old");
  EXPECT_EQ(pinned[2]["text"], std::string(120, 'x'));
  EXPECT_EQ(pinned[2]["said"], true);
}

TEST_F(ChatView, FirstUnreadIsTheEarliestIncomingMessageAfterTheSeenMark) {
  // With the seen mark at -8000, m-before is too early, m-mine is outgoing, m-notice is a timer
  // notice and m-other-chat belongs elsewhere. m-expired at -6000 would come next but ran out at
  // kNow - 1, which leaves m-b, tied with m-c at -5000.
  const json messages{
      message("m-before", direct_, ada_.user(), kNow - 9000, "seen already"),
      message("m-mine", direct_, sam_, kNow - 7000, "mine", {{"outgoing", true}, {"status", "sent"}}),
      message("m-notice", direct_, ada_.user(), kNow - 7000, "", {{"status", "timer"}}),
      message("m-other-chat", group_, ada_.user(), kNow - 7000, "elsewhere"),
      message("m-b", direct_, ada_.user(), kNow - 5000, "later, first in order"),
      message("m-expired", direct_, ada_.user(), kNow - 6000, "gone by now", {{"expiresAt", kNow - 1}}),
      message("m-c", direct_, ada_.user(), kNow - 5000, "same time, after"),
  };
  computer_->save({{"conversations", {chat_record(direct_)}}, {"messages", messages}});
  EXPECT_TRUE(view(direct_)["first_unread"].is_null()) << "never seen here: nothing counts as unread";

  computer_->save({{"conversations", {chat_record(direct_, {{"deskSeenAt", kNow - 8000}})}}, {"messages", messages}});
  EXPECT_EQ(view(direct_)["first_unread"], "m-b");

  // The mark now equals the time of m-b and m-c, so neither counts: a message must be strictly
  // later than the mark to be unread.
  computer_->save({{"conversations", {chat_record(direct_, {{"deskSeenAt", kNow - 5000}})}}, {"messages", messages}});
  EXPECT_TRUE(view(direct_)["first_unread"].is_null()) << "a message at the seen mark is seen";
}

TEST_F(ChatView, IdentityBarHoldsTheChangedMemberOfAGroup) {
  ok(mc::pin_verify(computer_->crypto(), ada_.user()), "verify");
  // Ada has no user record yet, which is what later makes the group's bar fall back to "Someone".
  computer_->save({{"conversations", {chat_record(direct_), chat_record(group_)}}});
  EXPECT_EQ(view(direct_)["identity"].dump(), R"({"state":"verified","held":[],"strict":false})");

  ada_reinstalls();
  ASSERT_EQ(mc::pin_state_get(computer_->crypto(), ada_.user()), mc::PinState::Changed);
  {
    // The braces end the guard's life, and with it the lock on the crypto state, before view() is
    // called on the same store.
    auto guard = mc::state_lock(computer_->crypto());
    guard.app().strict = true;
  }

  // A group has no single peer, so its state is empty and the changed member is listed under
  // "held" instead. The direct view at the end of the test shows the same change as the peer's
  // state.
  EXPECT_EQ(view(group_)["identity"].dump(),
            R"({"state":"","held":[{"id":")" + ada_.user() + R"(","name":"Someone","changed":true}],"strict":true})");
  // Works on a copy of the saved history and adds only the users, so the two conversation records
  // stay as they were when it is saved again.
  md::chat::History named = computer_->history();
  named["users"] = {{{"id", ada_.user()}, {"displayName", "Ada"}}};
  computer_->save(named);
  const OJson g = view(group_);
  ASSERT_EQ(g["identity"]["held"].size(), 1u);
  EXPECT_EQ(g["identity"]["held"][0]["name"], "Ada");
  EXPECT_EQ(view(direct_)["identity"]["state"], "changed");
}

// The contract files the page's tests read: the compact text of the view, byte for byte.
TEST_F(ChatView, GroupViewMatchesItsContractFile) {
  ada_reinstalls();
  ASSERT_EQ(mc::pin_state_get(computer_->crypto(), ada_.user()), mc::PinState::Changed);
  // Ada is the only admin in the cached rights, so Sam is refused here even though the MLS group
  // made in SetUp has him as its admin.
  rights(group_, true, true, {ada_.user()});
  const json photo{{"id", "att-photo"}, {"key", "k1"}, {"name", "beach.jpg"}, {"mime", "image/jpeg"},
                   {"size", 52'000}, {"w", 1200}, {"h", 800}};
  // The seeds reach several parts of the view at once. The seen mark at -6000 makes g-new at -5000
  // the first unread, and of the three pinned ids g-gone has no message, so g-lunch at -7000 comes
  // before g-photo at -8000.
  computer_->save(
      {{"conversations",
        {{{"id", group_}, {"kind", "group"}, {"title", "Crew"}, {"timerSec", 3600}, {"mutedUntil", kNow + 3'600'000},
          {"deskSeenAt", kNow - 6000}, {"pinnedIds", "g-photo\ng-gone\ng-lunch"}}}},
       {"users", {{{"id", ada_.user()}, {"displayName", "Ada"}, {"nameTone", 3}}}},
       {"messages",
        {message("g-hello", group_, ada_.user(), kNow - 9000, "Hello crew"),
         message("g-photo", group_, ada_.user(), kNow - 8000, "", {{"attachment", photo.dump()}}),
         message("g-lunch", group_, sam_, kNow - 7000, "Lunch at noon?", {{"outgoing", true}, {"status", "delivered"}}),
         message("g-new", group_, ada_.user(), kNow - 5000, "Only admins write here now"),
         message("g-later", group_, ada_.user(), kNow - 4000, "Noon works"),
         {{"id", "g-call"}, {"conversationId", group_}, {"senderUserId", sam_}, {"createdAt", kNow - 3000},
          {"outgoing", true}, {"status", "call_out"},
          {"text", "voice:65:" + ada_.user() + ",b0000000-0000-4000-8000-0000000000b1," + sam_}},
         {{"id", "g-missed"}, {"conversationId", group_}, {"senderUserId", ada_.user()}, {"createdAt", kNow - 2000},
          {"status", "call_missed"}, {"text", "video:0"}}}}});
  const OJson v = view(group_);
  EXPECT_EQ(v["why_not"], "admins_only_send");
  // On a mismatch the whole text is printed with the fixed ids already in it, the same form in
  // which the contract file holds it.
  EXPECT_EQ(fixed_ids(v.dump()), fixture_text("chat_view_group.json")) << fixed_ids(v.dump());
}

TEST_F(ChatView, NewChatViewMatchesItsContractFile) {
  const std::string chat = "c0000000-0000-4000-8000-0000000000e1";
  const std::string bo = "b0000000-0000-4000-8000-0000000000b0";
  // Neither a conversation record nor an MLS group exists for this chat, only a message and its
  // sender's name, so the view has to be built from those. Both ids are constants and reach the
  // contract text unchanged.
  computer_->save({{"users", {{{"id", bo}, {"displayName", "Bo"}}}},
                   {"messages", {message("n-hi", chat, bo, kNow - 2000, "Hi, are you there?")}}});
  const OJson v = view(chat);
  EXPECT_EQ(v["why_not"], "not_in_chat_yet");
  EXPECT_EQ(fixed_ids(v.dump()), fixture_text("chat_view_new.json")) << fixed_ids(v.dump());
}

// A chat of two whose rows are of every kind and form the page draws.
TEST_F(ChatView, FullViewMatchesItsContractFile) {
  const std::string ada = ada_.user();
  const std::string nameless = "b0000000-0000-4000-8000-0000000000b1";
  // Each row added moves this on by one second, so rows are timed in the order they are written
  // below. Sixty rows end at kNow - 141,000, still in the past.
  std::int64_t at = kNow - 200'000;
  json messages = json::array();
  // A createdAt among the extra keys replaces the running time for that row, but the running time
  // still moves on, so later rows keep their places.
  auto add = [&](const std::string& id, const std::string& sender, const std::string& text, json extra = json::object()) {
    messages.push_back(message(id, direct_, sender, at, text, std::move(extra)));
    at += 1000;
  };
  auto mine = [&](const std::string& status, json extra = json::object()) {
    json e{{"outgoing", true}, {"status", status}};
    e.update(extra);
    return e;
  };
  // The id counts the rows already in the list: 29 come before the first call, which becomes
  // "n-29". A row added or removed above therefore renumbers each later notice and changes the
  // contract text. Text given as an object is stored as its JSON dump.
  auto notice = [&](const std::string& status, json text, bool out = false, const std::string& sender = "") {
    messages.push_back({{"id", "n-" + std::to_string(messages.size())},
                        {"conversationId", direct_},
                        {"senderUserId", sender.empty() ? ada : sender},
                        {"createdAt", at},
                        {"status", status},
                        {"outgoing", out},
                        {"text", text.is_string() ? text.get<std::string>() : text.dump()}});
    at += 1000;
  };
  auto file = [](json a) { return json{{"attachment", a.dump()}}; };
  const std::string jpeg = "/9j/4AAQSkZJRgABAQ==";

  // Text rows.
  add("t-plain", ada, "Hello there");
  add("t-quote", ada, "Yes, that one", {{"replyTo", json{{"id", "t-plain"}, {"preview", "Hello there"}}.dump()}});
  // The quoted id belongs to no message in the list, unlike the quote before it, which points at
  // t-plain.
  add("t-quote-deleted", ada, "About that", {{"replyTo", json{{"id", "gone-1"}, {"preview", "\u0001deleted"}}.dump()}});
  // The title and description hold angle brackets and quotes, so the byte comparison covers these
  // too: a JSON dump leaves the brackets as they are and puts a backslash before each quote.
  add("t-link", ada, "Look https://example.com/trip",
      {{"link", json{{"url", "https://example.com/trip"}, {"title", "Trip <plan>"}, {"desc", "Ten days \"north\""},
                     {"site", "Example"}, {"thumb", jpeg}, {"video", true}}
                    .dump()}});
  add("t-fx", sam_, "Happy birthday!", mine("read", {{"fx", "confetti"}}));
  add("t-expires", ada, "This goes away", {{"expiresAt", kNow + 3'600'000}});
  add("t-edited", ada, "Fixed the typo", {{"editedAt", kNow - 150'000}});
  add("t-forwarded", ada, "Passed along", {{"forwarded", true}});
  add("t-pinned", ada, "Remember the keys");
  // The one row outside the running order: its own createdAt puts it 49 hours, or 176,400,000 ms,
  // before kNow.
  add("t-old-own", sam_, "Too old to edit", mine("sent", {{"createdAt", kNow - 49LL * 3'600'000}}));
  // Own rows of every status.
  add("s-sending", sam_, "on its way", mine("sending"));
  add("s-uploading", sam_, "uploading one", mine("uploading"));
  add("s-sent", sam_, "sent one", mine("sent"));
  add("s-delivered", sam_, "delivered one", mine("delivered"));
  add("s-read", sam_, "read one", mine("read"));
  add("s-failed", sam_, "failed one", mine("failed"));
  add("s-scheduled", sam_, "later on", mine("scheduled", {{"held", {{"deviceAt", kNow + 86'400'000}}}}));
  // File rows of every view, and an album.
  add("f-phone", ada, "", file({{"id", "a-once"}, {"name", "secret.jpg"}, {"mime", "image/jpeg"}, {"size", 900},
                                {"once", true}, {"thumb", jpeg}}));
  add("f-voice", ada, "", file({{"id", "a-voice"}, {"name", "voice.m4a"}, {"mime", "audio/mp4"}, {"size", 2048},
                                {"dur", 75}}));
  add("f-note", ada, "", file({{"id", "a-note"}, {"name", "note.mp4"}, {"mime", "video/mp4"}, {"size", 4096},
                               {"dur", 12}, {"round", true}}));
  add("f-photo", ada, "Sunset", file({{"id", "a-photo"}, {"name", "sunset.jpg"}, {"mime", "image/jpeg"},
                                      {"size", 50'000}, {"w", 1600}, {"h", 900}, {"thumb", jpeg}}));
  add("f-video", ada, "", file({{"id", "a-video"}, {"name", "clip.mp4"}, {"mime", "video/mp4"}, {"size", 800'000},
                                {"dur", 30}, {"w", 1280}, {"h", 720}}));
  add("f-save", ada, "report.pdf", file({{"id", "a-pdf"}, {"name", "../../report.pdf"}, {"mime", "application/pdf"},
                                         {"size", 12'345}}));
  {
    const json one{{"id", "a-album-1"}, {"name", "one.jpg"}, {"mime", "image/jpeg"}, {"size", 30'000}};
    const json two{{"id", "a-album-2"}, {"name", "two.jpg"}, {"mime", "image/jpeg"}, {"size", 31'000}};
    // An album's record carries its first file under "attachment" and the full list, that file
    // included, under "files", both as JSON text.
    add("f-album", ada, "", {{"attachment", one.dump()}, {"files", json::array({one, two}).dump()}});
  }
  // Contact, places, stickers.
  add("c-contact", ada, "", {{"contact", json{{"name", "Bo Berg"}, {"phone", "+46 70 000 00 00"}}.dump()}});
  add("p-accurate", ada, "", {{"geo", "48.8,-2.35,12.5"}});
  add("p-by-hand", ada, "", {{"geo", "48.8,-2.35,0,p"}});
  add("k-sticker", ada, "", {{"sticker", "cats/wave"}});
  add("k-unknown", ada, "", {{"sticker", "Not A Sticker!"}});
  // Calls of a chat of two.
  notice("call_in", "video:185");
  // The sender defaults to Ada, so a notice of Sam's own has to pass both the outgoing flag and
  // his id.
  notice("call_out", "voice:0", true, sam_);
  notice("call_missed", "voice");
  // A notice of every sentence.
  notice("members", json{{"op", "perms"}, {"users", json::array()}});
  // No user record is saved for this id, so the notices that use it cover the wording for a person
  // whose name is not known.
  notice("members", json{{"op", "perms"}, {"users", json::array()}}, false, nameless);
  notice("members", json{{"op", "admin"}, {"users", {sam_}}});
  notice("members", json{{"op", "unadmin"}, {"users", {sam_}}});
  notice("members", json{{"op", "unadmin"}, {"users", {ada}}}, true, sam_);
  notice("members", json{{"op", "add"}, {"users", {sam_}}});
  notice("members", json{{"op", "remove"}, {"users", {ada, sam_}}}, true, sam_);
  notice("members", json{{"op", "add"}, {"users", {nameless}}});
  notice("members", json{{"op", "join"}});
  notice("members", json{{"op", "leave"}}, false, nameless);
  notice("members", json{{"op", "create"}}, true, sam_);
  notice("capture", "rec", true, sam_);
  notice("capture", "shot", true, sam_);
  notice("capture", "rec");
  notice("capture", "shot", false, nameless);
  notice("timer", "0");
  notice("timer", "86400");
  notice("timer", "604800");
  notice("timer", "7776000", true, sam_);
  notice("timer", "3600");
  notice("direct", "1");
  notice("direct", "0", true, sam_);
  notice("rules_changed", "");
  notice("number_changed", "Ada Lovelace");
  notice("number_changed", "");
  notice("commit_refused", "");
  notice("identity_changed", "");
  // A deleted message that answered another.
  add("d-deleted", ada, "", {{"status", "deleted"}, {"replyTo", json{{"id", "t-plain"}, {"preview", "Hello there"}}.dump()}});

  // Ada and Sam put the same emoji on t-plain, which covers one emoji shared by two people, the
  // computer's own user among them. t-fx is an own message with a reaction from Ada alone.
  const json reactions{
      {{"messageId", "t-plain"}, {"userId", ada}, {"conversationId", direct_}, {"emoji", "👍"}, {"at", kNow - 100'000}},
      {{"messageId", "t-plain"}, {"userId", sam_}, {"conversationId", direct_}, {"emoji", "👍"}, {"at", kNow - 90'000}},
      {{"messageId", "t-fx"}, {"userId", ada}, {"conversationId", direct_}, {"emoji", "🎉"}, {"at", kNow - 80'000}}};
  // The seen mark falls between t-fx at -196,000 and t-expires at -195,000, so t-expires is the
  // first unread. The pinned f-photo at -180,000 is newer than t-pinned at -192,000, the reverse
  // of their order in pinnedIds.
  computer_->save({{"conversations",
                    {chat_record(direct_, {{"pinnedIds", "t-pinned\nf-photo"}, {"deskSeenAt", kNow - 195'500}})}},
                   {"users", {{{"id", ada}, {"displayName", "Ada"}, {"nameTone", 3}}, {{"id", sam_}, {"displayName", "Sam"}, {"nameTone", 5}}}},
                   {"messages", messages},
                   {"reactions", reactions}});
  const OJson v = view(direct_);
  EXPECT_EQ(fixed_ids(v.dump()), fixture_text("chat_view.json")) << fixed_ids(v.dump());
}
