// The upkeep after the sync round over real parts, against the development service with real
// MLS: the key-package stock, the account snapshot that another own device files into the
// same lists, and the rejoin asks' outcome bytes.
#include <gtest/gtest.h>

#include "base/clock.hpp"
#include "base/data_layout.hpp"
#include "base/secrets.hpp"
#include "chat/apply.hpp"
#include "chat/names_sync/names_sync.hpp"
#include "chat/own_lists/own_lists.hpp"
#include "chat/own_sync/sync_join.hpp"
#include "chat/readers.hpp"
#include "messages/after_steps.hpp"
#include "messages/history_file.hpp"
#include "messages/key_upkeep.hpp"
#include "messages/messenger.hpp"
#include "messages/snapshot.hpp"
#include "posting_support.hpp"

using namespace melvok_desktop;
using namespace posting_test;
namespace mm = melvok_desktop::messages;
namespace ol = melvok_desktop::chat::own_lists;

namespace {

const std::string kPeer = "0b8c1d2e-0000-4000-8000-00000000a11a";
const std::string kChat = "5f0c1d2e-0000-4000-8000-00000000c4a7";
// 43 base64 characters and one pad sign stand for 32 bytes. The last character carries two unused
// bits, which are zero for Q, so the text is also the canonical encoding.
const std::string kKey = std::string(43, 'Q') + "=";

// One own device as the program holds it: session and storage key in its key store, the
// crypto store in its data folder, opened through its Messenger.
class OwnDevice {
 public:
  // Reads all four session fields from the JSON, so a caller whose answer lacks the user id has to
  // add it first, as SetUp does for the laptop.
  OwnDevice(const melvok_test::DevService& service, const json& registered) : service_(service) {
    session_ = {registered["userId"], registered["deviceId"], registered["accessToken"], registered["refreshToken"]};
    store_.put(kEntrySession, service::session_to_json(session_));
    store_.put(kEntryStorageKey, std::string(64, 'c'));
  }

  const service::Session& session() const { return session_; }
  mm::ApiCtx ctx() const { return {layout_.root(), keys_}; }
  // The messenger lock is held just while the store is opened; the handle returned is used after
  // it is released. A failed open throws, which ends the test with its reason.
  mc::CryptoHandle crypto() {
    auto held = mm::messenger_lock(*messenger_);
    auto opened = mm::crypto_open(held, layout_, keys_);
    if (!opened) throw std::runtime_error("crypto_open: " + opened.error());
    return opened->crypto;
  }
  // Gives a copy of what is on disk. Changes to it are lost unless the caller hands it to save().
  chat::History history() {
    auto loaded = mm::history_load(layout_, keys_, messenger_->history);
    if (!loaded) throw std::runtime_error("history_load: " + loaded.error());
    return *loaded;
  }
  void save(const chat::History& h) {
    if (auto saved = mm::history_save(layout_, keys_, h, messenger_->history); !saved) {
      throw std::runtime_error("history_save: " + saved.error());
    }
  }
  // Hands out the shared messenger, round memory and asks, not fresh ones, so what one run leaves
  // there is seen by the next run and by memory().
  mm::AfterParts parts() const { return {layout_, keys_, messenger_, memory_, asks_}; }
  mm::RoundMemory& memory() { return *memory_; }

  // Opens and files every application message queued for this device since the last call;
  // the kinds of what was filed, in order.
  std::vector<std::string> take() {
    // The service answers with the device's whole queue on each call, and taken_ marks how far
    // earlier calls have read. This relies on the queue keeping its order and its old entries.
    auto queue = service_.control("GET", "/_test/envelopes?deviceId=" + session_.device_id)["envelopes"];
    std::vector<std::string> kinds;
    chat::History h = history();
    const chat::ApplyContext context{chat::sync_apply_bound()};
    for (std::size_t i = taken_; i < queue.size(); ++i) {
      const json& envelope = queue[i];
      if (envelope["kind"] == "welcome") {
        // A Welcome is joined rather than processed, and it has to come before the group's
        // messages, which cannot be opened without the group.
        ok(mc::group_join(crypto(), unb64(envelope["payload"])), "join");
        kinds.push_back("welcome");
        continue;
      }
      auto processed = ok(mc::message_process(crypto(), unb64(envelope["payload"])), "process");
      auto* app = std::get_if<mc::ProcessedApplication>(&processed);
      // Commits and other handshake messages end here without a kind in the answer. They have
      // still passed through message_process, so the group state has moved on for the messages
      // that follow.
      if (app == nullptr) continue;
      chat::AppliedMessage message{envelope["conversationId"], app->sender.user_id, app->sender.device_id,
                                   session_.user_id, session_.device_id,
                                   json::parse(std::string(app->content.begin(), app->content.end())), now_ms()};
      // Files into the copy in memory, so later messages build on earlier ones; the result is
      // written once, after the loop.
      chat::message_apply(h, message, now_ms(), context);
      kinds.push_back(envelope["kind"]);
    }
    // Moves on only after the whole queue was handled. An exception on the way leaves the count as
    // it was.
    taken_ = queue.size();
    save(h);
    return kinds;
  }

