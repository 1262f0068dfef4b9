/*
 * Tests what becomes of changes made under a StateGuard, depending on how the operation ends.
 * state_save writes the AppState and the stored items; an exception passing the guard brings back
 * the last save; a plain return without saving leaves the changes in memory for a later save.
 * Further tests check that a second caller waits for the state and that a hold from saves_hold
 * gathers several saves into one transaction. A trace on the store's SQL shows when something is
 * written, and reopening the directory shows what reached the disk.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "melvok-crypto/lib/store/state.hpp"
#include "melvok-crypto/lib/store/store.hpp"
#include "melvok-crypto/lib/support.hpp"

namespace {

using namespace melvok_crypto;
using crypto_test::bytes_of;
using melvok_test::TempDir;

// A group object with no engine behind it, enough to see whether entries of open_groups() are kept
// or dropped.
struct TestGroup : OpenGroup {
  int epoch = 0;
};

// One "operation": lock, run the body, let the guard go.
template <class Body>
void operation(const CryptoHandle& h, Body&& body) {
  // The guard is a local, so an exception from body unwinds through it, which is what the fault
  // test relies on. An ASSERT inside a body returns from that lambda only, and the test goes on
  // after it.
  auto guard = state_lock(h);
  body(guard);
}

TEST(CryptoLibState, ConversationKnownIsExact) {
  TempDir dir;
  auto h = crypto_test::open_store(dir.path());
  operation(h, [](StateGuard& g) {
    g.app().conversations = {"Chat-1", "chat-2"};
    ASSERT_TRUE(state_save(g));
  });
  EXPECT_TRUE(conversation_known(h, "Chat-1"));
  EXPECT_TRUE(conversation_known(h, "chat-2"));
  EXPECT_FALSE(conversation_known(h, "chat-1"));
  EXPECT_FALSE(conversation_known(h, "Chat-1 "));
  EXPECT_FALSE(conversation_known(h, ""));
}

TEST(CryptoLibState, FaultMidwayRestoresTheLastSave) {
  TempDir dir;
  auto h = crypto_test::open_store(dir.path());
  operation(h, [](StateGuard& g) {
    g.app().conversations.push_back("c1");
    g.storage().put(bytes_of("group/c1"), bytes_of("epoch 1"));
    g.storage().put(bytes_of("keep"), bytes_of("kept"));
    ASSERT_TRUE(state_save(g));
    // c1 is opened in an operation that ends well, yet it must be gone after the later fault: the
    // whole map is emptied, since a group object kept in memory could disagree with the items put
    // back.
    g.open_groups()["c1"] = std::make_unique<TestGroup>();
  });
  AppState saved_app = state_lock(h).app();

  // Makes one change of each kind, an item overwritten, added and erased, AppState fields and an
  // open group, and throws before any save.
  EXPECT_THROW(operation(h,
                         [](StateGuard& g) {
                           g.app().conversations.push_back("c2");
                           g.app().pins["bob"] = Pin{Bytes(32, 1), PinState::Verified, {}};
                           g.storage().put(bytes_of("group/c1"), bytes_of("epoch 2"));
                           g.storage().put(bytes_of("new"), bytes_of("x"));
                           g.storage().erase(bytes_of("keep"));
                           g.open_groups()["c2"] = std::make_unique<TestGroup>();
                           throw std::runtime_error("fault in the engine");
                         }),
               std::runtime_error);

  auto g = state_lock(h);
  EXPECT_EQ(g.app(), saved_app);
  EXPECT_EQ(g.storage().size(), 2u);
  EXPECT_EQ(g.storage().get(bytes_of("group/c1")), (SecretBytes{'e', 'p', 'o', 'c', 'h', ' ', '1'}));
  EXPECT_TRUE(g.storage().contains(bytes_of("keep")));
  EXPECT_FALSE(g.storage().contains(bytes_of("new")));
  EXPECT_TRUE(g.open_groups().empty());
  // The restored state is also what a save now finds: nothing to write.
  std::size_t statements = 0;
  // Counts statements from here on. Zero shows that the restored state is also taken as already
  // saved; otherwise this save would write the same data again.
  store_trace_set(g, [&](std::string_view) { ++statements; });
  EXPECT_TRUE(state_save(g));
  EXPECT_EQ(statements, 0u);
}

TEST(CryptoLibState, PlainErrorKeepsItsChangesForTheNextSave) {
  TempDir dir;
  {
    auto h = crypto_test::open_store(dir.path());
    // Fails by returning an error, with no exception, so the guard does not roll back. The next
    // operation sees the item, and its save writes these changes along with its own.
    auto failing_operation = [&]() -> CryptoStatus {
      auto g = state_lock(h);
      g.storage().put(bytes_of("bundle/1"), bytes_of("key package"));
      g.app().strict = true;
      return crypto_fail(CryptoError::mls("engine refused"));  // returns without saving
    };
    EXPECT_FALSE(failing_operation());
    operation(h, [](StateGuard& g) {
      EXPECT_TRUE(g.storage().contains(bytes_of("bundle/1")));  // not rolled back in memory
      g.app().conversations.push_back("c9");
      ASSERT_TRUE(state_save(g));
    });
  }
  // The first handle ended with the scope above, so these values come from disk, among them the
  // two that the failed operation set.
  auto h = crypto_test::open_store(dir.path());
  auto g = state_lock(h);
  EXPECT_TRUE(g.storage().contains(bytes_of("bundle/1")));
  EXPECT_TRUE(g.app().strict);
  EXPECT_EQ(g.app().conversations, std::vector<std::string>{"c9"});
}

TEST(CryptoLibState, SecondCallerWaitsForTheFirst) {
  TempDir dir;
  auto h = crypto_test::open_store(dir.path());
  std::atomic<bool> first_holds{false};
  std::atomic<bool> second_asking{false};
  std::string seen;
  std::thread first([&] {
    auto g = state_lock(h);
    g.app().device_id = "half done";
    first_holds = true;
    while (!second_asking) std::this_thread::yield();
    // second has announced itself but may not have reached the lock yet; the pause gives it time
    // to. If state_lock did not wait, it would read "half done".
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    g.app().device_id = "done";
  });
  while (!first_holds) std::this_thread::yield();
  std::thread second([&] {
    // Has to come before state_lock. Raised after it, first would wait for a flag that second
    // cannot set until first lets go, and neither would move.
    second_asking = true;
    auto g = state_lock(h);
    seen = g.app().device_id;
  });
  first.join();
  second.join();
  EXPECT_EQ(seen, "done");
}

// Saves held over plain items: what a failed operation left unsaved is written as the hold
// begins, held saves run no SQL, release writes the rest in one transaction, and a dropped
// scope goes back to the state as the hold began.
TEST(CryptoLibState, HeldSavesWriteOnceAtReleaseAndNothingWhenDropped) {
  TempDir dir;
  auto h = crypto_test::open_store(dir.path());
  std::vector<std::string> sql;
  operation(h, [&](StateGuard& g) { store_trace_set(g, [&](std::string_view s) { sql.emplace_back(s); }); });
  // Counts transactions by their opening statement, so other SQL does not disturb the numbers.
  auto begun = [&] { return std::count_if(sql.begin(), sql.end(), [](const std::string& s) { return s.starts_with("BEGIN"); }); };

  // A plain error leaves "left" unsaved; the hold writes it before it begins.
  operation(h, [](StateGuard& g) { g.storage().put(bytes_of("left"), bytes_of("by a failed operation")); });
  auto first = saves_hold(h);
  ASSERT_TRUE(first);
  EXPECT_EQ(begun(), 1);
  {
    // Dropped without release: "held/1" and the AppState change are thrown away.
    SavesHeld dropped = std::move(*first);
    EXPECT_TRUE(dropped.holding());
    operation(h, [](StateGuard& g) {
      EXPECT_TRUE(g.saves_held());
      g.storage().put(bytes_of("held/1"), bytes_of("one"));
      g.app().conversations.push_back("held-chat");
      // Succeeds although no transaction is begun, as the unchanged count after it shows: during a
      // hold, success does not mean written.
      EXPECT_TRUE(state_save(g));
    });
    EXPECT_EQ(begun(), 1);
  }
  operation(h, [](StateGuard& g) {
    EXPECT_FALSE(g.saves_held());
    // This item was written before the hold began, so dropping the hold does not undo it.
    EXPECT_TRUE(g.storage().contains(bytes_of("left")));
    EXPECT_FALSE(g.storage().contains(bytes_of("held/1")));
    EXPECT_TRUE(g.app().conversations.empty());
  });

  // Released: several held saves become one transaction.
  auto second = saves_hold(h);
  ASSERT_TRUE(second);
  EXPECT_EQ(begun(), 1);  // nothing was left unsaved this time
  // Ends with held/0 to held/2 present and "left" erased. From the second round on "left" is
  // already gone, and erasing it again must not upset the save.
  for (int i = 0; i < 3; ++i) {
    operation(h, [i](StateGuard& g) {
      g.storage().put(bytes_of("held/" + std::to_string(i)), bytes_of("value"));
      g.storage().erase(bytes_of("left"));
      EXPECT_TRUE(state_save(g));
    });
  }
  EXPECT_EQ(begun(), 1);
  ASSERT_TRUE(second->release());
  EXPECT_EQ(begun(), 2);
  EXPECT_TRUE(second->release());  // a second release does nothing
  EXPECT_EQ(begun(), 2);
  // The trace refers to sql, which is destroyed before h, so it is taken off first.
  operation(h, [](StateGuard& g) { store_trace_set(g, nullptr); });

  // A second handle reads the directory afresh, so the checks below see what release() wrote and
  // not the memory of h.
  auto reopened = crypto_test::open_store(dir.path());
  auto g = state_lock(reopened);
  EXPECT_FALSE(g.storage().contains(bytes_of("left")));
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(g.storage().contains(bytes_of("held/" + std::to_string(i))));
}

}  // namespace
