/*
 * Tests how the keys of other users are remembered, compared and verified. A pin holds a key, a
 * state and possibly a second, held key, and most tests set pins through the locked store and then
 * call the pin functions on the same handle. Two ways of learning a key are covered: a report puts
 * a differing key on hold beside the pinned one, while an update moves the pin to the new key and
 * holds the old one. Reopening the store shows which changes were really saved.
 */
#include <gtest/gtest.h>

#include "golden_values.hpp"
#include "melvok-crypto/lib/pins.hpp"
#include "melvok-crypto/lib/store/store.hpp"
#include "support.hpp"

namespace {

using namespace melvok_crypto;
using crypto_test::filled;
using melvok_test::TempDir;

class CryptoLibPins : public ::testing::Test {
 protected:
  void SetUp() override {
    handle = crypto_test::open_store(dir.path(), crypto_test::account("alice", "alice-phone"));
    auto g = state_lock(handle);
    // The golden safety codes were computed for the bytes 0 to 31, so the store's own key is
    // replaced.
    g.app().uik.public_key = filled(32, 0);
    ASSERT_TRUE(state_save(g));
  }
  // Overwrites any earlier pin of the user and saves it, releasing the lock on return so that the
  // next call can take it.
  void set_pin(const std::string& user, Pin pin) {
    auto g = state_lock(handle);
    g.app().pins[user] = std::move(pin);
    ASSERT_TRUE(state_save(g));
  }
  // Returns a copy made under the lock; at() throws if the user has no pin.
  Pin pin_of(const std::string& user) { return state_lock(handle).app().pins.at(user); }
  // The state as a reopened store sees it.
  AppState reopened() {
    // The old handle goes first, so the store is read afresh rather than shared with the one still
    // open.
    handle.reset();
    handle = crypto_test::open_store(dir.path());
    return state_lock(handle).app();
  }

  // Must stay ahead of the handle: members are destroyed in reverse order, so the store closes
  // before its directory goes.
  TempDir dir;
  CryptoHandle handle;
};

TEST_F(CryptoLibPins, SafetyCodeMatchesOnBothSidesAndTheGoldenValue) {
  // Without a pinned key there is nothing to compare, hence no code.
  EXPECT_EQ(safety_code(handle, "bob"), std::nullopt);
  set_pin("bob", Pin{filled(32, 32), PinState::Unverified, {}});
  auto code = safety_code(handle, "bob");
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, golden::kSafetyAliceBob);
  EXPECT_EQ(code->size(), 60u);
  // The other side calls with the users swapped and must see the same 60 characters, so the order
  // of the arguments cannot matter.
  EXPECT_EQ(safety_code_of("bob", filled(32, 32), "alice", filled(32, 0)), *code);
  EXPECT_EQ(std::string(golden::kSafetyBobAlice), *code);
  // Equal user ids: the keys decide the order.
  EXPECT_EQ(safety_code_of("u", filled(32, 0), "u", filled(32, 32)), golden::kSafetySameId);
  EXPECT_EQ(safety_code_of("u", filled(32, 32), "u", filled(32, 0)), golden::kSafetySameId);
}

TEST_F(CryptoLibPins, VerifyAndUnverify) {
  EXPECT_EQ(pin_state_get(handle, "nobody"), PinState::Unknown);
  // Verifying an unknown user succeeds but must not create a pin, as the next check shows.
  ASSERT_TRUE(pin_verify(handle, "nobody"));
  EXPECT_TRUE(state_lock(handle).app().pins.empty());

  // Verification settles a change: the state becomes Verified and the held key is dropped.
  set_pin("bob", Pin{filled(32, 32), PinState::Changed, filled(32, 99)});
  ASSERT_TRUE(pin_verify(handle, "bob"));
  EXPECT_EQ(pin_state_get(handle, "bob"), PinState::Verified);
  EXPECT_TRUE(pin_of("bob").held.empty());
  // The held key is set again to show that unverifying drops it as well.
  set_pin("bob", Pin{filled(32, 32), PinState::Verified, filled(32, 99)});
  ASSERT_TRUE(pin_unverify(handle, "bob"));
  auto saved = reopened();
  EXPECT_EQ(saved.pins.at("bob").state, PinState::Unverified);
  EXPECT_TRUE(saved.pins.at("bob").held.empty());
}