 private:
  // A reference, so the service must outlive the device; the fixture declares it before its
  // devices for that reason.
  const melvok_test::DevService& service_;
  service::Session session_;
  // Members are initialised in the order they are declared: keys_ is taken from store_ and layout_
  // from the path of data_, so each source must stay above the member that uses it.
  melvok_test::FakeKeyStore store_;
  service::KeyStore keys_ = store_.keys();
  melvok_test::TempDir data_;
  DataLayout layout_{data_.path()};
  std::shared_ptr<mm::Messenger> messenger_ = std::make_shared<mm::Messenger>();
  std::shared_ptr<mm::RoundMemory> memory_ = std::make_shared<mm::RoundMemory>();
  std::shared_ptr<mm::RejoinAsks> asks_ = std::make_shared<mm::RejoinAsks>();
  std::size_t taken_ = 0;
};

// Gives each test one account with two own devices, A the phone it was registered with and B a
// laptop added later. They share the service and nothing else: each has its own key store, data
// folder and messenger.
class AfterSteps : public ::testing::Test {
 protected:
  void SetUp() override {
    account_ = service_.control("POST", "/_test/accounts", {{"displayName", "Sam"}, {"device", {{"name", "Phone"}}}});
    self_ = account_["selfConversationId"];
    json laptop = service_.control("POST", "/_test/devices", {{"userId", account_["userId"]}, {"name", "Laptop"}});
    // OwnDevice reads the user id from this JSON, so it is added to the new device's answer.
    laptop["userId"] = account_["userId"];
    a_ = std::make_unique<OwnDevice>(service_, account_);
    b_ = std::make_unique<OwnDevice>(service_, laptop);
  }

  // A makes the self chat's group and brings B in; B joins by its Welcome. Both hold `start`.
  void self_group(const chat::History& start) {
    // B takes over A's identity before it makes any key package, so that both devices act for the
    // account under the same one.
    ok(mc::identity_import(b_->crypto(), ok(mc::identity_export(a_->crypto()), "export")), "import");
    auto packages = ok(mc::key_packages_make(b_->crypto(), 1, false), "packages");
    json upload{{"keyPackages", {b64(packages[0])}}, {"lastResort", nullptr}};
    // The package goes up under B's own session, which files it as B's. It must be there before
    // A's send, because A needs it to add B.
    ASSERT_EQ(service::api_call(b_->ctx().data_dir, b_->ctx().keys, "POST", "/mls/key-packages", &upload)->status, 200);
    ok(mc::group_create(a_->crypto(), self_, admin_rules(a_->session().user_id)), "create");
    // Both histories are saved before anything is sent, because take() loads B's from disk.
    a_->save(start);
    b_->save(start);
    ASSERT_TRUE(mm::mls_send(a_->ctx(), a_->crypto(), a_->session(), start, self_));
    // Exactly one Welcome shows that B is in the group, and it also moves B's count past it, so
    // later take() calls list only what came afterwards.
    ASSERT_EQ(b_->take(), (std::vector<std::string>{"welcome"}));
  }

  // Asks with the device's own session, so the count is that device's stock and not the account's.
  std::int64_t stock(OwnDevice& d) {
    auto answer = service::api_call(d.ctx().data_dir, d.ctx().keys, "GET", "/mls/key-packages/count");
    return answer->body["count"].get<std::int64_t>();
  }

  // Declared first and so destroyed last, after the devices that refer to it.
  Service service_;
  json account_;
  std::string self_;
  std::unique_ptr<OwnDevice> a_;
  std::unique_ptr<OwnDevice> b_;
};

}  // namespace

