// The chat list over a saved history: the page's fixture answer, the rules of a row, the
// states of the key store, and the clean-up of backgrounds of chats no longer listed.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "base/clock.hpp"
#include "base/data_layout.hpp"
#include "base/secrets.hpp"
#include "chat/chat_list.hpp"
#include "conversations/chat_list.hpp"
#include "conversations/conversations_commands.hpp"
#include "messages/history_file.hpp"
#include "service/fake_key_store.hpp"
#include "service/session.hpp"
#include "service/settings.hpp"
#include "support/temp_dir.hpp"

namespace md = melvok_desktop;
namespace mc = melvok_desktop::conversations;
namespace mm = melvok_desktop::messages;
using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

namespace {

// The manual clock starts here and the records are dated relative to it, so the answers do not
// depend on the day the tests run. The stored page fixture was written for this value; changing it
// means changing the fixture too.
constexpr std::int64_t kNow = 1'700'000'000'000;
const std::string kOwn = "00000000-0000-4000-8000-00000000000a";
const std::string kAnn = "00000000-0000-4000-8000-0000000000a1";
const std::string kStranger = "00000000-0000-4000-8000-0000000000a2";
const std::string kDirect = "11111111-0000-4000-8000-000000000001";
const std::string kTeam = "11111111-0000-4000-8000-000000000002";
const std::string kGone = "11111111-0000-4000-8000-000000000003";
const std::string kSelf = "11111111-0000-4000-8000-000000000004";
const std::string kRequest = "11111111-0000-4000-8000-000000000005";
const std::string kHidden = "11111111-0000-4000-8000-000000000006";
const std::string kClips = "11111111-0000-4000-8000-000000000007";
const std::string kJpeg = "/9j/4AAQ";  // FF D8 FF E0 00 10

std::string key_of(const std::string& device, std::int64_t at) { return device + ":" + std::to_string(at); }
const std::string kDevice = "22222222-0000-4000-8000-000000000001";

// Builds a message somebody else sent and this device received. `extra` is merged last, so its
// members replace the defaults: {"status", "read"} wins over "received".
json message(const std::string& chat, std::int64_t at, const std::string& sender, json extra = json::object()) {
  json m{{"conversationId", chat}, {"id", key_of(kDevice, at)}, {"createdAt", at}, {"senderUserId", sender},
         {"status", "received"}, {"text", "x"}};
  m.update(extra);
  return m;
}

// The result is JSON text, not an object, because a message record holds its attachment as a
// string.
json attachment(const std::string& mime, const std::string& thumb) {
  return json{{"mime", mime}, {"size", 1000}, {"thumb", thumb}}.dump();
}

// A history with a chat for every flag of a row.
md::chat::History fixture_history() {
  json users = json::array({{{"id", kAnn}, {"displayName", "Ann Lee"}, {"nameTone", 3}},
                            {{"id", kStranger}, {"displayName", "Who"}, {"username", "stranger"}}});
  // The expected rows and their order rest on these values. `hiddenAt` is 0 for the hidden chat
  // and still hides it, so having the member is what counts, not a time above zero.
  json conversations = json::array({
      {{"id", kDirect}, {"kind", "direct"}, {"peerUserId", kAnn}, {"lastText", "see you"}, {"lastAt", kNow - 100},
       {"deskSeenAt", kNow - 5000}},
      {{"id", kTeam}, {"kind", "group"}, {"title", "Team"}, {"lastText", "hi all"}, {"lastAt", kNow - 2000},
       {"mutedUntil", kNow + 3'600'000}, {"closedAt", kNow - 10}, {"deskSeenAt", kNow}},
      {{"id", kGone}, {"kind", "group"}, {"title", "Old club"}, {"lastText", "\xF0\x9F\x93\x9E \xE2\x9C\x97"},
       {"lastAt", kNow - 900'000}, {"goneAt", kNow - 800'000}, {"pinnedAt", 9}},
      {{"id", kSelf}, {"kind", "self"}, {"lastText", "note to self"}, {"lastAt", kNow - 50'000}},
      {{"id", kRequest}, {"kind", "direct"}, {"peerUserId", kStranger}, {"lastText", "hello?"}, {"lastAt", kNow - 60'000},
       {"pinnedAt", 5}, {"markedUnread", true}, {"archivedAt", 5}},
      {{"id", kHidden}, {"kind", "direct"}, {"title", "Hidden"}, {"hiddenAt", 0}, {"lastAt", kNow}},
      {{"id", kClips}, {"kind", "group"}, {"title", "Clips"}, {"lastText", "clip"}, {"lastAt", kNow - 70'000}},
  });
  // Tests below change messages by position: index 2 is the own last message of the direct chat
  // and index 3 the group's picture. Add new messages at the end, and correct the expected total
  // of 8.
  json messages = json::array({
      message(kDirect, kNow - 3000, kAnn),
      message(kDirect, kNow - 2000, kAnn),
      message(kDirect, kNow - 100, kOwn, {{"status", "read"}, {"outgoing", true}}),
      message(kTeam, kNow - 2500, kAnn, {{"attachment", attachment("image/jpeg", kJpeg)}}),
      message(kSelf, kNow - 50'000, kOwn, {{"status", "sent"}, {"outgoing", true}}),
      message(kRequest, kNow - 60'000, kStranger),
      message(kHidden, kNow - 1, kAnn),
      message(kClips, kNow - 70'000, kOwn, {{"status", "sent"}, {"attachment", attachment("video/mp4", kJpeg)}}),
  });
  // The group's last line was written by Ann at the chat's lastAt.
  messages[3]["createdAt"] = kNow - 2000;
  // A message id is made of the device and the time, so it has to move together with `createdAt`.
  messages[3]["id"] = key_of(kDevice, kNow - 2000);
  return md::chat::History{{"conversations", conversations}, {"messages", messages}, {"users", users},
                           {"requestAsked", json::array({kRequest})}};
}

// The ordered JSON type keeps members in the order of the file, so comparing dumps also checks the
// order in which the answer writes them. A missing file or key throws and fails the test.
ojson fixture(const std::string& key) {
  std::ifstream in(std::string(MELVOK_SOURCE_DIR) + "/tests/fixtures/page/home.json");
  return ojson::parse(in).at(key);
}

// One linked device's data folder and key store, on a manual clock.
class Home : public ::testing::Test {
 protected:
  // Sets up a device that looks linked and already used: a storage key, a session and a file in
  // the core folder, but no history. A test must call save() first, or home() takes the path where
  // a lost history makes the device start afresh.
  Home() {
    store_.put(md::kEntryStorageKey, std::string(64, 'c'));
    store_.put(md::kEntrySession, md::service::session_to_json({kOwn, kDevice, "access", "refresh"}));
    std::filesystem::create_directories(layout_.core());
    std::ofstream(layout_.core() / "melvok-crypto.db") << "x";
    md::set_clock(clock_);
  }
  // The duress view and the clock belong to the process, not to this object. Without the reset
  // they would carry over into the next test, also after a failed assertion.
  ~Home() override {
    md::chat::duress_leave();
    md::set_clock(nullptr);
  }

  void save(const md::chat::History& h) { ASSERT_TRUE(mm::history_save(layout_, keys_, h)); }
  // A refusal is recorded as a failure and answered with null JSON. Tests that expect an error
  // call mc::home themselves.
  ojson home() {
    auto reply = mc::home(layout_, keys_, memo_);
    EXPECT_TRUE(reply) << reply.error();
    return reply ? *reply : ojson();
  }
  ojson row_of(const ojson& reply, const std::string& id) {
    for (const auto& row : reply["chats"]) {
      if (row["id"] == id) return row;
    }
    ADD_FAILURE() << "no row " << id;
    return ojson();
  }
  // Saves default settings with this one flag changed, so it replaces settings a test stored
  // earlier.
  void receipts(bool on) {
    md::service::Settings s;
    s.read_receipts = on;
    ASSERT_TRUE(md::service::settings_save(layout_.root(), s));
  }

  std::shared_ptr<md::ManualClock> clock_ = std::make_shared<md::ManualClock>(kNow);
  // Members are built in the order declared: the folder must exist before `layout_` takes its
  // path, and the fake store before `keys_` is taken from it.
  melvok_test::TempDir dir_;
  md::DataLayout layout_{dir_.path()};
  melvok_test::FakeKeyStore store_;
  md::service::KeyStore keys_ = store_.keys();
  // Shared by the home() calls of one test. save() does not pass it on, yet tests save again and
  // expect the new content, so the memo has to notice a replaced history.
  mm::HistoryMemo memo_;
};

TEST_F(Home, AnswersThePagesFixtureByteForByte) {
  save(fixture_history());
  EXPECT_EQ(home().dump(), fixture("home").dump());
}

TEST_F(Home, TheDuressViewListsOnlyItsChatsFromTheKeptList) {
  md::chat::History h = fixture_history();
  // What the history says now is not what the view keeps: the kept list rules.
  h["own"] = {{"duress_visible", json::array({kDirect})}};
  save(h);
  md::chat::duress_enter({kTeam, kSelf});
  EXPECT_EQ(home().dump(), fixture("duress").dump());
  // An empty kept list means no chats and a message count of 0; it must not fall back to the full
  // list. `linked` stays true.
  md::chat::duress_enter({});
  EXPECT_EQ(home().dump(), R"({"linked":true,"chats":[],"messages":0})");
}

TEST_F(Home, TheLastLineCountsOnlyWithinASecondOfTheChatsLastAt) {
  struct Case {
    std::int64_t apart;
    bool matches;
  };
  // The bound is inclusive on both sides: 1000 ms apart still matches, 1001 does not.
  for (const Case c : {Case{0, true}, Case{1000, true}, Case{-1000, true}, Case{1001, false}, Case{-1001, false}}) {
    SCOPED_TRACE(c.apart);
    md::chat::History h = fixture_history();
    // The group's `lastAt` is kNow - 2000, so `apart` is the distance between the message and the
    // chat's last activity.
    h["messages"][3]["createdAt"] = kNow - 2000 + c.apart;
    save(h);
    const ojson row = row_of(home(), kTeam);
    // Without a matching message the row still shows the chat's own `lastText`, but nothing taken
    // from the message: no sender, picture or kind. With one, "Ann Lee" is shortened to "Ann".
    EXPECT_EQ(row["who"], c.matches ? "Ann" : "");
    EXPECT_EQ(row["last"], c.matches ? "Ann: hi all" : "hi all");
    EXPECT_EQ(row["thumb"], c.matches ? ojson(kJpeg) : ojson(nullptr));
    EXPECT_EQ(row["kinded"], c.matches ? ojson(true) : ojson(nullptr));
  }
}

TEST_F(Home, TheOwnLastMessagesStateShowsAsItsWord) {
  struct Case {
    std::string stored;
    bool receipts;
    std::string shown;
  };
  // With receipts off, "read" is shown as "delivered", so the setting works in both directions.
  // "uploading" is folded into "sending", and "received" on an own message shows as "sent".
  const Case cases[] = {
      {"read", true, "read"},        {"read", false, "delivered"}, {"uploading", true, "sending"},
      {"sending", false, "sending"}, {"failed", true, "failed"},   {"scheduled", true, "scheduled"},
      {"delivered", true, "delivered"}, {"received", true, "sent"}, {"sent", true, "sent"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored + (c.receipts ? " with receipts" : " without receipts"));
    receipts(c.receipts);
    md::chat::History h = fixture_history();
    h["messages"][2]["status"] = c.stored;
    save(h);
    EXPECT_EQ(row_of(home(), kDirect)["status"], c.shown);
  }
  // Somebody else's last line has no state; nor has the own chat.
  md::chat::History h = fixture_history();
  // Both marks of an own message go, the sender and `outgoing`, so that the line is Ann's by
  // either of them.
  h["messages"][2]["senderUserId"] = kAnn;
  h["messages"][2].erase("outgoing");
  save(h);
  const ojson reply = home();
  EXPECT_EQ(row_of(reply, kDirect)["status"], "");
  EXPECT_EQ(row_of(reply, kSelf)["status"], "");
}

TEST_F(Home, OnlyABoundedJpegBecomesTheRowsPicture) {
  // The four characters "/9j/" decode to FF D8 FF, the start of a JPEG. Filling up with 'A' gives
  // a text of exactly kThumbTextMax characters.
  const std::string at_bound = "/9j/" + std::string(mc::kThumbTextMax - 4, 'A');
  struct Case {
    std::string thumb;
    bool kept;
  };
  // The second row adds a whole base64 group, so the text stays well formed and its length alone
  // is the reason for refusal. "/w==" decodes to the single byte FF, too short to show a JPEG's
  // start.
  const Case cases[] = {
      {at_bound, true},
      {at_bound + "AAAA", false},      // 16004 characters
      {"iVBORw0K", false},             // a PNG's first bytes
      {"/9j/4A", false},               // not padded
      {"/w==", false},                 // fewer than three bytes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.thumb.substr(0, 12) + " of " + std::to_string(c.thumb.size()));
    md::chat::History h = fixture_history();
    h["messages"][3]["attachment"] = attachment("image/jpeg", c.thumb);
    save(h);
    EXPECT_EQ(row_of(home(), kTeam)["thumb"], c.kept ? ojson(c.thumb) : ojson(nullptr));
  }
}

TEST_F(Home, UnreadMuteAndOrderFollowTheirRecords) {
  md::chat::History h = fixture_history();
  h["conversations"][0].erase("deskSeenAt");  // never seen here: nothing counts
  h["conversations"][1]["mutedUntil"] = kNow;  // runs out now
  // The twin has the same `lastAt` as the direct chat. It is expected after it, in line with both
  // its higher id and its later place in the list.
  h["conversations"].push_back({{"id", "11111111-0000-4000-8000-000000000008"}, {"kind", "direct"}, {"title", "Twin"},
                                {"lastAt", kNow - 100}});
  save(h);
  const ojson reply = home();
  EXPECT_EQ(row_of(reply, kDirect)["unread"], 0);
  EXPECT_EQ(row_of(reply, kTeam)["muted"], false);
  std::vector<std::string> order;
  for (const auto& row : reply["chats"]) order.push_back(row["id"]);
  // Pinned chats lead, the higher `pinnedAt` first: 9 for the old club, then 5 for the request,
  // although the club's last message is much older. The others follow by `lastAt`, newest first.
  // The archived request is still listed.
  EXPECT_EQ(order, (std::vector<std::string>{kGone, kRequest, kDirect, "11111111-0000-4000-8000-000000000008", kTeam,
                                             kSelf, kClips}));
  EXPECT_EQ(reply["messages"], 8) << "a hidden chat's messages still count";
}

TEST_F(Home, KeyStoreAndFileStates) {
  save(md::chat::History{{"conversations", json::array()}});
  (void)keys_.del(keys_.context, md::kEntrySession);
  EXPECT_EQ(home().dump(), R"({"linked":false,"chats":[],"messages":0})");
  store_.put(md::kEntrySession, md::service::session_to_json({kOwn, kDevice, "a", "r"}));

  // Written straight to the file, past history_save, so that the content can't be opened with the
  // storage key.
  std::ofstream(layout_.history(), std::ios::trunc) << "not sealed";
  // Makes the next call read the file again instead of answering from what was loaded before.
  memo_.forget();
  auto damaged = mc::home(layout_, keys_, memo_);
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error(), "the sealed data is damaged");

  // The history is still damaged at this point, yet the key store's error is the one expected: a
  // store that can't be read must not be taken for bad data or an unlinked device.
  store_.fail_get("the key store is locked");
  auto locked = mc::home(layout_, keys_, memo_);
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error(), "the key store is locked");
}

// There is no save() here on purpose: keys and core file exist while the history is missing. The
// answer is that of an unlinked device, and the keys, the core folder and the stored files are all
// removed.
TEST_F(Home, ADeviceWhoseHistoryIsGoneStartsAfresh) {
  std::filesystem::create_directories(layout_.files());
  std::ofstream(layout_.files() / "kept.bin") << "x";
  EXPECT_EQ(home().dump(), R"({"linked":false,"chats":[],"messages":0})");
  EXPECT_FALSE(store_.get(md::kEntryStorageKey));
  EXPECT_FALSE(store_.get(md::kEntrySession));
  EXPECT_FALSE(std::filesystem::exists(layout_.core()));
  EXPECT_FALSE(std::filesystem::exists(layout_.files()));
}

TEST_F(Home, BackgroundsOfUnlistedChatsGoAfterAQuietMinute) {
  const std::string unlisted = "33333333-0000-4000-8000-000000000001";
  const std::string later = "33333333-0000-4000-8000-000000000002";
  md::service::Settings s;
  s.ground_chats[kTeam] = {"s:pack/a", std::nullopt, std::nullopt};
  s.ground_chats[unlisted] = {"photo", std::nullopt, std::nullopt};
  ASSERT_TRUE(md::service::settings_save(layout_.root(), s));
  std::filesystem::create_directories(layout_.wallpapers());
  // Four cases: a listed chat, one the history does not know, the name "all", which is no chat id
  // and must survive, and a chat that is known but hidden.
  for (const std::string& name : {kTeam, unlisted, std::string("all"), kHidden}) {
    std::ofstream(layout_.wallpapers() / name) << "x";
  }
  save(fixture_history());
  // Every test's clock starts at kNow again, so without this step the first call could fall into
  // the quiet time after a call of an earlier test.
  clock_->advance(mc::kWallpaperTidyQuietMs + 1);  // whatever ran before in this process

  home();
  EXPECT_TRUE(std::filesystem::exists(layout_.wallpapers() / kTeam));
  EXPECT_TRUE(std::filesystem::exists(layout_.wallpapers() / "all"));
  EXPECT_FALSE(std::filesystem::exists(layout_.wallpapers() / unlisted));
  EXPECT_FALSE(std::filesystem::exists(layout_.wallpapers() / kHidden)) << "a hidden chat is not listed";
  // The settings entry has to go together with the picture, or it would keep naming a background
  // whose file is gone.
  const auto after = md::service::settings_load(layout_.root()).ground_chats;
  EXPECT_TRUE(after.contains(kTeam));
  EXPECT_FALSE(after.contains(unlisted));

  // Calls every 30 seconds keep pushing the quiet minute out.
  std::ofstream(layout_.wallpapers() / later) << "x";
  // The three calls span 90 seconds, more than the quiet minute in total, but no single gap
  // reaches it. The file must stay because the wait is counted from the previous call, not from
  // the last clean-up.
  for (int i = 0; i < 3; ++i) {
    clock_->advance(30'000);
    home();
    EXPECT_TRUE(std::filesystem::exists(layout_.wallpapers() / later)) << "call " << i;
  }
  clock_->advance(mc::kWallpaperTidyQuietMs + 1);
  home();
  EXPECT_FALSE(std::filesystem::exists(layout_.wallpapers() / later));
}

TEST(ConversationRows, TheListAndOwnListCommandsAreBuilt) {
  for (const auto& row : mc::conversations_commands()) {
    if (row.name == "home" || row.name == "own_lists" || row.name == "quick_set" || row.name == "folders_set") {
      EXPECT_TRUE(row.arm.built) << row.name;
    }
  }
}

}  // namespace
