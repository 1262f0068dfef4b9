// The readers that take the history lock themselves: what they read, and that they wait for
// a holder instead of reading under it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "base/secrets.hpp"
#include "chat/chat_list.hpp"
#include "messages/history_file.hpp"
#include "messages/locked_readers.hpp"
#include "messages/messenger.hpp"
#include "service/fake_key_store.hpp"
#include "support/temp_dir.hpp"

namespace md = melvok_desktop;
using nlohmann::json;

namespace {

const std::string kGroup = "0f8e2a34-1b2c-4d5e-8f90-a1b2c3d4e5f6";
const std::string kDirect = "1f8e2a34-1b2c-4d5e-8f90-a1b2c3d4e5f6";

TEST(LockedReaders, ReadTheSavedHistoryAndWaitForTheHolder) {
  melvok_test::TempDir dir;
  melvok_test::FakeKeyStore store;
  store.put(md::kEntryStorageKey, std::string(64, 'b'));
  const md::DataLayout layout(dir.path());
  md::messages::Messenger m;
  const json h = {{"conversations", json::array({{{"id", kGroup}, {"kind", "group"}}, {{"id", kDirect}, {"kind", "direct"}}})}};
  ASSERT_TRUE(md::messages::history_save(layout, store.keys(), h));

  EXPECT_TRUE(md::messages::chat_is_group(m, layout, store.keys(), kGroup));
  EXPECT_FALSE(md::messages::chat_is_group(m, layout, store.keys(), kDirect));
  EXPECT_FALSE(md::messages::chat_is_group(m, layout, store.keys(), "unknown"));
  EXPECT_FALSE(md::chat::duress_active.load());
  EXPECT_FALSE(md::messages::duress_hides_chat(m, layout, store.keys(), kGroup)) << "no duress view: nothing hidden";

  // While another holds the lock, the reader waits for it.
  std::atomic<bool> answered{false};
  std::thread reader;
  {
    auto held = md::messages::messenger_lock(m);
    reader = std::thread([&] {
      (void)md::messages::chat_is_group(m, layout, store.keys(), kGroup);
      answered = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(answered.load());
  }
  reader.join();
  EXPECT_TRUE(answered.load());

  // A history that cannot be opened reads as no group.
  store.put(md::kEntryStorageKey, std::string(64, 'c'));
  m.history.forget();
  EXPECT_FALSE(md::messages::chat_is_group(m, layout, store.keys(), kGroup));
}

// The duress view's question is answered from the list kept when the view opened: while the
// sync round holds the history lock, and whatever the stored history says or whether it can
// be read at all.
TEST(LockedReaders, TheDuressViewHidesFromItsKeptListWithoutTheHistoryLock) {
  melvok_test::TempDir dir;
  melvok_test::FakeKeyStore store;
  store.put(md::kEntryStorageKey, std::string(64, 'b'));
  const md::DataLayout layout(dir.path());
  md::messages::Messenger m;
  // The stored list names the other chat: the kept list holds.
  const json h = {{"own", {{"duress_visible", json::array({kDirect})}}}};
  ASSERT_TRUE(md::messages::history_save(layout, store.keys(), h));
  md::chat::duress_enter({kGroup});
  struct Leave {
    ~Leave() { md::chat::duress_leave(); }
  } leave;

  auto held = md::messages::messenger_lock(m);
  auto asked = std::async(std::launch::async, [&] {
    return std::pair{md::messages::duress_hides_chat(m, layout, store.keys(), kGroup),
                     md::messages::duress_hides_chat(m, layout, store.keys(), kDirect)};
  });
  const bool answered = asked.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  held.unlock();
  ASSERT_TRUE(answered) << "the question waited for the history lock";
  EXPECT_EQ(asked.get(), (std::pair{false, true}));

  // A history that cannot be opened changes nothing.
  store.put(md::kEntryStorageKey, std::string(64, 'c'));
  m.history.forget();
  EXPECT_FALSE(md::messages::duress_hides_chat(m, layout, store.keys(), kGroup));
  EXPECT_TRUE(md::messages::duress_hides_chat(m, layout, store.keys(), kDirect));

  md::chat::duress_leave();
  EXPECT_FALSE(md::messages::duress_hides_chat(m, layout, store.keys(), kDirect));
}

}  // namespace
