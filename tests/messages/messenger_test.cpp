// The Messenger: the history lock that ends the program after a holder failed, the crypto
// store opened once for the session's account, and the two resets.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>

#include "live/live.hpp"
#include "melvok-crypto/lib/store/state.hpp"
#include "messages/messenger.hpp"
#include "service/fake_key_store.hpp"
#include "service/session.hpp"
#include "support/temp_dir.hpp"

namespace md = melvok_desktop;
using namespace md::messages;
using nlohmann::json;

namespace {

// The tests drive a Messenger through its three concerns: the history lock, the crypto handle it
// keeps, and the resets that empty it. A test links by storing a key and a session, takes the lock
// with messenger_lock, and passes that guard to crypto_open, which leaves the opened handle in
// m.crypto. history_save fills m.history in the same way, and the resets are judged by what
// remains in those two places. messenger_reset and erase_reset each come in two forms, one for a
// caller without the lock and one that takes the guard.
const std::string kKeyText = "5e1f4e0a9d2b7c3e5f6a8b9c0d1e2f3a4b5c6d7e8f90a1b2c3d4e5f6a7b8c9d0";
const md::service::Session kSession{"3d9a1c2e-4b5f-4a6d-8e7f-90a1b2c3d4e5", "7b2c3d4e-5f60-4718-a9b0-c1d2e3f4a5b6",
                                    "access", "refresh"};

TEST(MessengerLockDeathTest, AHolderThatThrewEndsTheProgramAtTheNextLock) {
  // The threadsafe style runs the binary again for the child process instead of only forking,
  // which matters because the dying statement starts a thread of its own.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        Messenger m;
        std::thread holder([&] {
          // The try block sits inside the thread function: an exception that left it would call
          // std::terminate, and the program would end there instead of at the next lock with the
          // expected message.
          try {
            auto held = messenger_lock(m);
            throw std::runtime_error("the holder failed");
          } catch (const std::exception&) {
          }
        });
        holder.join();
        auto next = messenger_lock(m);
      },
      "the history lock was left by a holder that failed");
}

TEST(MessengerLock, OnlyAnExceptionLeavingTheHolderPoisons) {
  Messenger m;
  {
    auto held = messenger_lock(m);
    // Throw and catch both happen while the guard lives, so its destructor runs at the ordinary
    // end of the block and not during unwinding.
    try {
      throw std::runtime_error("caught inside");
    } catch (const std::exception&) {
    }
  }
  EXPECT_FALSE(m.poisoned.load());

  // A lock taken and let go by a destructor while an exception is already unwinding is a
  // clean hold.
  struct LocksOnTheWayOut {
    Messenger& m;
    // Here std::uncaught_exceptions() is 1 both when the guard is made and when it is destroyed,
    // so a count above zero does not by itself mean that the hold failed.
    ~LocksOnTheWayOut() { auto held = messenger_lock(m); }
  };
  try {
    LocksOnTheWayOut on_the_way{m};
    throw std::runtime_error("unwinding");
  } catch (const std::exception&) {
  }
  EXPECT_FALSE(m.poisoned.load());

  try {
    // This guard is destroyed by the unwinding of an exception thrown during its own hold, which
    // is the one case of the three that sets the flag.
    auto held = messenger_lock(m);
    throw std::runtime_error("leaves the holder");
  } catch (const std::exception&) {
  }
  EXPECT_TRUE(m.poisoned.load());
}

TEST(MessengerLock, HoldsUntilLetGo) {
  Messenger m;
  auto held = messenger_lock(m);
  EXPECT_TRUE(held.owns());
  EXPECT_EQ(&held.messenger(), &m);
  EXPECT_FALSE(m.mutex.try_lock());
  held.unlock();
  EXPECT_FALSE(held.owns());
  ASSERT_TRUE(m.mutex.try_lock());
  // The test took the mutex directly, with no guard to release it, and destroying a mutex that is
  // still held is undefined behaviour.
  m.mutex.unlock();
}

TEST(MessengerStateDeathTest, ItsAbsenceIsAnAssemblyFault) {
  md::shell::StateRegistry states;
  auto m = std::make_shared<Messenger>();
  states.manage(m);
  EXPECT_EQ(messenger_state(states), m);
  md::shell::StateRegistry empty;
  // A missing entry ends the process instead of giving a null pointer, and the message has to name
  // the type that was absent.
  EXPECT_DEATH(messenger_state(empty), "Messenger");
}

