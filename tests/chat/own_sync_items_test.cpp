// The own-device sync items about people: keyreq, keys and verify.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "chat/own_sync/sync_items.hpp"
#include "chat/records.hpp"
#include "chat/time.hpp"
#include "melvok-crypto/lib/pins.hpp"
#include "own_sync_support.hpp"

namespace chat = melvok_desktop::chat;
namespace mc = melvok_crypto;
using nlohmann::json;
using namespace own_sync_test;

// Checks how items sent between an account's own devices are read and how a verify item is
// applied. The SyncItems tests pass JSON to the readers and compare the result, so they need no
// store. The Verify tests go through a fixture: SetUp publishes an identity key for one person,
// apply() runs an item against the crypto store and the history, and state() and entry() then show
// both sides. Within such a test the order of the apply() calls matters, because each accepted
// stamp raises the bar for the next one.
TEST(SyncItems, KeyreqTakesTheFirstTwoHundredValidIds) {
  json users = json::array();
  for (int i = 0; i < 250; ++i) users.push_back(person(i));
  auto got = chat::keyreq_users_read(json{{"op", "keyreq"}, {"users", users}});
  ASSERT_EQ(got.size(), 200u);
  EXPECT_EQ(got.front(), person(0));
  EXPECT_EQ(got.back(), person(199));

  // The limit counts elements looked at, not ids accepted: 200 numbers use up the walk, so the
  // valid id behind them is not reached and the result is empty.
  json numbers = json::array();
  for (int i = 0; i < 200; ++i) numbers.push_back(i);
  numbers.push_back(person(1));  // the 201st element is past the walk
  EXPECT_TRUE(chat::keyreq_users_read(json{{"users", numbers}}).empty());

  // A repeated id is returned once, at the place where it first appeared, and an invalid element
  // between valid ones is skipped without ending the walk.
  const auto repeats =
      chat::keyreq_users_read(json{{"users", {person(2), "not-an-id", person(2), person(3), person(2)}}});
  EXPECT_EQ(repeats, (std::vector<std::string>{person(2), person(3)}));
  EXPECT_TRUE(chat::keyreq_users_read(json{{"users", "x"}}).empty());
}

