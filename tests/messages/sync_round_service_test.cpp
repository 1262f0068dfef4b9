// The sync round against the development service with real MLS: the computer is the second
// device of Sam's account; Sam's first device and Ada's device are made with the crypto
// library. Welcomes are taken, pages of envelopes are filed once each and acknowledged, a bad
// envelope is passed over, a failed save keeps the batch for the next round, and an erased
// account or a wipe from another own device forgets the local data.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "live/live.hpp"
#include "messages/sync_round.hpp"
#include "own_device.hpp"

using namespace posting_test;

namespace {

// Starts each test with one Welcome per chat queued for the computer and no round run yet. A test
// that wants messages opened calls join_all first, because the computer holds no group state until
// its Welcomes are taken. round() runs on parts_, which share live_ with the fixture so the end
// word can be read afterwards.
class SyncRound : public ::testing::Test {
 protected:
  // The order matters: the computer and Ada upload key packages before the phone calls mls_send,
  // since adding a device to a group uses up a package of that device. A fatal failure here makes
  // the framework skip the test body.
  void SetUp() override {
    const json account = service_.control("POST", "/_test/accounts", {{"displayName", "Sam"}, {"device", {{"name", "Phone"}}}});
    self_ = account["selfConversationId"];
    json laptop = service_.control("POST", "/_test/devices", {{"userId", account["userId"]}, {"name", "Laptop"}});
    laptop["userId"] = account["userId"];
    phone_ = std::make_unique<OwnDevice>(service_, account);
    computer_ = std::make_unique<OwnDevice>(service_, laptop);

    // Both devices then act under one identity, which is what makes the computer a second device
    // of the account. The import comes before key_packages_make so that the packages are made with
    // that identity in place.
    ok(mc::identity_import(computer_->crypto(), ok(mc::identity_export(phone_->crypto()), "export")), "import");
    auto packages = ok(mc::key_packages_make(computer_->crypto(), 4, false), "packages");
    json list = json::array();
    for (const auto& p : packages) list.push_back(b64(p));
    json upload{{"keyPackages", list}, {"lastResort", nullptr}};
    ASSERT_EQ(md::service::api_call(computer_->ctx().data_dir, computer_->ctx().keys, "POST", "/mls/key-packages", &upload)->status,
              200);
    ada_.upload_key_packages(4);

    // The phone's chats: the self chat, a chat of two with Ada and a group with her.
    direct_ = make_chat(service_, "direct", {phone_->session().user_id, ada_.user()},
                        {{phone_->session().user_id, "admin"}, {ada_.user(), "admin"}});
    group_ = make_chat(service_, "group", {phone_->session().user_id, ada_.user()}, {{phone_->session().user_id, "admin"}});
    md::chat::History phone_history{{"conversations",
                                     {{{"id", self_}, {"kind", "self"}},
                                      {{"id", direct_}, {"kind", "direct"}, {"peerUserId", ada_.user()}},
                                      {{"id", group_}, {"kind", "group"}, {"title", "Test group"}}}}};
    phone_->save(phone_history);
    for (const std::string& chat : {self_, direct_, group_}) {
      mc::GroupState rules = admin_rules(phone_->session().user_id);
      // The group rules repeat the roles given to make_chat: in the chat of two both people are
      // admins and the direct flag is set, while the self chat and the group keep the phone's user
      // as the one admin.
      if (chat == direct_) {
        rules.direct = true;
        rules.admins = {phone_->session().user_id, ada_.user()};
      }
      ok(mc::group_create(phone_->crypto(), chat, rules), "create");
      std::vector<std::string> must;
      if (chat == group_) must = {ada_.user()};
      ASSERT_TRUE(mm::mls_send(phone_->ctx(), phone_->crypto(), phone_->session(), phone_history, chat, must)) << chat;
    }
    // Ada has to join here, or ada_says could not encrypt for the direct chat and the group. Her
    // queue is filtered by kind because group_join takes a Welcome's payload.
    for (const json& e : ada_.envelopes()) {
      if (e["kind"] == "welcome") ok(mc::group_join(ada_.crypto(), unb64(e["payload"])), "ada joins");
    }
    // The computer's history starts with the self chat alone, so whatever it later knows of the
    // direct chat and the group came from the round.
    computer_->save(md::chat::History{{"conversations", {{{"id", self_}, {"kind", "self"}}}}});
    parts_ = {computer_->layout(), computer_->keys(), computer_->messenger_ptr()};
    parts_.live = live_;
  }

