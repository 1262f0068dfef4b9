// Seen chats against the development service with real MLS: the desktop and the phone of one
// account share the self chat, and a direct chat holds the desktop, the phone and the peer.
// What `chat_seen` posts is read from the service's request log, opened by the peer's group
// (the receipts) and filed by the phone's message application (the read sync item).
#include <gtest/gtest.h>

#include <cstdio>

#include "base/clock.hpp"
#include "chat/history.hpp"
#include "live/live.hpp"
#include "messages/sending/seen.hpp"
#include "own_device.hpp"
#include "posting_support.hpp"
#include "service/settings.hpp"

using namespace melvok_desktop;
using namespace posting_test;
namespace mm = melvok_desktop::messages;

namespace {

// 31 March 2024, 04:59 UTC.
constexpr std::int64_t kNow = 1'711'861'140'000;

// Builds the two chats with real groups and gives the tests their view of the traffic: posted()
// reads what the desktop sent, bob_receipts() what Bob could open. Both report only what is new,
// posted() since the last reset of the service's log and bob_receipts() since its own last call.
class Seen : public ::testing::Test {
 protected:
  void SetUp() override {
    set_clock(clock_);
    // The hiding rule outlives a single test, so it is dropped here, in TearDown and after each
    // change on the service; otherwise an earlier rule could decide the outcome.
    live::stealth_rule_forget();
    const json account = service_.control("POST", "/_test/accounts", {{"displayName", "Ada"}, {"device", {{"name", "Desk"}}}});
    self_ = account["selfConversationId"];
    json phone = service_.control("POST", "/_test/devices", {{"userId", account["userId"]}, {"name", "Phone"}});
    // OwnDevice is built from this JSON, so the phone's record is given the same user id as the
    // desktop's account.
    phone["userId"] = account["userId"];
    desk_ = std::make_unique<OwnDevice>(service_, account);
    phone_ = std::make_unique<OwnDevice>(service_, phone);
    // The phone takes over the desktop's identity before it makes its key packages, so the
    // packages belong to that shared identity.
    ok(mc::identity_import(phone_->crypto(), ok(mc::identity_export(desk_->crypto()), "export")), "import");
    // Two packages, because the phone is added to two groups, the self chat and the direct chat.
    // Bob joins only the direct one and uploads one.
    auto packages = ok(mc::key_packages_make(phone_->crypto(), 2, false), "packages");
    json upload{{"keyPackages", {b64(packages[0]), b64(packages[1])}}, {"lastResort", nullptr}};
    ASSERT_EQ(service::api_call(phone_->ctx().data_dir, phone_->ctx().keys, "POST", "/mls/key-packages", &upload)->status, 200);
    bob_.upload_key_packages(1);

    direct_ = make_chat(service_, "direct", {desk_->session().user_id, bob_.user()});
    ok(mc::group_create(desk_->crypto(), self_, admin_rules(desk_->session().user_id)), "self group");
    ok(mc::group_create(desk_->crypto(), direct_, admin_rules(desk_->session().user_id)), "direct group");
    // The self chat is entry 0 and the direct chat entry 1; the tests rely on these positions. The
    // direct chat counts as seen up to 1000, so messages created from 2000 on are unseen.
    const chat::History start{{"conversations",
                               {{{"id", self_}, {"kind", "self"}},
                                {{"id", direct_}, {"kind", "direct"}, {"peerUserId", bob_.user()}, {"deskSeenAt", 1000}}}}};
    desk_->save(start);
    phone_->save(start);
    // Both groups start with the desktop alone. After one send into each chat the phone has two
    // welcomes and Bob has one, which the checks below confirm before a test starts.
    ASSERT_TRUE(mm::mls_send(desk_->ctx(), desk_->crypto(), desk_->session(), start, self_));
    ASSERT_TRUE(mm::mls_send(desk_->ctx(), desk_->crypto(), desk_->session(), start, direct_));
    ASSERT_EQ(phone_->take(), (std::vector<std::string>{"welcome", "welcome"}));
    auto queued = bob_.envelopes();
    ASSERT_EQ(queued.size(), 1u);
    ok(mc::group_join(bob_.crypto(), unb64(queued[0]["payload"])), "bob joins");
    // Bob's welcome is envelope 0 and has just been used, so bob_receipts() starts at envelope 1.
    bob_taken_ = 1;
    receipts_on(true);
  }
  void TearDown() override {
    live::stealth_rule_forget();
    // Takes the test's clock out again, so that tests run later in this process do not go by it.
    set_clock(nullptr);
  }