// Members depend on those declared before them: layout is built from dir's path and keys comes
// from store, so their order has to stay. No key or session is stored until a test calls link().
class CryptoOpen : public ::testing::Test {
 protected:
  melvok_test::TempDir dir;
  md::DataLayout layout{dir.path()};
  melvok_test::FakeKeyStore store;
  md::service::KeyStore keys = store.keys();
  Messenger m;

  void link() {
    store.put("storage-key", kKeyText);
    store.put("session", md::service::session_to_json(kSession));
  }
};

TEST_F(CryptoOpen, RefusalsComeBeforeAnyFile) {
  struct Case {
    std::string what;
    std::optional<std::string> key_text;
    bool session;
    std::optional<std::string> store_failure;
    std::string error;
  };
  // Cutting the key text to 40 hex digits leaves 20 bytes, so that key is found and then refused
  // for its length. The last case stores both entries, so its error can come only from the failing
  // read.
  const std::vector<Case> cases = {
      {"nothing stored", std::nullopt, false, std::nullopt, "not linked"},
      {"a key without a session", kKeyText, false, std::nullopt, "not linked"},
      {"a session without a key", std::nullopt, true, std::nullopt, "not linked"},
      {"a key of another form", kKeyText.substr(0, 40), true, std::nullopt, "the storage key is not 32 bytes"},
      {"the key store fails", kKeyText, true, "the system's key store: gone", "the system's key store: gone"},
  };
  for (const auto& c : cases) {
    // Each case has its own key store, while layout and m are shared. The single check for the
    // core folder after the loop therefore covers all five refusals.
    melvok_test::FakeKeyStore s;
    if (c.key_text) s.put("storage-key", *c.key_text);
    if (c.session) s.put("session", md::service::session_to_json(kSession));
    if (c.store_failure) s.fail_get(*c.store_failure);
    auto held = messenger_lock(m);
    auto opened = crypto_open(held, layout, s.keys());
    ASSERT_FALSE(opened) << c.what;
    EXPECT_EQ(opened.error(), c.error) << c.what;
    EXPECT_FALSE(m.crypto) << c.what;
  }
  EXPECT_FALSE(std::filesystem::exists(layout.core()));
}

TEST_F(CryptoOpen, AFreshStoreStartsForTheSessionAndIsOpenedOnce) {
  link();
  auto held = messenger_lock(m);
  auto first = crypto_open(held, layout, keys);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->session, kSession);
  ASSERT_TRUE(first->crypto);
  EXPECT_EQ(m.crypto, first->crypto);
  EXPECT_TRUE(std::filesystem::exists(layout.core() / "melvok-crypto.db"));
  {
    // The state guard lives in this block alone, so the second crypto_open runs after it was let
    // go.
    auto state = melvok_crypto::state_lock(first->crypto);
    EXPECT_EQ(state.app().user_id, kSession.user_id);
    EXPECT_EQ(state.app().device_id, kSession.device_id);
  }
  auto second = crypto_open(held, layout, keys);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->crypto, first->crypto);

  // The session is read each time: without it the kept handle is not handed out.
  store.put("session", "");
  EXPECT_EQ(crypto_open(held, layout, keys).error(), "not linked");
}

TEST_F(CryptoOpen, TheStoreOpensOnlyWithItsKey) {
  link();
  {
    auto held = messenger_lock(m);
    ASSERT_TRUE(crypto_open(held, layout, keys));
  }
  // The lock was released at the end of the block above, because this form of the reset is for a
  // caller that does not hold it. Without the reset the kept handle could answer the next call,
  // and the changed key would go untested.
  messenger_reset(m);
  // Replacing the first two digits keeps 64 hex digits, so the key still has the right form and
  // the refusal has to come from the store itself.
  store.put("storage-key", "ff" + kKeyText.substr(2));
  auto held = messenger_lock(m);
  auto opened = crypto_open(held, layout, keys);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().rfind("storage: ", 0), 0u) << opened.error();
}