  md::Result<md::live::RoundOutcome> round() { return mm::sync_round(parts_); }

  // Looks at the queue through the service's test route, which neither takes nor acknowledges
  // anything. An envelope leaves this list when a round acknowledges it, so tests call it before
  // and after a round.
  std::vector<json> computer_queue() {
    auto got = service_.control("GET", "/_test/envelopes?deviceId=" + computer_->session().device_id)["envelopes"];
    return std::vector<json>(got.begin(), got.end());
  }

  void ada_says(const std::string& chat, const std::string& text) {
    ASSERT_TRUE(mm::message_post(ada_.ctx(), ada_.crypto(), chat, json{{"v", 1}, {"type", "text"}, {"text", text}}, "msg"));
  }
  // Posts into the self chat from the account's other device, so the computer receives the text as
  // its own user's message.
  void phone_says(const std::string& text) {
    ASSERT_TRUE(mm::message_post(phone_->ctx(), phone_->crypto(), self_, json{{"v", 1}, {"type", "text"}, {"text", text}},
                                 "msg"));
  }

  // Takes the Welcomes: the first round after the phone brought the computer in.
  void join_all() {
    // Compared as a set, so the order in which the Welcomes arrive does not matter. The three chat
    // ids must match exactly.
    auto joined = round();
    ASSERT_TRUE(joined) << joined.error();
    ASSERT_EQ(std::set<std::string>(joined->joined.begin(), joined->joined.end()),
              (std::set<std::string>{self_, direct_, group_}));
  }

  // Runs the round itself, so the caller first sets the cause, a wipe or an erased account, and
  // does not call round() in between. Both causes give the same error and leave the same state: no
  // history, no crypto store, no session, and an end word for the live line.
  void expect_forgotten() {
    auto outcome = round();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "erased");
    EXPECT_FALSE(std::filesystem::exists(computer_->layout().history()));
    EXPECT_FALSE(std::filesystem::exists(computer_->layout().core() / "melvok-crypto.db"));
    EXPECT_FALSE(computer_->store().get(md::kEntrySession)) << "the session is gone";
    EXPECT_EQ(md::live::end_word_take(*live_), "unlinked");
  }

  Service service_;
  std::string self_, direct_, group_;
  std::unique_ptr<OwnDevice> phone_;
  std::unique_ptr<OwnDevice> computer_;
  Device ada_{service_, "Ada"};
  std::shared_ptr<md::live::Live> live_ = std::make_shared<md::live::Live>();
  mm::RoundParts parts_;
};

}  // namespace

TEST_F(SyncRound, WelcomesAreTakenAndTheirChatsNoted) {
  const std::size_t queued = computer_queue().size();
  ASSERT_EQ(queued, 3u) << "one Welcome a chat";
  auto outcome = round();
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->joined.size(), 3u);
  EXPECT_EQ(outcome->acked.size(), 3u);
  EXPECT_TRUE(computer_queue().empty());
  const auto history = computer_->history();
  // Chats taken from a Welcome are noted under "joined" by their id, with the kind beside it. The
  // test looks there and not in "conversations".
  EXPECT_TRUE(history["joined"].contains(direct_));
  EXPECT_EQ(history["joined"][direct_]["kind"], "direct");
  EXPECT_EQ(history["joined"][group_]["kind"], "group");
  EXPECT_EQ(history["kpFull"], 0);
  for (const std::string& chat : {self_, direct_, group_}) {
    EXPECT_TRUE(mc::conversation_known(computer_->crypto(), chat)) << chat;
  }
  // Nothing more: an empty page files nothing and saves nothing.
  auto again = round();
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(again->acked.empty());
  EXPECT_FALSE(again->again);
}