TEST(SyncItems, KeysKeepValidEntriesOnePerPerson) {
  const std::string key = profile_key(5);
  // The full key text has 44 characters and ends in one padding sign, so the first 43 still hold
  // the whole key; only the missing padding makes this text invalid.
  const std::string unpadded = key.substr(0, 43);
  // An empty `want` means the entry is dropped without an error. Versions are accepted from 1 to
  // 4294967295 and must be JSON integers, so 3.0 is dropped although it equals 3. For two entries
  // of one person the higher version wins in either order, and on a tie the earlier one stays.
  struct Case {
    const char* what;
    json keys;
    std::vector<chat::ProfileKeyEntry> want;
  } cases[] = {
      {"a good entry", json::array({{{"u", person(1)}, {"v", 3}, {"k", key}}}), {{person(1), 3, key}}},
      {"unpadded key (43 characters)", json::array({{{"u", person(1)}, {"v", 3}, {"k", unpadded}}}), {}},
      {"43 characters with padding", json::array({{{"u", person(1)}, {"v", 3}, {"k", unpadded.substr(0, 42) + "="}}}), {}},
      {"own user id", json::array({{{"u", kOwnUser}, {"v", 3}, {"k", key}}}), {}},
      {"not a user id", json::array({{{"u", "someone"}, {"v", 3}, {"k", key}}}), {}},
      {"version 0", json::array({{{"u", person(1)}, {"v", 0}, {"k", key}}}), {}},
      {"version past 32 bits", json::array({{{"u", person(1)}, {"v", 4294967296LL}, {"k", key}}}), {}},
      {"version at 32 bits", json::array({{{"u", person(1)}, {"v", 4294967295LL}, {"k", key}}}),
       {{person(1), 4294967295LL, key}}},
      {"version as float", json::array({{{"u", person(1)}, {"v", 3.0}, {"k", key}}}), {}},
      {"3 then 5: 5 wins",
       json::array({{{"u", person(1)}, {"v", 3}, {"k", key}}, {{"u", person(1)}, {"v", 5}, {"k", profile_key(9)}}}),
       {{person(1), 5, profile_key(9)}}},
      {"5 then 3: 5 stays",
       json::array({{{"u", person(1)}, {"v", 5}, {"k", key}}, {{"u", person(1)}, {"v", 3}, {"k", profile_key(9)}}}),
       {{person(1), 5, key}}},
      {"5 and 5: the first stays",
       json::array({{{"u", person(1)}, {"v", 5}, {"k", key}}, {{"u", person(1)}, {"v", 5}, {"k", profile_key(9)}}}),
       {{person(1), 5, key}}},
      {"keys not an array", json("x"), {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(chat::keys_read(json{{"op", "keys"}, {"keys", c.keys}}, kOwnUser), c.want) << c.what;
  }
}

TEST(SyncItems, VerifyAndVaultItemsByOp) {
  json items = json::array();
  for (int i = 0; i < 6; ++i) items.push_back(json{{"op", "vault"}, {"n", i}});
  items.push_back(json{{"op", "verify"}});
  items.push_back(json{{"op", 5}});
  // Six vault items go in and four come out. The item whose op is the number 5 must be passed
  // over, not throw, when ops are compared with a name.
  EXPECT_EQ(chat::vault_items(items).size(), 4u);
  // The results are dereferenced to reach the items. Index 3 holding n = 3 shows that the first
  // four are taken in their order, not the last four (n = 2 to 5).
  EXPECT_EQ((*chat::vault_items(items)[3])["n"], 3);
  EXPECT_EQ(chat::verify_items(items).size(), 1u);
}

class Verify : public ::testing::Test {
 protected:
  void SetUp() override {
    const mc::Bytes peer_key(32, 0x42);
    // Publishing a key gives peer_ a pin. Without one there is no safety number to compare, which
    // is the case person(8) stands for further down.
    ASSERT_TRUE(mc::identity_key_published(crypto_.handle(), peer_, peer_key));
    auto sn = mc::safety_number(crypto_.handle(), peer_);
    ASSERT_TRUE(sn);
    ASSERT_EQ(sn->size(), 60u);
    sn_ = *sn;
  }
  bool apply(const json& item) { return chat::verify_apply(crypto_.handle(), history_, item); }
  mc::PinState state() const { return mc::pin_state_get(crypto_.handle(), peer_); }
  // Dereferences the lookup unchecked, so call it only after an apply() that has written an entry
  // for peer_; history_ starts without one.
  const json& entry() const { return *chat::user_entry(std::as_const(history_), peer_); }

  Crypto crypto_;
  std::string peer_ = person(7);
  std::string sn_;
  chat::History history_ = json::object();
};

TEST_F(Verify, AMatchingNumberVerifiesOnceAndAnOlderStampIsRefused) {
  std::string wrong = sn_;
  // Changes one digit to another digit and keeps the length at 60, so the item can fail only on
  // the comparison: '3' becomes '4', and '9' becomes '8' because adding one would leave the
  // digits.
  wrong[10] = wrong[10] == '9' ? '8' : static_cast<char>(wrong[10] + 1);
  EXPECT_FALSE(apply(json{{"op", "verify"}, {"id", peer_}, {"t", 100}, {"at", 90}, {"sn", wrong}}));
  EXPECT_FALSE(apply(json{{"op", "verify"}, {"id", peer_}, {"t", 100}, {"at", 90}, {"sn", sn_.substr(1)}}));
  // The refused items carried t = 100, and the next item with the same t is accepted, so a refusal
  // must not record its stamp.
  EXPECT_EQ(state(), mc::PinState::Unverified);

  EXPECT_TRUE(apply(json{{"op", "verify"}, {"id", peer_}, {"t", 100}, {"at", 90}, {"sn", sn_}}));
  EXPECT_EQ(state(), mc::PinState::Verified);
  // The two times have separate uses: `at` is stored as the moment of verification, while `t` is
  // stored as verifyWordAt and decides which item is newer.
  EXPECT_EQ(entry()["verifiedAt"], 90);
  EXPECT_EQ(entry()["verifyWordAt"], 100);
  // The same stamp again is not newer than what is known.
  EXPECT_FALSE(apply(json{{"op", "verify"}, {"id", peer_}, {"t", 100}, {"at", 95}, {"sn", sn_}}));
  // Already verified: a newer one only writes the entry.
  EXPECT_TRUE(apply(json{{"op", "verify"}, {"id", peer_}, {"t", 101}, {"at", 95}, {"sn", sn_}}));
  EXPECT_EQ(entry()["verifiedAt"], 95);

  // Removing the verification.
  EXPECT_TRUE(apply(json{{"op", "verify"}, {"id", peer_}, {"t", 200}, {"at", nullptr}}));
  EXPECT_EQ(state(), mc::PinState::Unverified);
  EXPECT_TRUE(entry()["verifiedAt"].is_null());
  // Removing it from an Unverified pin changes nothing.
  EXPECT_FALSE(apply(json{{"op", "verify"}, {"id", peer_}, {"t", 300}}));
  // The refused removal had t = 300, yet the stamp stays at 200, so an item that changes nothing
  // leaves the history alone too.
  EXPECT_EQ(entry()["verifyWordAt"], 200);
}

TEST_F(Verify, FutureStampsAreCappedAndBadIdsRefused) {
  // 10'000'000 ms is about 2 hours 47 minutes ahead. Stored uncapped, such a stamp would make
  // later items with honest clocks look old until that time had passed.
  const std::int64_t far = chat::now_ms() + 10'000'000;
  EXPECT_TRUE(apply(json{{"op", "verify"}, {"id", peer_}, {"t", far}, {"at", 5}, {"sn", sn_}}));
  const std::int64_t stored = *chat::int_at(entry(), "verifyWordAt");
  EXPECT_LT(stored, far);
  // The clock is read again after apply(), so this bound can only be later than the one apply()
  // worked with; a stamp capped at two minutes ahead still passes.
  EXPECT_LE(stored, chat::now_ms() + 120'000);
  EXPECT_FALSE(apply(json{{"op", "verify"}, {"id", "nobody"}, {"t", 1}, {"at", 5}, {"sn", sn_}}));
  // A person without a pin has no safety number.
  EXPECT_FALSE(apply(json{{"op", "verify"}, {"id", person(8)}, {"t", 1}, {"at", 5}, {"sn", sn_}}));
}