  void receipts_on(bool on) {
    // Loads the settings first and changes one field, so the others are saved back as they were.
    service::Settings s = service::settings_load(desk_->layout().root());
    s.read_receipts = on;
    ASSERT_TRUE(service::settings_save(desk_->layout().root(), s));
  }
  // Adds `n` incoming messages from Bob, created at `from`, `from` + 1, ..., newest first in
  // the History so only the sort puts them in order; their ids in time order.
  std::vector<std::string> incoming(int n, std::int64_t from) {
    chat::History h = desk_->history();
    std::vector<std::string> ids;
    for (int i = 0; i < n; ++i) {
      // Room for the "m", the up to 20 characters of a 64-bit number with its sign, and the
      // closing zero: 22 at most.
      char id[24];
      std::snprintf(id, sizeof id, "m%lld", static_cast<long long>(from + i));
      ids.push_back(id);
    }
    for (int i = n - 1; i >= 0; --i) {
      // The start History has no "messages" entry. Indexing it creates a null value, and the first
      // push_back turns that into an array.
      h["messages"].push_back({{"id", ids[i]}, {"conversationId", direct_}, {"senderUserId", bob_.user()},
                               {"createdAt", from + i}, {"status", "received"}, {"text", "hi"}});
    }
    desk_->save(h);
    return ids;
  }
  // The kinds posted into a chat since the last log reset.
  std::vector<std::string> posted(const std::string& chat) {
    std::vector<std::string> kinds;
    const json log = service_.control("GET", "/_test/requests");
    for (const auto& r : log["requests"]) {
      // Posts to other paths and chats are passed over, so the result holds only this chat's
      // kinds, in the order of the log.
      if (r["method"] != "POST" || r["path"] != "/api/v1/conversations/" + chat + "/mls/message") continue;
      // The log keeps the body as text, so it is parsed a second time here.
      kinds.push_back(json::parse(r["body"].get<std::string>())["kind"]);
    }
    return kinds;
  }
  // The receipt id lists Bob opened since the last call, in order.
  std::vector<std::vector<std::string>> bob_receipts() {
    std::vector<std::vector<std::string>> out;
    auto queued = bob_.envelopes();
    // envelopes() gives the queue from its beginning each time, so bob_taken_ marks how far Bob
    // has read. It moves past envelopes that are no receipts too, since an MLS message cannot be
    // opened twice.
    for (; bob_taken_ < queued.size(); ++bob_taken_) {
      // Processing comes before the look at the kind: a commit in the queue has to be applied for
      // messages after it to open.
      auto processed = ok(mc::message_process(bob_.crypto(), unb64(queued[bob_taken_]["payload"])), "bob opens");
      auto* app = std::get_if<mc::ProcessedApplication>(&processed);
      if (app == nullptr || queued[bob_taken_]["kind"] != "receipt") continue;
      const json body = json::parse(std::string(app->content.begin(), app->content.end()));
      EXPECT_EQ(body["type"], "receipt");
      EXPECT_EQ(body["receipt"]["state"], "read");
      out.push_back(body["receipt"]["ids"].get<std::vector<std::string>>());
    }
    return out;
  }
  Status seen() { return mm::chat_seen(desk_->messenger(), desk_->layout(), desk_->keys(), direct_); }

  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>(kNow, 1);
  // Must stay ahead of bob_, which is built from it. Members are destroyed in reverse order, so
  // the devices also go before the service.
  Service service_;
  Device bob_{service_, "Bob"};
  std::string self_;
  std::string direct_;
  // The own devices are pointers because the account they are built from exists only once SetUp
  // has asked the service for it.
  std::unique_ptr<OwnDevice> desk_;
  std::unique_ptr<OwnDevice> phone_;
  std::size_t bob_taken_ = 0;
};

}  // namespace