TEST_F(CryptoOpen, MessengerResetDropsTheHandleAndTheKeptHistory) {
  link();
  melvok_crypto::CryptoHandle before;
  {
    auto held = messenger_lock(m);
    before = crypto_open(held, layout, keys).value().crypto;
  }
  ASSERT_TRUE(history_save(layout, keys, json{{"n", 1}}, m.history));
  // The kept history is looked up by file id and key together, and the id is read after the save,
  // once there is a file to identify.
  const auto file = history_file_id(layout.history()).value();
  const auto key = storage_key_parse(kKeyText).value();
  // Finding the copy here gives the same lookup after the reset its meaning: a miss then shows
  // that it was dropped.
  ASSERT_TRUE(m.history.copy_for(file, key));

  messenger_reset(m);
  EXPECT_FALSE(m.crypto);
  EXPECT_FALSE(m.history.copy_for(file, key));

  auto held = messenger_lock(m);
  auto after = crypto_open(held, layout, keys).value().crypto;
  EXPECT_NE(after, before);
  // The form for a holder of the lock.
  messenger_reset(held);
  EXPECT_FALSE(m.crypto);
}

// What counts is a length of 48 bytes, whatever the bytes are: 24 two-byte characters keep
// everything, while 48 of them make 96 bytes and reset. An absent code, or a key store that fails
// to answer, also resets.
TEST_F(CryptoOpen, EraseResetKeepsEverythingWhileALockCodeIsSet) {
  link();
  struct Case {
    std::string what;
    std::optional<std::string> lock_code;
    bool store_fails;
    bool resets;
  };
  const std::vector<Case> cases = {
      {"48 bytes", std::string(48, 'c'), false, false},
      {"48 characters of two bytes: 96 bytes", [] {
         std::string s;
         for (int i = 0; i < 48; ++i) s += "\xc3\xa9";
         return s;
       }(),
       false, true},
      {"no lock code", std::nullopt, false, true},
      {"47 characters", std::string(47, 'c'), false, true},
      {"49 characters", std::string(49, 'c'), false, true},
      {"48 bytes, 24 characters", [] {
         std::string s;
         for (int i = 0; i < 24; ++i) s += "\xc3\xa9";
         return s;
       }(),
       false, false},
      {"48 bytes, not UTF-8", std::string(48, '\xff'), false, false},
      {"48 bytes with zero bytes", std::string(16, '\0') + std::string(32, 'c'), false, false},
      {"key store fails", std::string(48, 'c'), true, true},
  };
  for (const auto& c : cases) {
    for (bool holding : {false, true}) {
      // The lock code goes into a key store separate from the fixture's. The failing case can thus
      // break the lock code lookup while crypto_open and history_save still work through keys.
      melvok_test::FakeKeyStore s;
      if (c.lock_code) s.put("lock-code", *c.lock_code);
      if (c.store_fails) s.fail_get("the system's key store: gone");
      {
        // Handle, progress counts, history and presence are filled again on every pass, since the
        // pass before may have emptied them. The guard ends with its block so that erase_reset(m)
        // can take the lock.
        auto held = messenger_lock(m);
        ASSERT_TRUE(crypto_open(held, layout, keys));
      }
      {
        // The reconcile counts have a mutex of their own, apart from the history lock.
        std::lock_guard lock(m.reconcile.mutex);
        m.reconcile.done = 4;
        m.reconcile.total = 9;
      }
      ASSERT_TRUE(history_save(layout, keys, json{{"n", 1}}, m.history));
      const auto file = history_file_id(layout.history()).value();
      md::live::Live live;
      live.presence["someone"] = md::live::Presence{true, std::nullopt};
      const auto version = live.version;

      if (holding) {
        auto held = messenger_lock(m);
        erase_reset(held, live, s.keys());
      } else {
        erase_reset(m, live, s.keys());
      }
      const std::string what = c.what + (holding ? " (lock held)" : "");
      EXPECT_EQ(!m.crypto, c.resets) << what;
      EXPECT_EQ(!m.history.copy_for(file, storage_key_parse(kKeyText).value()), c.resets) << what;
      EXPECT_EQ(live.presence.empty(), c.resets) << what;
      // The live version has to move when presence is cleared and stay put when nothing is, so it
      // is compared with the value read just before the call.
      EXPECT_EQ(live.version != version, c.resets) << what;
      EXPECT_EQ(m.reconcile.done, c.resets ? 0u : 4u) << what;
      EXPECT_EQ(m.reconcile.total, c.resets ? 0u : 9u) << what;
    }
  }
}

}  // namespace