TEST_F(CryptoLibPins, KeyReport) {
  // One byte short of the 32 required; the length is checked before a pin is made.
  auto wrong = pin_key_report(handle, "bob", filled(31));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(crypto_error_text(wrong.error()), "invalid credential: uik: 32 bytes expected");

  EXPECT_EQ(pin_key_report(handle, "alice", filled(32, 7)), false);  // the own user
  EXPECT_TRUE(state_lock(handle).app().pins.empty());

  EXPECT_EQ(pin_key_report(handle, "bob", filled(32, 32)), true);  // first sight
  EXPECT_EQ(pin_of("bob"), (Pin{filled(32, 32), PinState::Unverified, {}}));

  EXPECT_EQ(pin_key_report(handle, "bob", filled(32, 40)), true);  // another key is held
  // The result tells whether anything changed, so repeating the same report gives false.
  EXPECT_EQ(pin_key_report(handle, "bob", filled(32, 40)), false);
  EXPECT_EQ(pin_of("bob").held, filled(32, 40));
  EXPECT_EQ(pins_held_list(handle), std::vector<std::string>{"bob"});

  // Seeing the pinned key again ends the hold; that counts as a change.
  EXPECT_EQ(pin_key_report(handle, "bob", filled(32, 32)), true);  // back to the pinned key
  EXPECT_TRUE(pin_of("bob").held.empty());

  set_pin("carol", Pin{filled(32, 50), PinState::Verified, {}});
  // The differing key is not even held, so the pin stays exactly as it was.
  EXPECT_EQ(pin_key_report(handle, "carol", filled(32, 51)), false);  // verified pins never move
  EXPECT_EQ(pin_of("carol"), (Pin{filled(32, 50), PinState::Verified, {}}));
  EXPECT_EQ(reopened().pins.at("bob").state, PinState::Unverified);
}

TEST_F(CryptoLibPins, KeyGetAndHeldList) {
  EXPECT_EQ(pin_key_get(handle, "alice"), filled(32, 0));
  EXPECT_EQ(pin_key_get(handle, "bob"), std::nullopt);
  // The five pins separate the conditions for the held list: bob holds no key, cy is in state
  // Changed, and dee holds the very key that is pinned. Only zed and amy are Unverified with a
  // different key on hold.
  set_pin("zed", Pin{filled(32, 1), PinState::Unverified, filled(32, 2)});
  set_pin("amy", Pin{filled(32, 3), PinState::Unverified, filled(32, 4)});
  set_pin("bob", Pin{filled(32, 5), PinState::Unverified, {}});
  set_pin("cy", Pin{filled(32, 6), PinState::Changed, filled(32, 7)});
  set_pin("dee", Pin{filled(32, 8), PinState::Unverified, filled(32, 8)});
  // For zed the held key is returned, not the pinned one; bob has none on hold and gets the pinned
  // key.
  EXPECT_EQ(pin_key_get(handle, "zed"), filled(32, 2));
  EXPECT_EQ(pin_key_get(handle, "bob"), filled(32, 5));
  // The names come out sorted although zed was set first.
  EXPECT_EQ(pins_held_list(handle), (std::vector<std::string>{"amy", "zed"}));
  EXPECT_EQ(pins_held_ids(handle), pins_held_list(handle));
}

TEST_F(CryptoLibPins, EventsAreTakenOnce) {
  EXPECT_EQ(events_take(handle)->size(), 0u);
  {
    // The inner block releases the lock before events_take is called on the same handle.
    auto g = state_lock(handle);
    g.app().events.push_back({"c", "bob", "d1", EventKind::NewDevice});
    g.app().events.push_back({"c", "bob", "d1", EventKind::KeyChanged});
    ASSERT_TRUE(state_save(g));
  }
  auto first = events_take(handle);
  ASSERT_TRUE(first);
  ASSERT_EQ(first->size(), 2u);
  EXPECT_EQ((*first)[1].kind, EventKind::KeyChanged);
  EXPECT_TRUE(events_take(handle)->empty());
  // Taking the events also saves the emptied list, so they do not return after a restart.
  EXPECT_TRUE(reopened().events.empty());
}

TEST(CryptoLibPinRule, PinKeyUpdate) {
  struct Case {
    std::optional<Pin> before;
    std::uint8_t key;
    bool changed;
    std::optional<Pin> after;
  };
  const Bytes k1 = filled(32, 1), k2 = filled(32, 2), k3 = filled(32, 3);
  // A first key creates a pin but does not count as a change. When Verified k1 meets k2, the pin
  // moves to k2, becomes Changed and holds k1; an Unverified pin moves too but keeps its state. In
  // the last case k3 replaces k2 while k1 stays held, so the key from before the first change is
  // not lost.
  const Case cases[] = {
      {std::nullopt, 1, false, Pin{k1, PinState::Unverified, {}}},
      {Pin{k1, PinState::Verified, {}}, 1, false, Pin{k1, PinState::Verified, {}}},
      {Pin{k1, PinState::Verified, {}}, 2, true, Pin{k2, PinState::Changed, k1}},
      {Pin{k1, PinState::Unverified, {}}, 2, true, Pin{k2, PinState::Unverified, k1}},
      {Pin{k1, PinState::Unknown, {}}, 2, true, Pin{k2, PinState::Changed, k1}},
      {Pin{k2, PinState::Changed, k1}, 3, true, Pin{k3, PinState::Changed, k1}},  // held is kept
  };
  for (const auto& c : cases) {
    AppState app;
    app.user_id = "me";
    // Without a prior pin the map stays empty, which is the first-sight case.
    if (c.before) app.pins["bob"] = *c.before;
    EXPECT_EQ(pin_key_update(app, "bob", filled(32, c.key)), c.changed);
    EXPECT_EQ(app.pins.at("bob"), *c.after);
  }
  AppState app;
  app.user_id = "me";
  // The user's own key is never pinned: the call reports no change and adds nothing.
  EXPECT_FALSE(pin_key_update(app, "me", k1));
  EXPECT_TRUE(app.pins.empty());
}

}  // namespace
