// The profile cipher against fields sealed by another AES-256-GCM implementation (libsodium's
// crypto_aead_aes256gcm, key 0x40..0x5f, nonce 0xa0..0xab), and its own seal and open.
#include "people/profile_cipher.hpp"

#include <gtest/gtest.h>

#include "messages/base64.hpp"

namespace melvok_desktop::people {
namespace {

using melvok_crypto::primitives::as_bytes;
using melvok_crypto::primitives::concat;
using melvok_crypto::primitives::from_hex;

constexpr const char* kUser = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
// Differs from kUser in the last digit only, so an owner check that compared just part of the id
// would be noticed.
constexpr const char* kOther = "3f2504e0-4f89-41d3-9a0c-0305e82c3302";

Bytes key() {
  Bytes k(32);
  for (int i = 0; i < 32; ++i) k[i] = static_cast<std::uint8_t>(0x40 + i);
  return k;
}
// The sealed constants below open only with this nonce; changing it means sealing them again.
Bytes nonce() { return *from_hex("a0a1a2a3a4a5a6a7a8a9aaab"); }

// "Out walking the dog" under "melvok profile v1|<kUser>|about", then the empty text.
const char* kAboutSealed = "98fa721f958af046100126defdd455d68b7892e8045cfc6b39d1ef4244884b7cf02a74";
// An empty text has no ciphertext, so these 16 bytes are the authentication tag alone.
const char* kEmptySealed = "f2fbf5e09edea72b7d61298ac22402ac";

// Puts a stored field together: four version bytes with the highest first, the 12-byte nonce, then
// ciphertext and tag. Version 0x01020307 is written as 01 02 03 07.
Bytes field(std::uint32_t version, const char* body_hex) {
  Bytes v = {static_cast<std::uint8_t>(version >> 24), static_cast<std::uint8_t>(version >> 16),
             static_cast<std::uint8_t>(version >> 8), static_cast<std::uint8_t>(version)};
  return concat({v, nonce(), *from_hex(body_hex)});
}

TEST(ProfileCipher, OpensAFieldSealedElsewhereAndReturnsItsVersionAsRead) {
  // Four different version bytes make a swapped byte order show up in key_version, which a small
  // number in one byte could hide from a reader that looks at that byte alone.
  auto opened = profile_open(key(), kUser, "about", field(0x01020307, kAboutSealed));
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->key_version, 0x01020307u);
  EXPECT_EQ(std::string(opened->plaintext.begin(), opened->plaintext.end()), "Out walking the dog");

  auto empty = profile_open(key(), kUser, "about", field(7, kEmptySealed));
  ASSERT_TRUE(empty);
  // 4 + 12 + 0 + 16 = 32 bytes is the smallest field that can open; the 31-byte case in the next
  // test falls just below it.
  EXPECT_EQ(field(7, kEmptySealed).size(), 32u);
  EXPECT_TRUE(empty->plaintext.empty());
}

TEST(ProfileCipher, RefusesOtherOwnersLabelsKeysAndChangedBytes) {
  const Bytes sealed = field(1, kAboutSealed);
  EXPECT_FALSE(profile_open(key(), kOther, "about", sealed));
  EXPECT_FALSE(profile_open(key(), kUser, "away", sealed));
  Bytes wrong_key = key();
  wrong_key[31] ^= 1;
  EXPECT_FALSE(profile_open(wrong_key, kUser, "about", sealed));
  EXPECT_FALSE(profile_open(ByteView(key()).first(31), kUser, "about", sealed));
  // The version takes no part in the decryption; every other byte does.
  for (std::size_t i = 4; i < sealed.size(); ++i) {
    // A new copy each round keeps exactly one byte different from the valid field, so every
    // refusal is due to that byte.
    Bytes changed = sealed;
    changed[i] ^= 0x80;
    EXPECT_FALSE(profile_open(key(), kUser, "about", changed)) << "byte " << i;
  }
  const Bytes short_field = field(1, kEmptySealed);
  EXPECT_FALSE(profile_open(key(), kUser, "about", ByteView(short_field).first(31)));
}

TEST(ProfileCipher, SealsWithAFreshNonceEachTime) {
  const std::string text = "Out walking the dog";
  auto a = profile_seal(key(), 9, kUser, "about", as_bytes(text));
  auto b = profile_seal(key(), 9, kUser, "about", as_bytes(text));
  ASSERT_TRUE(a && b);
  // The overhead is fixed at 32 bytes, so this 19-byte text gives a 51-byte field.
  EXPECT_EQ(a->size(), 32 + text.size());
  // Key, version, owner, label and text are the same in both, which leaves the nonce as the only
  // source of difference. Repeating a nonce under one AES-GCM key would break its secrecy and
  // authentication.
  EXPECT_NE(*a, *b);
  for (const Bytes* sealed : {&*a, &*b}) {
    auto opened = profile_open(key(), kUser, "about", *sealed);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->key_version, 9u);
    EXPECT_EQ(std::string(opened->plaintext.begin(), opened->plaintext.end()), text);
  }
  // A key of the wrong length is reported as an error value, and no field is produced.
  EXPECT_EQ(profile_seal(ByteView(key()).first(16), 1, kUser, "about", {}).error(), "could not seal");
}

TEST(ProfileCipher, ProfileKeyOfTakesOnlyA32ByteStandardBase64Key) {
  const std::string good = messages::base64_text(key());
  // 31 bytes also encode to 44 characters, just as 32 do, with two padding signs in place of one.
  // The text length therefore cannot tell the keys apart; the decoded length must be checked.
  const std::string short_key = messages::base64_text(ByteView(key()).first(31));
  // Dropping the single "=" leaves 43 characters that still carry all 32 bytes, so this entry
  // tests strict padding alone.
  const std::string unpadded = good.substr(0, good.size() - 1);
  chat::History history = {{"users",
                            {{{"id", kUser}, {"profileKey", good}},
                             {{"id", "a"}, {"profileKey", short_key}},
                             {{"id", "b"}, {"profileKey", unpadded}},
                             {{"id", "c"}, {"profileKey", 5}}}}};
  auto found = profile_key_of(history, kUser);
  ASSERT_TRUE(found);
  const Bytes expected = key();
  EXPECT_TRUE(std::equal(found->begin(), found->end(), expected.begin(), expected.end()));
  for (const char* id : {"a", "b", "c", "nobody"}) EXPECT_FALSE(profile_key_of(history, id)) << id;
  // A history without a users list gives no key and does not throw.
  EXPECT_FALSE(profile_key_of(chat::History::object(), kUser));
}

}  // namespace
}  // namespace melvok_desktop::people