TEST_F(AfterSteps, KeyPackageStockIsFilledToTwentyAndLeftAloneForAnHour) {
  chat::History h = json::object();
  ASSERT_EQ(stock(*a_), 0);
  // Taken before the fill, so the stamp in kpFull can be shown to come from this run.
  const std::int64_t before = now_ms();
  ASSERT_EQ(mm::key_packages_upkeep(a_->ctx(), a_->crypto(), h), Result<bool>(true));
  EXPECT_EQ(stock(*a_), 20);
  ASSERT_TRUE(h["kpFull"].is_number_integer());
  EXPECT_GE(h["kpFull"].get<std::int64_t>(), before);

  // Within the hour nothing is asked.
  const json kept = h;
  // The stamp is seconds old, so the answer is false and the history stays exactly as it was,
  // stamp included.
  ASSERT_EQ(mm::key_packages_upkeep(a_->ctx(), a_->crypto(), h), Result<bool>(false));
  EXPECT_EQ(h, kept);

  // A stock still at 10 or more is not filled, only stamped again; below 10 it is filled up.
  const struct {
    // The rows build on each other's stock. From 20, ten claims leave 10, which is not filled;
    // with no stamp it stays 10; one claim then leaves 9, which is filled to 20. The last row has
    // a stamp one day ahead, which must not silence the check until then.
    json kp_full;
    std::int64_t claimed;
    std::int64_t after;
  } cases[] = {{0, 10, 10}, {json(), 0, 10}, {now_ms() - 3'600'001, 1, 20}, {now_ms() + 86'400'000, 0, 20}};
  for (const auto& c : cases) {
    // The other own device claims the packages of the account's other devices: one of A's.
    const json claim{{"userIds", {a_->session().user_id}}};
    for (std::int64_t i = 0; i < c.claimed; ++i) {
      auto answer = service::api_call(b_->ctx().data_dir, b_->ctx().keys, "POST", "/mls/key-packages/claim", &claim);
      ASSERT_TRUE(answer && answer->status == 200);
    }
    // A null row means no stamp at all, so the key is removed rather than set to null.
    if (c.kp_full.is_null()) {
      h.erase("kpFull");
    } else {
      h["kpFull"] = c.kp_full;
    }
    ASSERT_EQ(mm::key_packages_upkeep(a_->ctx(), a_->crypto(), h), Result<bool>(true)) << c.kp_full;
    EXPECT_EQ(stock(*a_), c.after) << c.kp_full;
    // For the last row this proves that the stamp from the future was replaced.
    EXPECT_LE(h["kpFull"].get<std::int64_t>(), now_ms());
  }
}

