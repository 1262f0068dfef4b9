// The key store against the real gnome-keyring of the test desktop.
#include <gtest/gtest.h>

#include <cstdlib>

#include <filesystem>
#include <fstream>

#include "shell/keystore.hpp"
#include "app/setup.hpp"

namespace md = melvok_desktop;

// Stores, reads and deletes secrets in the desktop's own Secret Service, then checks what callers
// are told when none can be reached and when stored keys no longer have their local files. Results
// have two layers: a failed call carries an error, while an entry that does not exist is a success
// holding an empty optional. The tests that store use a context of their own ending in the process
// id, and delete their entries, because the keyring outlives the process.
TEST(KeyStore, EntriesRoundTrip) {
  const std::string ctx = md::key_store_context() + ".test." + std::to_string(::getpid());
  auto missing = md::secret_get(ctx, "session");
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_FALSE(missing->has_value());
  EXPECT_TRUE(md::secret_delete(ctx, "session"));  // deleting what was never written
  ASSERT_TRUE(md::secret_set(ctx, "session", "{\"a\":1}"));
  ASSERT_TRUE(md::secret_set(ctx, "session", "second"));  // replaces
  ASSERT_TRUE(md::secret_set(ctx, "storage-key", std::string(44, 'k')));
  EXPECT_EQ(md::secret_get(ctx, "session")->value(), "second");
  EXPECT_EQ(md::secret_get(ctx, "storage-key")->value(), std::string(44, 'k'));
  // Another context does not see these entries.
  EXPECT_FALSE(md::secret_get(ctx + ".other", "session")->has_value());
  ASSERT_TRUE(md::secret_delete(ctx, "session"));
  EXPECT_FALSE(md::secret_get(ctx, "session")->has_value());
  // Deleting one entry leaves its neighbour in the same context alone.
  EXPECT_TRUE(md::secret_get(ctx, "storage-key")->has_value());
  ASSERT_TRUE(md::secret_delete(ctx, "storage-key"));
}

// nullopt means there is nothing to report; a problem would come back as a code, as the last check
// of the next test shows.
TEST(KeyStore, ReadyWithAnUnlockedDefault) { EXPECT_EQ(md::keystore_ready(), std::nullopt); }

// EXPECT_EXIT runs each block in a child, so the changed bus address never reaches the tests that
// follow. The child's exit code carries the verdict: 0 when the result was the expected one, 1
// otherwise.
TEST(KeyStore, MissingServiceGivesTheTexts) {
  // Each check runs in a child with a session bus address that leads nowhere.
  EXPECT_EXIT(
      {
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/melvok-bus", 1);
        auto got = md::secret_get(md::key_store_context(), "session");
        std::exit(!got && got.error().starts_with("the system's key store: ") ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      {
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/melvok-bus", 1);
        auto set = md::secret_set(md::key_store_context(), "session", "x");
        std::exit(!set && set.error().starts_with("the system's key store: ") ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // The caller gets only the short code; the detail goes to standard error, which the last
  // argument is matched against.
  EXPECT_EXIT(
      {
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/melvok-bus", 1);
        std::exit(md::keystore_ready() == std::optional<std::string>("keystore_missing") ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "key store: no Secret Service: ");
}

// Walks from nothing stored to everything present, adding one thing at a time, so each check
// differs from the one before by a single entry or file.
TEST(KeyStore, LostLocalDataIsSeenOnlyWithBothEntries) {
  const std::string ctx = md::key_store_context() + ".lost." + std::to_string(::getpid());
  const auto dir = std::filesystem::temp_directory_path() / ("melvok-lost-" + std::to_string(::getpid()));
  // Made beforehand because ofstream creates no folders, and the database file below goes into
  // `core`.
  std::filesystem::create_directories(dir / "core");
  EXPECT_FALSE(md::local_data_lost(md::DataLayout(dir), md::system_key_store(ctx)));  // nothing stored: a computer never linked
  ASSERT_TRUE(md::secret_set(ctx, "storage-key", "k"));
  EXPECT_FALSE(md::local_data_lost(md::DataLayout(dir), md::system_key_store(ctx)));  // no session
  ASSERT_TRUE(md::secret_set(ctx, "session", "s"));
  EXPECT_TRUE(md::local_data_lost(md::DataLayout(dir), md::system_key_store(ctx)));   // both files missing
  std::ofstream(dir / "history.sealed") << "x";
  EXPECT_TRUE(md::local_data_lost(md::DataLayout(dir), md::system_key_store(ctx)));   // the crypto store still missing
  std::ofstream(dir / "core" / "melvok-crypto.db") << "x";
  // With both files there the answer turns to false, although each holds just one "x".
  EXPECT_FALSE(md::local_data_lost(md::DataLayout(dir), md::system_key_store(ctx)));
  md::secret_delete(ctx, "storage-key");
  md::secret_delete(ctx, "session");
  std::filesystem::remove_all(dir);
}
