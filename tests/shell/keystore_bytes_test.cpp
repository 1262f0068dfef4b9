// Raw-byte entries of the key store against the real gnome-keyring of the test desktop.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "service/key_store.hpp"
#include "shell/keystore.hpp"

namespace md = melvok_desktop;

namespace {

// 22 id characters and 32 key bytes with zero bytes and bytes that are no UTF-8.
std::string vault_entry() {
  std::string bytes = "AbCdEfGhIjKlMnOpQrStUv";
  for (int i = 0; i < 32; ++i) bytes.push_back(static_cast<char>((i * 37) & 0xff));
  bytes[22] = '\0';
  bytes[40] = '\0';
  bytes[53] = '\0';
  return bytes;
}

}  // namespace

TEST(KeyStoreBytes, ZeroBytesRoundTrip) {
  const std::string ctx = md::key_store_context() + ".bytes." + std::to_string(::getpid());
  const auto store = md::system_key_store();
  ASSERT_TRUE(store.get_bytes && store.set_bytes);
  const std::string stored = vault_entry();
  ASSERT_EQ(stored.size(), 54u);

  auto missing = store.get_bytes(ctx, md::kEntryVaultKey);
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_FALSE(missing->has_value());

  ASSERT_TRUE(store.set_bytes(ctx, md::kEntryVaultKey, stored));
  auto back = store.get_bytes(ctx, md::kEntryVaultKey);
  ASSERT_TRUE(back) << back.error();
  ASSERT_TRUE(back->has_value());
  EXPECT_EQ(**back, stored);

  // Replacing with a value that ends in zero bytes keeps them too.
  const std::string second = stored.substr(0, 22) + std::string(32, '\0');
  ASSERT_TRUE(store.set_bytes(ctx, md::kEntryVaultKey, second));
  EXPECT_EQ(store.get_bytes(ctx, md::kEntryVaultKey)->value(), second);

  // A text entry reads back as its bytes.
  ASSERT_TRUE(md::secret_set(ctx, "session", "plain text"));
  EXPECT_EQ(store.get_bytes(ctx, "session")->value(), "plain text");

  ASSERT_TRUE(store.del(ctx, md::kEntryVaultKey));
  ASSERT_TRUE(store.del(ctx, "session"));
  EXPECT_FALSE(store.get_bytes(ctx, md::kEntryVaultKey)->has_value());
}