TEST_F(AfterSteps, SnapshotPostedOnceIsFiledByTheOtherDeviceIntoTheSameLists) {
  const chat::History start{{"conversations", {{{"id", self_}, {"kind", "self"}}, {{"id", kChat}, {"kind", "direct"}, {"peerUserId", kPeer}}}}};
  self_group(start);

  // A holds a pinned and archived chat, an alias and a book name, lists and a profile key.
  chat::History h = a_->history();
  // The start history lists the self chat first, so index 1 is the direct chat.
  h["conversations"][1]["pinnedAt"] = 1'700'000'000'000;
  h["conversations"][1]["archivedAt"] = 1'700'000'000'500;
  h["conversations"][1]["markedUnread"] = true;
  // Each stamp has its own number, so one filed under the wrong key would show up in B's history.
  h["syncStamps"] = {{"pin:" + kChat, 11}, {"archive:" + kChat, 12}, {"unread:" + kChat, 13}, {"book:" + kPeer, 14}};
  ASSERT_TRUE(chat::alias_set(h, kPeer, "Bob"));
  // The start history has no users, so the entry edited here is the one that alias_set made.
  for (json& u : h["users"]) {
    if (u["id"] == kPeer) {
      u["bookName"] = "Robert";
      u["profileKey"] = kKey;
      u["keyVersion"] = 3;
    }
  }
  ol::own_list_edit(h, ol::OwnList::folders, json::array({{{"id", "w"}, {"name", "Work"}, {"chats", {kChat}}}}));
  ol::own_list_edit(h, ol::OwnList::quick, json{"On my way"});
  a_->save(h);

  // B's joining Commit makes A owe the snapshot; a Commit adding A itself would not.
  mc::ProcessedCommit commit{self_, {{a_->session().user_id, a_->session().device_id}}, {}, 1};
  // So far the Commit adds just the device that asks, which needs no snapshot from itself.
  EXPECT_FALSE(mm::snapshot_owed_mark(h, commit, a_->session().user_id, a_->session().device_id, now_ms()));
  commit.added.push_back({b_->session().user_id, b_->session().device_id});
  commit.conversation_id = kChat;
  EXPECT_FALSE(mm::snapshot_owed_mark(h, commit, a_->session().user_id, a_->session().device_id, now_ms()))
      << "not the self chat";
  commit.conversation_id = self_;
  // A leftover retry time from an earlier snapshot. Marking a new one has to remove it and reset
  // the tries, or the new snapshot would wait out the old delay.
  h["snapshotNextAt"] = 1;
  ASSERT_TRUE(mm::snapshot_owed_mark(h, commit, a_->session().user_id, a_->session().device_id, now_ms()));
  EXPECT_EQ(h["snapshotOwed"], true);
  EXPECT_EQ(h["snapshotTries"], 0);
  EXPECT_FALSE(h.contains("snapshotNextAt"));
  // The upkeep below loads the history from disk, so the mark has to be saved first.
  a_->save(h);

  // The round loop's upkeep: the gate opens, the snapshot goes out once.
  const auto after = mm::after_port(a_->parts());
  ASSERT_TRUE(after);
  after(false);
  EXPECT_EQ(b_->take(), (std::vector<std::string>{"sync"}));
  const chat::History on_a = a_->history();
  // Once the snapshot is posted, its whole bookkeeping has to go; a key left behind would count
  // towards the next one.
  for (const char* key : {"snapshotOwed", "snapshotSince", "snapshotTries", "snapshotNextAt", "snapshotWaits"}) {
    EXPECT_FALSE(on_a.contains(key)) << key;
  }
  const chat::History on_b = b_->history();
  const json* chat_b = chat::json_find_by_id(kChat, on_b["conversations"]);
  ASSERT_NE(chat_b, nullptr);
  EXPECT_EQ((*chat_b)["pinnedAt"], 1'700'000'000'000);
  EXPECT_EQ((*chat_b)["archivedAt"], 1'700'000'000'500);
  EXPECT_EQ((*chat_b)["markedUnread"], true);
  EXPECT_EQ(on_b["syncStamps"]["pin:" + kChat], 11);
  // The alias is compared through the same reader on both sides, so the test does not depend on
  // how the name is stored.
  EXPECT_EQ(chat::name_item(on_b, kPeer), chat::name_item(on_a, kPeer));
  const json* peer_b = chat::json_find_by_id(kPeer, on_b["users"]);
  ASSERT_NE(peer_b, nullptr);
  EXPECT_EQ((*peer_b)["bookName"], "Robert");
  // The version travels with the key: B must read both 3 and the key bytes.
  EXPECT_EQ(chat::user_profile_key_read(on_b, kPeer), (chat::ProfileKey{3, kKey}));
  EXPECT_EQ(ol::own_folders(on_b), ol::own_folders(on_a));
  EXPECT_EQ(ol::own_quick(on_b), (std::vector<std::string>{"On my way"}));

  // Nothing owed any more: later runs post nothing.
  a_->memory().snapshot_gate_with(a_->session().user_id, [](mm::SnapshotGate& g) { EXPECT_TRUE(g.done); });
  after(false);
  EXPECT_TRUE(b_->take().empty());
}