TEST_F(Seen, TwoHundredFiftyUnseenGoInThreeReceiptsOldestFirstAndOneReadItem) {
  // Creates m2000 to m2249. With 100 ids to a receipt that makes lists of 100, 100 and 50.
  const auto ids = incoming(250, 2000);
  // Clears the log of what SetUp posted, so the counts below hold only what chat_seen sends.
  service_.control("POST", "/_test/reset");
  ASSERT_TRUE(seen());

  EXPECT_EQ(posted(direct_), (std::vector<std::string>{"receipt", "receipt", "receipt"}));
  EXPECT_EQ(posted(self_), (std::vector<std::string>{"sync"}));
  const auto receipts = bob_receipts();
  ASSERT_EQ(receipts.size(), 3u);
  EXPECT_EQ(receipts[0], std::vector<std::string>(ids.begin(), ids.begin() + 100));
  EXPECT_EQ(receipts[1], std::vector<std::string>(ids.begin() + 100, ids.begin() + 200));
  EXPECT_EQ(receipts[2], std::vector<std::string>(ids.begin() + 200, ids.end()));

  const chat::History desk = desk_->history();
  // The stamp is the newest message's creation time, 2000 + 249, and not the time of the call.
  EXPECT_EQ(desk["syncStamps"]["readsent:" + direct_], 2249);
  // The desktop's own mark is set from the clock instead, while the phone below gets 2249 from the
  // read item.
  EXPECT_GE(desk["conversations"][1]["deskSeenAt"].get<std::int64_t>(), kNow);

  // The phone files the read item: the chat is read there up to the newest message.
  const auto kinds = phone_->take();
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "sync"), 1);
  EXPECT_EQ(phone_->history()["conversations"][1]["deskSeenAt"], 2249);

  // Right after, with nothing new: nothing is posted.
  service_.control("POST", "/_test/reset");
  // Moves the clock so that the second call leaves a visible trace: deskSeenAt advances by 1000
  // although nothing is posted.
  clock_->advance(1000);
  ASSERT_TRUE(seen());
  EXPECT_TRUE(posted(direct_).empty());
  EXPECT_TRUE(posted(self_).empty());
  EXPECT_EQ(desk_->history()["conversations"][1]["deskSeenAt"], kNow + 1000);
}

// Each case holds the receipts back for a different reason, and in each the account's own devices
// must still learn that the chat was read. The cases run on one fixture, so the History and the
// clock carry over from one to the next.
TEST_F(Seen, ReceiptsHeldBackStillSendTheReadItem) {
  struct Case {
    const char* what;
    bool read_receipts;
    json hidden_from;
    json schedule;
  };
  // The clock starts at 04:59 UTC and gains one second per case, so the third case runs at
  // 04:59:02, inside its window.
  const Case cases[] = {
      {"read receipts off", false, json::array(), "off"},
      {"the peer is hidden from", true, json::array({bob_.user()}), "off"},
      {"inside the window", true, json::array(), "04:00-06:00@UTC"},
  };
  for (const auto& c : cases) {
    const std::int64_t from = clock_->wall_ms() + 1;  // after the chat's deskSeenAt
    receipts_on(c.read_receipts);
    service_.control("POST", "/_test/me",
                     {{"userId", desk_->session().user_id}, {"hiddenFrom", c.hidden_from}, {"schedule", c.schedule}});
    live::stealth_rule_forget();
    incoming(3, from);
    service_.control("POST", "/_test/reset");
    ASSERT_TRUE(seen()) << c.what;
    EXPECT_TRUE(posted(direct_).empty()) << c.what;
    EXPECT_EQ(posted(self_), (std::vector<std::string>{"sync"})) << c.what;
    // Three messages are created at from, from + 1 and from + 2, so the stamp moves to the newest
    // one even though no receipt went out.
    EXPECT_EQ(desk_->history()["syncStamps"]["readsent:" + direct_], from + 2) << c.what;
    // The messages lie up to 3 ms ahead of the clock. A full second puts the next case's messages
    // after them and after the new deskSeenAt.
    clock_->advance(1000);
  }
  // With the rule lifted the next messages get their receipt.
  receipts_on(true);
  service_.control("POST", "/_test/me", {{"userId", desk_->session().user_id}, {"hiddenFrom", json::array()}, {"schedule", "off"}});
  live::stealth_rule_forget();
  const auto ids = incoming(2, clock_->wall_ms() + 1);
  // Called only to move Bob past anything already queued, so the final check sees just the new
  // receipt.
  bob_receipts();
  service_.control("POST", "/_test/reset");
  ASSERT_TRUE(seen());
  EXPECT_EQ(posted(direct_), (std::vector<std::string>{"receipt"}));
  // Exactly the two new ids: the messages whose receipts were held back are not reported later.
  EXPECT_EQ(bob_receipts(), (std::vector<std::vector<std::string>>{ids}));
}

// The chat has no messages here, so the flag alone must cause the one item to the self chat, and
// no receipt is needed for it.
TEST_F(Seen, MarkedUnreadWithoutIncomingSendsTheUnreadItem) {
  chat::History h = desk_->history();
  h["conversations"][1]["markedUnread"] = true;
  desk_->save(h);
  service_.control("POST", "/_test/reset");
  ASSERT_TRUE(seen());
  EXPECT_EQ(posted(self_), (std::vector<std::string>{"sync"}));
  const chat::History after = desk_->history();
  EXPECT_EQ(after["conversations"][1]["markedUnread"], false);
  EXPECT_TRUE(after["syncStamps"].contains("unread:" + direct_));
}