TEST_F(SyncRound, AThousandEnvelopesAreFiledOnceInOrderOverTwoPages) {
  join_all();
  std::map<std::string, int> sent;
  // The remainder by 3 picks the chat: m0 goes to the self chat, m1 to the direct chat, m2 to the
  // group. Over 1000 texts that gives 334, 333 and 333, and sent keeps these counts for the last
  // check.
  for (int i = 0; i < 1000; ++i) {
    const std::string text = "m" + std::to_string(i);
    if (i % 3 == 0) {
      phone_says(text);
      ++sent[self_];
    } else {
      ada_says(i % 3 == 1 ? direct_ : group_, text);
      ++sent[i % 3 == 1 ? direct_ : group_];
    }
  }
  ASSERT_EQ(computer_queue().size(), 1000u);

  std::vector<md::Arrived> arrived;
  std::vector<bool> agains;
  // Two rounds are expected. The limit of four lets a round that keeps asking for another one fail
  // at the check of agains and not loop without end.
  for (int r = 0; r < 4; ++r) {
    auto outcome = round();
    ASSERT_TRUE(outcome) << outcome.error();
    agains.push_back(outcome->again);
    arrived.insert(arrived.end(), outcome->arrived.begin(), outcome->arrived.end());
    if (!outcome->again) break;
  }
  EXPECT_EQ(agains, (std::vector<bool>{true, false})) << "two pages, another round wanted after the first";
  EXPECT_TRUE(computer_queue().empty());
  ASSERT_EQ(arrived.size(), 1000u);
  std::map<std::string, int> last;  // chat → the number of the text filed last
  std::set<std::string> texts;
  for (const auto& a : arrived) {
    EXPECT_EQ(a.mine, a.conversation == self_);
    const int n = std::stoi(a.text.substr(1));
    // The first text of a chat is compared with -1, so m0 passes. The strict comparison also
    // catches a repeated text, since its number would equal the last one. Order is checked within
    // a chat, not between chats.
    EXPECT_GT(n, last.count(a.conversation) ? last[a.conversation] : -1) << "in order within " << a.conversation;
    last[a.conversation] = n;
    texts.insert(a.text);
  }
  EXPECT_EQ(texts.size(), 1000u) << "each once";
  const auto history = computer_->history();
  std::map<std::string, int> filed;
  for (const auto& m : history["messages"]) ++filed[m["conversationId"].get<std::string>()];
  EXPECT_EQ(filed, sent);
}

TEST_F(SyncRound, ABadEnvelopeIsAcknowledgedAndLoggedAndTheOthersFiled) {
  join_all();
  ada_says(direct_, "before");
  // Sixty-four equal bytes are no MLS message, yet the service accepts the post, so the failure
  // comes when the computer tries to open it. It is sent between two good texts to show that
  // filing goes on past it.
  json garbage{{"messageId", std::string(32, 'a')}, {"kind", "msg"}, {"payload", b64(mc::Bytes(64, 7))}};
  ASSERT_EQ(ada_.call("POST", "/conversations/" + direct_ + "/mls/message", &garbage).first, 200);
  ada_says(direct_, "after");

  auto outcome = round();
  ASSERT_TRUE(outcome) << outcome.error();
  ASSERT_EQ(outcome->arrived.size(), 2u);
  EXPECT_EQ(outcome->arrived[0].text, "before");
  EXPECT_EQ(outcome->arrived[1].text, "after");
  // Three acknowledged against two arrived: the refused envelope is acknowledged too, otherwise it
  // would come back with every later round.
  EXPECT_EQ(outcome->acked.size(), 3u);
  EXPECT_TRUE(computer_queue().empty());
  std::ifstream log(computer_->layout().root() / "diag.log");
  const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("envelope_refused"), std::string::npos);
}