// Needs no service or device: both functions work on a plain history value.
TEST(Snapshot, ItemsStopAtTheCapAndFailuresBackOff) {
  chat::History h{{"conversations", json::array()}, {"syncStamps", json::object()}};
  for (int i = 0; i < 800; ++i) {
    // 24 fixed characters and 12 digits make 36, and the last byte is for the terminating zero.
    char id[37];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", i);
    h["conversations"].push_back({{"id", id}, {"pinnedAt", i}});
    // Three stamps for each of 800 chats offer 2400 items, so the cap decides the size and not the
    // input.
    for (const char* op : {"pin", "archive", "unread"}) h["syncStamps"][std::string(op) + ":" + id] = i;
  }
  const json items = mm::snapshot_items(h, "me", 5);
  EXPECT_EQ(items.size(), chat::kSnapshotItemsMax);
  // A pin time of 0 still counts as pinned and is sent as "at". The archive stamp has no
  // archivedAt beside it, so its item carries the stamp alone.
  EXPECT_EQ(items[0], (json{{"op", "pin"}, {"id", "00000000-0000-4000-8000-000000000000"}, {"t", 0}, {"at", 0}}));
  EXPECT_EQ(items[1], (json{{"op", "archive"}, {"id", "00000000-0000-4000-8000-000000000000"}, {"t", 0}}));

  chat::History owed{{"snapshotOwed", true}, {"snapshotTries", 0}};
  // The wait doubles from 30 seconds: the seventh failure gives 30,000 x 64 = 1,920,000. The
  // eighth would be 3,840,000 and is held at one hour, as is each one after it.
  const std::int64_t waits[] = {30'000, 60'000, 120'000, 240'000, 480'000, 960'000, 1'920'000, 3'600'000, 3'600'000};
  for (std::int64_t wait : waits) {
    // The same history goes in each time, because the count of tries kept in it sets the next
    // wait.
    EXPECT_EQ(mm::snapshot_fail(owed, 1000), wait);
    EXPECT_EQ(owed["snapshotNextAt"], 1000 + wait);
  }
  EXPECT_EQ(owed["snapshotTries"], 9);
}

TEST_F(AfterSteps, RejoinAskGivesItsBytes) {
  const chat::History start{{"conversations", {{{"id", self_}, {"kind", "self"}}}}};
  self_group(start);
  // A third own device, listed by the service for the self chat but not in its group.
  json desk = service_.control("POST", "/_test/devices", {{"userId", account_["userId"]}, {"name", "Desk"}});
  desk["userId"] = account_["userId"];
  OwnDevice c(service_, desk);
  // C has a history that names the self chat but holds no group for it, which is what makes it
  // ask.
  c.save(start);
  // The chat exists on the service, but no device has created its MLS group yet.
  const std::string not_started = make_chat(service_, "group", {a_->session().user_id});
  // The own chat of another account (unknown to this one), and a stranger's request.
  const json eve = service_.control("POST", "/_test/accounts", {{"displayName", "Eve"}});
  const std::string strangers = eve["selfConversationId"];
  const std::string request = service_.control(
      "POST", "/_test/conversations",
      {{"kind", "direct"}, {"memberIds", {eve["userId"], a_->session().user_id}}, {"roles", json::object()}, {"request", true}})["id"];

  // A already holds the group, so there is nothing to ask. C's ask goes out for the self chat. A
  // chat whose group is not started, or one this account does not know, may work later and gives
  // retry, while an unanswered request is refused.
  const struct {
    OwnDevice* device;
    std::string chat;
    std::uint8_t byte;
  } cases[] = {
      {a_.get(), self_, mm::kRejoinKnown},
      {&c, self_, mm::kRejoinAsked},
      {&c, not_started, mm::kRejoinRetry},
      {&c, strangers, mm::kRejoinRetry},
      {&c, request, mm::kRejoinRefused},
  };
  for (const auto& k : cases) {
    // memory() and parts() share one RoundMemory, so the target set here is the one the steps see,
    // and what they do to it can be read back below.
    k.device->memory().rejoin_target_set(mm::RejoinTarget{k.device->session().user_id, k.chat});
    mm::ProgramAfterSteps steps(k.device->parts());
    // The lock is taken from the steps' own messenger and held to the end of the pass, so the ask
    // runs under it.
    auto held = mm::messenger_lock(steps.messenger());
    ASSERT_TRUE(steps.crypto_open(held, k.device->ctx().data_dir));
    EXPECT_EQ(steps.rejoin_ask(k.device->ctx().data_dir, k.chat), k.byte) << k.chat;
    // Only a chat that is already known clears the target; after asked, retry and refused it stays
    // set.
    EXPECT_EQ(k.device->memory().rejoin_target().has_value(), k.byte != mm::kRejoinKnown) << k.chat;
  }

  // The asks' table: due at first, not again within 90 s of a mark.
  mm::RejoinAsks asks;
  EXPECT_TRUE(asks.due("u"));
  // A mark with false does not start the wait, so the ask stays due; the one with true does.
  asks.mark("u", false);
  EXPECT_TRUE(asks.due("u"));
  asks.mark("u", true);
  EXPECT_FALSE(asks.due("u"));
  // The wait is kept per key, so marking "u" leaves "v" due.
  EXPECT_TRUE(asks.due("v"));
}
