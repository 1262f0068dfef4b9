/*
 * Exercises the sealed copy of a store's state, kept beside the store as melvok-crypto.state: its
 * bytes, the checks when a store takes it in, and the way it is put on disk. seal and open are
 * tested on bytes alone. The other tests use real stores in temporary directories, where
 * state_file_write makes the file and a later open of the store finds it, checks it and removes it
 * once taken. A refused file makes that open fail and stays in place.
 */
#include <gtest/gtest.h>

#include "base/atomic_write.hpp"
#include "melvok-crypto/lib/golden_values.hpp"
#include "melvok-crypto/lib/store/state_file.hpp"
#include "melvok-crypto/lib/store/store.hpp"
#include "melvok-crypto/lib/support.hpp"

namespace {

using namespace melvok_crypto;
using crypto_test::filled;
using crypto_test::hex;
using melvok_test::TempDir;

std::filesystem::path state_path(const std::filesystem::path& dir) { return dir / "melvok-crypto.state"; }

TEST(CryptoLibStateFile, SealMatchesTheIndependentComputation) {
  // The fixed seed makes the random bytes that seal draws repeatable, so its output can be
  // compared byte for byte. OpenFailures uses the same stored value and therefore depends on this
  // key and this text.
  primitives::DeterministicRandom random(13);
  auto content = state_file::seal(crypto_test::storage_key(), primitives::as_bytes(R"({"user_id":"u"})"), random);
  ASSERT_TRUE(content);
  EXPECT_EQ(*content, hex(golden::kStateFileSeed13));
}

TEST(CryptoLibStateFile, OpenFailures) {
  const Bytes& key = crypto_test::storage_key();
  struct Case {
    Bytes content;
    std::string text;
  };
  Bytes tampered = hex(golden::kStateFileSeed13);
  // Flips the lowest bit of the last byte; one changed bit is enough for the content not to open.
  tampered.back() ^= 1;
  // Twelve bytes is the dividing line: 11 are reported as truncated, 12 are tried with the key and
  // fail there. The last case opens properly, but its text {"user_id":"u"} has no device_id, so
  // the record reader's message comes through behind the "storage:" prefix.
  const Case cases[] = {
      {Bytes(11, 0), "storage: state file truncated"},
      {Bytes(12, 0), "storage: state cannot be opened with this key"},
      {tampered, "storage: state cannot be opened with this key"},
      {hex(golden::kStateFileSeed13), "storage: missing field `device_id` at line 1 column 15"},
  };
  for (const auto& c : cases) {
    auto app = state_file::open(key, c.content);
    ASSERT_FALSE(app);
    EXPECT_EQ(crypto_error_text(app.error()), c.text);
  }
  // Intact content under a different key gives the same message as tampered content.
  auto other_key = state_file::open(Bytes(32, 0xAB), hex(golden::kStateFileSeed13));
  ASSERT_FALSE(other_key);
  EXPECT_EQ(crypto_error_text(other_key.error()), "storage: state cannot be opened with this key");
}

TEST(CryptoLibStateFile, FreshStoreTakesTheFileAndRemovesIt) {
  TempDir dir;
  AppState exported;
  {
    auto h = crypto_test::open_store(dir.path() / "a", crypto_test::account("acct", "dev"));
    auto g = state_lock(h);
    g.app().pins["bob"] = Pin{filled(32, 4), PinState::Verified, {}};
    g.app().conversations = {"c1"};
    ASSERT_TRUE(state_save(g));
    // Copied while the guard is held, for comparison after this store has been closed.
    exported = g.app();
  }
  {
    // Reopened before writing, so the file is made from what was saved and not from what the first
    // handle still had in memory.
    auto h = crypto_test::open_store(dir.path() / "a");
    ASSERT_TRUE(state_file_write(h));
  }
  EXPECT_EQ(crypto_test::file_mode(state_path(dir.path() / "a")), 0600u);
  std::filesystem::create_directories(dir.path() / "b");
  // b receives the state file and nothing else, so the open below creates a fresh store that finds
  // a file waiting.
  std::filesystem::copy_file(state_path(dir.path() / "a"), state_path(dir.path() / "b"));

  auto h = crypto_test::open_store(dir.path() / "b", crypto_test::account("acct", "dev"));
  AppState taken = state_lock(h).app();
  EXPECT_EQ(taken.uik, exported.uik);
  EXPECT_EQ(taken.leaf, exported.leaf);
  EXPECT_EQ(taken.pins, exported.pins);
  EXPECT_TRUE(taken.conversations.empty());  // the new store holds no group
  EXPECT_FALSE(std::filesystem::exists(state_path(dir.path() / "b")));
  // Closes the store so that the next open has to read from disk. The file is gone by then and no
  // account is passed, so equality shows that the imported state was saved in the store itself.
  h.reset();
  EXPECT_EQ(state_lock(crypto_test::open_store(dir.path() / "b")).app(), taken);
}

TEST(CryptoLibStateFile, ChecksAgainstTheStore) {
  TempDir dir;
  // Makes a state file for the given user and device in a source store of its own. strict and the
  // pin for bob are marks that the loop does not set in its target stores, so finding them later
  // shows that the file was taken. The guard is let go before state_file_write gets the handle.
  auto make_file = [&](const std::string& user, const std::string& device) -> Bytes {
    const auto src = dir.path() / ("src-" + user + "-" + device);
    auto h = crypto_test::open_store(src, crypto_test::account(user, device));
    {
      auto g = state_lock(h);
      g.app().strict = true;
      g.app().pins["bob"] = Pin{filled(32, 9), PinState::Unverified, {}};
      EXPECT_TRUE(state_save(g));
    }
    EXPECT_TRUE(state_file_write(h));
    return crypto_test::read_file(state_path(src));
  };
  struct Case {
    std::string user, device;
    bool store_has_conversation;
    std::string text;  // empty: taken
  };
  // The first three cases differ from the accepted last one in a single point each: the user, the
  // device, or a conversation already in the store.
  const Case cases[] = {
      {"other", "dev", false, "storage: identity of another account"},
      {"acct", "other", false, "storage: state belongs to another account or device"},
      {"acct", "dev", true, "storage: import only on a device without conversations"},
      {"acct", "dev", false, ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    const auto store = dir.path() / ("store" + std::to_string(n++));
    AppState before;
    {
      // The target store has saved rows before the file arrives, so the later open has an existing
      // identity to compare the file with.
      auto h = crypto_test::open_store(store, crypto_test::account("acct", "dev"));
      auto g = state_lock(h);
      if (c.store_has_conversation) g.app().conversations = {"c"};
      ASSERT_TRUE(state_save(g));
      before = g.app();
    }
    crypto_test::write_file(state_path(store), make_file(c.user, c.device));
    auto h = crypto_store_open(store, crypto_test::storage_key(), crypto_test::account("acct", "dev"));
    if (!c.text.empty()) {
      ASSERT_FALSE(h);
      EXPECT_EQ(crypto_error_text(h.error()), c.text);
      EXPECT_TRUE(std::filesystem::exists(state_path(store)));
      continue;
    }
    ASSERT_TRUE(h) << crypto_error_text(h.error());
    AppState after = state_lock(*h).app();
    EXPECT_TRUE(after.strict);
    EXPECT_EQ(after.pins.count("bob"), 1u);
    // uik comes from the file, so it no longer equals the one this store was created with.
    EXPECT_NE(after.uik, before.uik);
    EXPECT_EQ(after.leaf, before.leaf);  // the store's own leaf key stays
    EXPECT_FALSE(std::filesystem::exists(state_path(store)));
  }
  // A fresh store refuses a file of another device of the session's account.
  const auto fresh = dir.path() / "fresh";
  std::filesystem::create_directories(fresh);
  // There are no rows here to compare with, so the file's device "elsewhere" can be judged only by
  // the account passed to the open, whose device is "dev".
  crypto_test::write_file(state_path(fresh), make_file("acct", "elsewhere"));
  auto h = crypto_store_open(fresh, crypto_test::storage_key(), crypto_test::account("acct", "dev"));
  ASSERT_FALSE(h);
  EXPECT_EQ(crypto_error_text(h.error()), "storage: state belongs to another account or device");
}

TEST(CryptoLibStateFile, AbsentFileOpensFromTheRows) {
  TempDir dir;
  { crypto_test::open_store(dir.path()); }
  EXPECT_FALSE(std::filesystem::exists(state_path(dir.path())));
  auto h = crypto_store_open(dir.path(), crypto_test::storage_key());  // no account needed now
  EXPECT_TRUE(h);
}

// A link planted where the state file's temporary file would go, at the name an older
// writer always used and at the very name the next write picks, is never written through;
// neither is a link at the state file's own name: the rename replaces the link itself.
TEST(CryptoLibStateFile, WriteNeverFollowsAPlantedLink) {
  TempDir dir;
  const auto store = dir.path() / "core";
  const auto victim = dir.path() / "victim";
  const Bytes kept = crypto_test::bytes_of("not to be written through a link");
  crypto_test::write_file(victim, kept);
  // Opened before the links are planted, so that opening does not meet a link under the state
  // file's name.
  auto h = crypto_test::open_store(store);
  const auto file = state_path(store);
  // The order counts below: entries 0 and 1 must still be links after the write, while entry 2
  // must have become a real file.
  const std::filesystem::path links[] = {
      store / "melvok-crypto.state.part",
      melvok_desktop::atomic_write_temporary_path(file),
      file,
  };
  for (const auto& link : links) crypto_test::plant_link(victim, link);

  ASSERT_TRUE(state_file_write(h));

  EXPECT_EQ(crypto_test::read_file(victim), kept);
  EXPECT_TRUE(std::filesystem::is_symlink(links[0]));
  EXPECT_TRUE(std::filesystem::is_symlink(links[1]));
  // symlink_status looks at the entry itself. A check that followed links would reach victim,
  // which is a regular file too, and would pass without proving anything.
  ASSERT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(file)));
  EXPECT_EQ(crypto_test::file_mode(file), 0600u);
  auto read = state_file::read(store, crypto_test::storage_key());
  // The outer test says that reading worked, the inner one that a state was there to read, hence
  // the double dereference below.
  ASSERT_TRUE(read && *read);
  EXPECT_EQ(**read, state_lock(h).app());
  // Only the two planted links end in ".part": the write left nothing of its own.
  EXPECT_EQ(crypto_test::part_files(store).size(), 2u);
}

}  // namespace