TEST_F(SyncRound, AFailedSaveKeepsTheBatchForTheNextRound) {
  join_all();
  for (int i = 0; i < 5; ++i) ada_says(direct_, "t" + std::to_string(i));

  // The storage key reads for the load, then fails for the save.
  auto& keys = computer_->keys();
  // Taken before the replacement below, so the wrapper can pass the other reads on and the working
  // function can be put back. The replacement goes into the round's own copy of the keys.
  const auto real_get = keys.get;
  int storage_reads = 0;
  // Counts reads of the storage key alone. Read 1 serves the load and succeeds, read 2 serves the
  // save and fails, and reads of other entries such as the session are passed through.
  parts_.keys.get = [&](const std::string& context, const std::string& entry) -> md::Result<std::optional<std::string>> {
    if (entry == md::kEntryStorageKey && ++storage_reads == 2) return md::fail("the key store is locked");
    return real_get(context, entry);
  };
  auto failed = round();
  ASSERT_FALSE(failed);
  EXPECT_EQ(computer_queue().size(), 5u) << "nothing acknowledged";

  parts_.keys.get = real_get;
  auto outcome = round();
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->arrived.size(), 5u) << "the same envelopes open again: nothing was consumed for good";
  EXPECT_TRUE(computer_queue().empty());
}

// The crash window after the history and the crypto store were saved but before the service
// took the acknowledgement: the same envelopes come again, no longer open (their keys were
// used), are acknowledged, and nothing is filed twice.
TEST_F(SyncRound, EnvelopesDeliveredAgainAfterTheirSaveAreAcknowledgedNotFiledTwice) {
  join_all();
  for (int i = 0; i < 3; ++i) ada_says(direct_, "r" + std::to_string(i));
  service_.script({{"path", "/api/v1/envelopes/ack"}, {"status", 500}});
  auto first = round();
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->arrived.size(), 3u);
  // A refused acknowledgement does not fail the round: the texts are filed and reported as
  // arrived, and the empty acked list is the sign that the queue still holds them.
  EXPECT_TRUE(first->acked.empty()) << "the service did not take the acknowledgement";
  ASSERT_EQ(computer_queue().size(), 3u);

  auto again = round();
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(again->arrived.empty());
  EXPECT_EQ(again->acked.size(), 3u);
  EXPECT_TRUE(computer_queue().empty());
  int filed = 0;
  const auto history = computer_->history();
  // Counts records by their "r" prefix. A record without a text reads as empty and adds nothing,
  // so 3 means one record for each text sent, after two deliveries.
  for (const auto& m : history["messages"]) filed += m.value("text", "").starts_with("r") ? 1 : 0;
  EXPECT_EQ(filed, 3);
}

TEST_F(SyncRound, AWipeFromAnotherOwnDeviceForgetsTheLocalData) {
  join_all();
  // The wipe names the computer's own device id and travels in the self chat, where the account's
  // devices talk to each other.
  const json wipe{{"v", 1}, {"type", "sync"}, {"sync", {{"op", "wipe"}, {"id", computer_->session().device_id}}}};
  ASSERT_TRUE(mm::message_post(phone_->ctx(), phone_->crypto(), self_, wipe, "sync"));
  expect_forgotten();
}

TEST_F(SyncRound, AnErasedAccountForgetsTheLocalData) {
  join_all();
  // The phone and the computer belong to one account, so erasing the phone's user erases the
  // computer's as well.
  service_.control("POST", "/_test/accounts/" + phone_->session().user_id + "/erase", json::object());
  expect_forgotten();
}
