// The stored form of the lock codes: the derivation, the shape of a valid code, the 48 bytes
// and what counts as no code.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "base/secrets.hpp"
#include "lock/lock_codes.hpp"
#include "lock/lock_start.hpp"
#include "melvok-crypto/primitives/hash.hpp"
#include "service/fake_key_store.hpp"
#include "service/settings.hpp"
#include "support/temp_dir.hpp"

using namespace melvok_desktop;
using namespace melvok_desktop::lock;
namespace prim = melvok_crypto::primitives;

namespace {

// PBKDF2 with HMAC-SHA256 for one output block, written out over the crypto library's own
// HMAC: U1 = HMAC(code, salt || 00 00 00 01), Ui = HMAC(code, Ui-1), the output their XOR.
prim::Bytes pbkdf2_by_loop(const std::string& code, const std::array<std::uint8_t, kCodeSaltSize>& salt) {
  const prim::ByteView password = prim::as_bytes(code);
  prim::Bytes block(salt.begin(), salt.end());
  block.insert(block.end(), {0, 0, 0, 1});
  prim::Bytes u = prim::hmac_sha256(password, block);
  prim::Bytes out = u;
  for (int i = 1; i < kCodeIterations; ++i) {
    u = prim::hmac_sha256(password, u);
    for (std::size_t j = 0; j < out.size(); ++j) out[j] ^= u[j];
  }
  return out;
}

std::array<std::uint8_t, kCodeSaltSize> salt_with_edges() {
  std::array<std::uint8_t, kCodeSaltSize> salt{};
  for (std::size_t i = 0; i < salt.size(); ++i) salt[i] = static_cast<std::uint8_t>(i * 17);
  salt[3] = 0x00;
  salt[9] = 0xff;
  return salt;
}

std::string stored_form(const std::string& code, const std::array<std::uint8_t, kCodeSaltSize>& salt) {
  auto derived = lock_code_derive(code, salt);
  std::string out(salt.begin(), salt.end());
  out.append(derived.begin(), derived.end());
  return out;
}

}  // namespace

TEST(LockCodes, DerivationIsPbkdf2OfTheCodeWithTheSalt) {
  const auto salt = salt_with_edges();
  const auto derived = lock_code_derive("0429", salt);
  EXPECT_EQ(prim::Bytes(derived.begin(), derived.end()), pbkdf2_by_loop("0429", salt));
  auto other_salt = salt;
  other_salt[0] ^= 1;
  EXPECT_NE(lock_code_derive("0429", other_salt), derived);
}

TEST(LockCodes, StoredFormIsSaltThenDerivationAndChecksBack) {
  melvok_test::FakeKeyStore store;
  const auto keys = store.keys();
  ASSERT_TRUE(lock_code_store(keys, kEntryLockCode, "12345678"));
  const std::string stored = store.get(kEntryLockCode).value();
  ASSERT_EQ(stored.size(), 48u);
  std::array<std::uint8_t, kCodeSaltSize> salt{};
  std::copy(stored.begin(), stored.begin() + 16, salt.begin());
  EXPECT_EQ(stored.substr(16), stored_form("12345678", salt).substr(16));

  EXPECT_TRUE(lock_code_verify(keys, kEntryLockCode, "12345678"));
  EXPECT_FALSE(lock_code_verify(keys, kEntryLockCode, "12345679"));
  EXPECT_FALSE(lock_code_verify(keys, kEntryLockDuress, "12345678")) << "another entry holds nothing";

  // A second store of the same code draws a fresh salt.
  ASSERT_TRUE(lock_code_store(keys, kEntryLockDuress, "12345678"));
  EXPECT_NE(store.get(kEntryLockDuress)->substr(0, 16), stored.substr(0, 16));
}

TEST(LockCodes, OnlyFourToEightAsciiDigitsAreCodes) {
  const std::pair<std::string, bool> cases[] = {
      {"1234", true},      {"12345678", true},   {"0000", true},      {"123", false},
      {"123456789", false}, {"12a4", false},     {"", false},         {"12 34", false},
      {"-1234", false},    {"\xef\xbc\x91\xef\xbc\x92\xef\xbc\x93\xef\xbc\x94", false},  // full-width digits
      {std::string("12\0" "4", 4), false},
  };
  melvok_test::FakeKeyStore store;
  for (const auto& [code, valid] : cases) {
    EXPECT_EQ(lock_code_valid(code), valid) << code;
    auto stored = lock_code_store(store.keys(), kEntryLockCode, code);
    EXPECT_EQ(static_cast<bool>(stored), valid) << code;
    if (!valid) {
      EXPECT_EQ(stored.error(), kBadCode) << code;
    }
  }
}

TEST(LockCodes, EntriesOfAnotherLengthCountAsNoCode) {
  const auto salt = salt_with_edges();
  const std::string good = stored_form("2468", salt);
  struct Case {
    const char* what;
    std::string entry;
    bool stored;
  } cases[] = {
      {"48 bytes with zero bytes", good, true},
      {"47 bytes", good.substr(0, 47), false},
      {"49 bytes", good + std::string(1, '\0'), false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    melvok_test::FakeKeyStore store;
    store.put(kEntryLockCode, c.entry);
    const auto keys = store.keys();
    auto stored = lock_entry_stored(keys, kEntryLockCode);
    ASSERT_TRUE(stored) << c.what;
    EXPECT_EQ(*stored, c.stored) << c.what;
    EXPECT_EQ(lock_code_verify(keys, kEntryLockCode, "2468"), c.stored) << c.what;
    // Start-up follows the entry: the lock comes up on and locked only with a code.
    melvok_test::TempDir dir;
    service::Settings settings;
    settings.lock_on = true;
    ASSERT_TRUE(service::settings_save(dir.path(), settings));
    const auto first = lock_first(DataLayout(dir.path()), keys);
    EXPECT_EQ(first->fields.code_set, c.stored) << c.what;
    EXPECT_EQ(first->fields.locked, c.stored) << c.what;
  }
}

TEST(LockCodes, AKeyStoreThatCannotBeReadChecksNothing) {
  melvok_test::FakeKeyStore store;
  ASSERT_TRUE(lock_code_store(store.keys(), kEntryLockCode, "2468"));
  store.fail_get("the system's key store: locked");
  const auto keys = store.keys();
  EXPECT_FALSE(lock_code_verify(keys, kEntryLockCode, "2468"));
  auto stored = lock_entry_stored(keys, kEntryLockCode);
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error(), "the system's key store: locked");
  store.fail_set("the system's key store: refused");
  EXPECT_EQ(lock_code_store(keys, kEntryLockDuress, "1357").error(), "the system's key store: refused");
  // Start-up takes a key store that cannot be read as one without a code.
  melvok_test::TempDir dir;
  service::Settings settings;
  settings.lock_on = true;
  ASSERT_TRUE(service::settings_save(dir.path(), settings));
  const auto first = lock_first(DataLayout(dir.path()), keys);
  EXPECT_FALSE(first->fields.on);
  EXPECT_FALSE(first->fields.code_set);
}
