/*
 * Drives the linking steps in-process against a temporary data folder and a fake key store. A
 * simulated phone supplies the payload, the fixture's parts supply the storage and an upload that
 * can be made to fail, and confirm runs the steps under the messenger's lock. The tests then look
 * at the key store, the folder and the messenger to see what a successful link leaves and what a
 * refused or failed one takes back. Two tests without the fixture cover the tidying of the handed
 * history and the proof asked for before linking.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "chat/chat_list.hpp"
#include "chat/own_sync/vault_key.hpp"
#include "link/link_flow.hpp"
#include "lock/lock.hpp"
#include "melvok-crypto/lib/crypto.hpp"
#include "messages/history_file.hpp"
#include "messages/messenger.hpp"
#include "service/fake_key_store.hpp"
#include "support/temp_dir.hpp"
#include "link_phone.hpp"

namespace melvok_desktop::link {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Chat c1 stands in both lists, c2 only in conversations and c3 only in joined, which exercises
// merging without duplicates. The sync entries and the old reconcileTodo must not survive, while
// names must.
json handed_history() {
  return json{{"conversations", json::array({{{"id", "c1"}, {"kind", "self"}}, {{"id", "c2"}}})},
              {"joined", {{"c3", {{"kind", "group"}}}, {"c1", {{"kind", "self"}}}}},
              {"snapshotOwed", true}, {"snapshotTries", 2}, {"kpFull", 5}, {"outbox", json::array({1})},
              {"reconcileTodo", json::array({"old"})}, {"names", {{"u", "Ann"}}}};
}

struct ConfirmTest : ::testing::Test {
  melvok_test::TempDir data;
  melvok_test::FakeKeyStore store;
  // Made from store, which therefore has to be declared above it.
  service::KeyStore keys = store.keys();
  messages::Messenger messenger;
  std::vector<std::size_t> uploads;

  // The byte variants are pointed at the text functions, so whichever a step uses, the entries
  // land in the same fake store.
  ConfirmTest() {
    keys.get_bytes = keys.get;
    keys.set_bytes = keys.set;
  }

  // By default the upload fails, so a test that links with plain parts() also shows that a failed
  // upload does not stop the link.
  ConfirmParts parts(bool upload_fails = true) {
    ConfirmParts out{DataLayout(data.path()), keys, {}};
    out.upload = [this, upload_fails](const service::Session& s, const std::vector<Bytes>& packages) -> Status {
      EXPECT_EQ(s.access_token, "access-token-1");
      // Counted before the outcome is decided, so uploads also records attempts that fail.
      uploads.push_back(packages.size());
      if (upload_fails) return fail("no connection to the server: refused");
      return {};
    };
    return out;
  }

  // The lock is held just for this call, which lets a test take it again afterwards. An error
  // means the link failed; a success may still carry a text, which says why the vault key was not
  // kept.
  Result<std::optional<std::string>> confirm(const LinkPayload& payload, const ConfirmParts& p) {
    auto held = messages::messenger_lock(messenger);
    return link_confirm_steps(held, p, payload);
  }

  // Looks at all the places the steps write to, and takes the messenger's lock itself to see that
  // no identity was left loaded.
  void expect_nothing_written() {
    EXPECT_FALSE(store.get(kEntryStorageKey));
    EXPECT_FALSE(store.get(kEntrySession));
    EXPECT_FALSE(fs::exists(data.path() / "core"));
    EXPECT_FALSE(fs::exists(data.path() / "history.sealed"));
    auto held = messages::messenger_lock(messenger);
    EXPECT_FALSE(held.crypto());
  }
};

TEST_F(ConfirmTest, LinksWithTheHandedIdentityAndHistoryWhenTheKeyPackagesDoNotGetThrough) {
  Phone phone;
  // Leftovers of an earlier, broken link are removed first.
  fs::create_directories(data.path() / "core");
  std::ofstream(data.path() / "core" / "melvok-crypto.db") << "junk";
  std::ofstream(data.path() / "history.sealed") << "junk";

  auto done = confirm(phone.payload_for(handed_history()), parts(true));
  ASSERT_TRUE(done) << done.error();
  EXPECT_FALSE(*done);  // no vault handed over, no vault error
  // One entry of 6 means a single upload of six packages, not repeated after it failed.
  EXPECT_EQ(uploads, std::vector<std::size_t>{6});

  const auto key_text = store.get(kEntryStorageKey);
  ASSERT_TRUE(key_text);
  EXPECT_EQ(key_text->size(), 64u);
  EXPECT_NE(*key_text, std::string(64, '0'));
  auto session = service::session_from_json(store.get(kEntrySession).value());
  ASSERT_TRUE(session);
  EXPECT_EQ(*session, (service::Session{kUser, kDevice, "access-token-1", "refresh-token-1"}));
  EXPECT_TRUE(fs::exists(data.path() / "core" / "melvok-crypto.db"));

  {
    auto held = messages::messenger_lock(messenger);
    ASSERT_TRUE(held.crypto());
    // Equal fingerprints show that the phone's identity was taken over and not a new one made.
    EXPECT_EQ(melvok_crypto::identity_fingerprint(held.crypto()), phone.fingerprint);
  }
  auto history = messages::history_load(DataLayout(data.path()), keys);
  ASSERT_TRUE(history) << history.error();
  // conversations gives c1 and c2, then joined adds only c3, as c1 is already there; the earlier
  // entry "old" is replaced.
  EXPECT_EQ((*history)["reconcileTodo"], json::array({"c1", "c2", "c3"}));
  for (const char* gone : {"snapshotOwed", "snapshotTries", "kpFull", "outbox"}) EXPECT_FALSE(history->contains(gone)) << gone;
  EXPECT_EQ((*history)["names"], json({{"u", "Ann"}}));
}

TEST_F(ConfirmTest, AnIdentityOfAnotherAccountIsRefusedBeforeAnythingIsWritten) {
  Phone stranger("99999999-2222-4333-8444-555555555555");
  auto payload = stranger.payload_for(handed_history());
  auto done = confirm(payload, parts());
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "link_refused");
  expect_nothing_written();
  // The refusal comes before the upload too, so no packages go out for the wrong account.
  EXPECT_TRUE(uploads.empty());
}

TEST_F(ConfirmTest, AFailedSessionWriteRemovesEverythingTheStepsWrote) {
  Phone phone;
  ConfirmParts p = parts(false);
  // p holds its own copy of the key functions, so the override leaves the fixture's keys as they
  // were. Only the session entry fails; the others are really written, which gives the clean-up
  // something to remove.
  auto inner = p.keys.set;
  p.keys.set = [inner](const std::string& ctx, const std::string& entry, const std::string& text) -> Status {
    if (entry == kEntrySession) return fail("the system's key store: locked");
    return inner(ctx, entry, text);
  };
  const std::string vault_key(44, 'A');
  auto done = confirm(phone.payload_for(handed_history(), json{{"id", std::string(22, 'v')}, {"key", vault_key}}), p);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "the system's key store: locked");
  expect_nothing_written();
  EXPECT_FALSE(store.get(kEntryVaultKey));
}

TEST_F(ConfirmTest, AStepThatFailsAfterTheKeyWasStoredRemovesIt) {
  Phone phone;
  // A folder that is not empty where the history file goes: it cannot be cleared away.
  fs::create_directories(data.path() / "history.sealed" / "x");
  ConfirmParts p = parts(false);
  auto done = confirm(phone.payload_for(handed_history()), p);
  ASSERT_FALSE(done);
  // Checked one by one because expect_nothing_written would fail on the history.sealed folder that
  // this test made itself.
  EXPECT_FALSE(store.get(kEntryStorageKey));
  EXPECT_FALSE(store.get(kEntrySession));
  EXPECT_FALSE(fs::exists(data.path() / "core"));
}

TEST_F(ConfirmTest, TheVaultKeyIsStoredAndABadOneIsAnsweredWithoutStoppingTheLink) {
  Phone phone;
  auto done = confirm(phone.payload_for(handed_history(), json{{"id", std::string(22, 'v')}, {"key", "short"}}), parts());
  ASSERT_TRUE(done) << done.error();
  // The outer result is a success and the inner text reports the rejected key, so the two have to
  // be checked apart.
  ASSERT_TRUE(*done);
  EXPECT_EQ(**done, "not a vault key");
  EXPECT_TRUE(store.get(kEntrySession));
}

TEST_F(ConfirmTest, AGoodVaultKeyIsKept) {
  Phone phone;
  // 32 bytes, each 5, make 44 characters of Base64.
  std::string key = base64_text(Bytes(32, 5));
  auto done = confirm(phone.payload_for(handed_history(), json{{"id", std::string(22, 'v')}, {"key", key}}), parts());
  ASSERT_TRUE(done) << done.error();
  EXPECT_FALSE(*done);
  auto kept = chat::vault_key_read(keys);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->id, std::string(22, 'v'));
}

TEST_F(ConfirmTest, AComputerThatIsLinkedAlreadyIsNotLinkedAgain) {
  Phone phone;
  // The same user on another device: a stored session is enough for a refusal, whoever the payload
  // is for, and no storage key is written.
  store.put(kEntrySession, service::session_to_json({kUser, "other", "a", "r"}));
  auto done = confirm(phone.payload_for(handed_history()), parts());
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "already_linked");
  EXPECT_FALSE(store.get(kEntryStorageKey));
}

TEST(HandoverHistoryTidy, ReconcilesEveryChatOnceAndDropsTheSyncKeys) {
  json history = handed_history();
  // handed_history lacks these three, so they are added to have every dropped name present
  // beforehand.
  history["snapshotNextAt"] = 1;
  history["snapshotWaits"] = 1;
  history["snapshotSince"] = 1;
  handover_history_tidy(history);
  EXPECT_EQ(history["reconcileTodo"], json::array({"c1", "c2", "c3"}));
  for (const char* gone : {"snapshotOwed", "snapshotTries", "snapshotNextAt", "snapshotWaits", "snapshotSince", "kpFull", "outbox"}) {
    EXPECT_FALSE(history.contains(gone)) << gone;
  }
}

TEST(LockProveFirst, AnswersByTheDuressViewAndTheLock) {
  auto lock = std::make_shared<lock::Lock>();
  auto prove = lock_prove_first([lock] { return lock; });
  // The first row has the lock on as well and still answers duress, so that view is decided first.
  // With the lock off the code makes no difference, and with it on and open an empty code is
  // refused.
  struct Case {
    bool duress, on, locked;
    std::string code, word;
  } cases[] = {
      {true, true, false, "1234", "duress"},
      {false, true, true, "1234", "lock"},
      {false, false, false, "1234", "lock_needed"},
      {false, false, false, "", "lock_needed"},
      {false, true, false, "", "lock_refused"},
  };
  for (const auto& k : cases) {
    chat::duress_active = k.duress;
    {
      // The block ends the guard before prove runs, leaving the mutex free for it.
      std::lock_guard guard(lock->mutex);
      lock->fields.on = k.on;
      lock->fields.locked = k.locked;
    }
    auto answer = prove(k.code);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), k.word);
  }
  // The flag is shared by the whole process, so it is put back for the tests that follow.
  chat::duress_active = false;
  // With no function to fetch a lock, the answer is the same as for a lock that is off.
  EXPECT_EQ(lock_prove_first({})("").error(), "lock_needed");
}

}  // namespace
}  // namespace melvok_desktop::link
