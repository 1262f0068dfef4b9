// A lock code's stored form through the test desktop's real key store: the 48 bytes come back
// whole, zero bytes and 0xFF included, and the code checks against them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <string>

#include "base/secrets.hpp"
#include "lock/lock_codes.hpp"
#include "service/key_store.hpp"
#include "shell/keystore.hpp"

using namespace melvok_desktop;
using namespace melvok_desktop::lock;

TEST(LockKeyring, StoredFormWithZeroAndFfBytesRoundTrips) {
  auto keys = system_key_store(key_store_context() + ".lock." + std::to_string(::getpid()));
  std::array<std::uint8_t, kCodeSaltSize> salt{};
  for (std::size_t i = 0; i < salt.size(); ++i) salt[i] = static_cast<std::uint8_t>(0xf0 + i);
  salt[0] = 0x00;  // a text read would stop here and give an empty value
  salt[5] = 0xff;
  salt[6] = 0x00;
  const auto derived = lock_code_derive("9081", salt);
  std::string stored(salt.begin(), salt.end());
  stored.append(derived.begin(), derived.end());
  stored[40] = static_cast<char>(0xff);  // not the derivation any more: the last bytes are wrong
  ASSERT_TRUE(keys.set_bytes(keys.context, kEntryLockDuress, stored));
  auto back = lock_entry_read(keys, kEntryLockDuress);
  ASSERT_TRUE(back) << back.error();
  ASSERT_TRUE(back->has_value());
  EXPECT_EQ(**back, stored);
  EXPECT_FALSE(lock_code_verify(keys, kEntryLockDuress, "9081"));

  stored[40] = static_cast<char>(derived[40 - kCodeSaltSize]);
  ASSERT_TRUE(keys.set_bytes(keys.context, kEntryLockCode, stored));
  EXPECT_TRUE(lock_entry_stored(keys, kEntryLockCode).value());
  EXPECT_TRUE(lock_code_verify(keys, kEntryLockCode, "9081"));
  EXPECT_FALSE(lock_code_verify(keys, kEntryLockCode, "9082"));

  // A code stored by the lock itself checks the same way.
  ASSERT_TRUE(lock_code_store(keys, kEntryLockDuress, "55555"));
  EXPECT_TRUE(lock_code_verify(keys, kEntryLockDuress, "55555"));

  ASSERT_TRUE(keys.del(keys.context, kEntryLockCode));
  ASSERT_TRUE(keys.del(keys.context, kEntryLockDuress));
  EXPECT_FALSE(lock_entry_read(keys, kEntryLockCode)->has_value());
}