TEST(SeenParts, KindPeerReceiptBodyAndUnreadSet) {
  const std::string peer = "0b8c1d2e-0000-4000-8000-00000000a11a";
  // "bad" has a peer id one character short, which is not taken as a peer. "g" has a number as its
  // kind, which reads as an empty kind just like a chat that does not exist.
  chat::History h{{"conversations",
                   {{{"id", "d"}, {"kind", "direct"}, {"peerUserId", peer}},
                    {{"id", "bad"}, {"kind", "direct"}, {"peerUserId", peer.substr(1)}},
                    {{"id", "g"}, {"kind", 3}}}}};
  EXPECT_EQ(mm::chat_kind_peer(h, "d").kind, "direct");
  EXPECT_EQ(mm::chat_kind_peer(h, "d").peer, peer);
  EXPECT_EQ(mm::chat_kind_peer(h, "bad").peer, std::nullopt);
  EXPECT_EQ(mm::chat_kind_peer(h, "g").kind, "");
  EXPECT_EQ(mm::chat_kind_peer(h, "none").kind, "");
  // The text is compared byte for byte; nlohmann's default object keeps its keys sorted, hence
  // "receipt" before "type" before "v".
  EXPECT_EQ(mm::receipt_body({"a", "b"}, "delivered").dump(),
            R"({"receipt":{"ids":["a","b"],"state":"delivered"},"type":"receipt","v":1})");
  // A copy to show that a refused change leaves the History as it was, without a stray stamp.
  const chat::History before = h;
  EXPECT_EQ(mm::chat_unread_set(h, "none", true, 5), Result<json>(fail("gone")));
  EXPECT_EQ(h, before);
  auto item = mm::chat_unread_set(h, "d", true, 5);
  ASSERT_TRUE(item);
  // The time passed in, 5, appears both in the item and in the chat's "unread:" stamp.
  EXPECT_EQ(*item, (json{{"op", "unread"}, {"id", "d"}, {"at", 1}, {"t", 5}}));
  EXPECT_EQ(h["syncStamps"]["unread:d"], 5);
  EXPECT_TRUE(mm::chat_marked_unread(h, "d"));
}

TEST(SeenParts, UnseenTest) {
  const std::string chat = "c";
  chat::History h{{"conversations", {{{"id", chat}, {"deskSeenAt", 100}, {"clearedAt", 50}}}},
                  {"messages", json::array()}};
  // Makes a message that counts as unseen, and the given fields override single values. Each case
  // below thus differs from a passing message only in what it names.
  auto msg = [&](const char* id, json fields) {
    json m{{"id", id}, {"conversationId", chat}, {"createdAt", 200}, {"status", "received"}};
    m.update(fields);
    return m;
  };
  struct Case {
    const char* what;
    json m;
    bool unseen;
  };
  // The limits follow from deskSeenAt 100 and a scan time of 1000: a message created exactly at
  // 100 is already seen, and one that expires at 1000 is expired while 1001 still counts.
  const Case cases[] = {
      {"new incoming", msg("a", json::object()), true},
      {"outgoing", msg("b", {{"outgoing", true}}), false},
      {"not newer than deskSeenAt", msg("c", {{"createdAt", 100}}), false},
      {"float time", msg("d", {{"createdAt", 200.5}}), false},
      {"hidden", msg("e", {{"hiddenInChat", true}}), false},
      {"expired", msg("f", {{"expiresAt", 1000}}), false},
      {"not yet expired", msg("g", {{"expiresAt", 1001}}), true},
      {"a notice", msg("h", {{"status", "timer"}}), false},
      {"another chat", msg("i", {{"conversationId", "x"}}), false},
  };
  // One scan of the chat serves all the messages; message_unseen then judges each against it.
  const auto scan = mm::chat_unseen_scan(h, chat, 1000);
  for (const auto& c : cases) EXPECT_EQ(mm::message_unseen(scan, c.m), c.unseen) << c.what;
  // Without deskSeenAt nothing is unseen.
  const auto none = mm::chat_unseen_scan(chat::History{{"conversations", {{{"id", chat}}}}}, chat, 1000);
  EXPECT_FALSE(mm::message_unseen(none, msg("a", json::object())));
}
