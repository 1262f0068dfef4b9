#include <gtest/gtest.h>

#include "rtc/rtc.hpp"

using namespace melvok_desktop::rtc;

namespace {

std::string hex(const std::vector<std::uint8_t>& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (auto b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// A media key as the room pass carries it: 44 characters of Base64 text.
constexpr std::string_view media_key = "dGhpcyBpcyBhIG1lZGlhIGtleSBvZiA0NCBieXRlcz0=";

}  // namespace

// Worked out with another PBKDF2 implementation (Python's hashlib.pbkdf2_hmac, SHA-256, the
// default salt, 100,000 rounds, 16 bytes): the other side of a call must derive the same key.
TEST(KeyProvider, FrameKeysMatchAnIndependentDerivation) {
  KeyProvider keys;
  keys.set_shared_key(0, media_key);
  ASSERT_TRUE(keys.frame_key(0));
  EXPECT_EQ(hex(*keys.frame_key(0)), "21489b3cc99a88da1910ad99764473ad");
  keys.set_shared_key(1, std::span<const std::uint8_t>{});
  EXPECT_EQ(hex(*keys.frame_key(1)), "d8a8ee824a747e50145f9876227aa712");
}

TEST(KeyProvider, TheKeyTextDecidesTheFrameKey) {
  KeyProvider a, b, c;
  a.set_shared_key(0, media_key);
  b.set_shared_key(0, media_key);
  std::string off(media_key);
  off.back() = 'A';  // the padding changed
  c.set_shared_key(0, off);
  EXPECT_EQ(a.frame_key(0), b.frame_key(0));
  EXPECT_NE(a.frame_key(0), c.frame_key(0));
  EXPECT_EQ(a.frame_key(0)->size(), 16u);

  KeyProviderOptions other_salt;
  other_salt.ratchet_salt = "another salt text!!!";
  KeyProvider d(other_salt);
  d.set_shared_key(0, media_key);
  EXPECT_NE(a.frame_key(0), d.frame_key(0));
}

TEST(KeyProvider, IndexesOutsideTheRingAreIgnored) {
  KeyProviderOptions small;
  small.key_ring_size = 4;
  KeyProvider keys(small);
  EXPECT_FALSE(keys.frame_key(0));
  EXPECT_EQ(keys.generation(), 0u);
  for (int bad : {-1, 4, 16}) {
    keys.set_shared_key(bad, "k");
    EXPECT_FALSE(keys.frame_key(bad)) << bad;
  }
  EXPECT_EQ(keys.generation(), 0u);
  EXPECT_EQ(keys.current_index(), 0);
  keys.set_shared_key(3, "k");
  EXPECT_TRUE(keys.frame_key(3));
  EXPECT_FALSE(keys.frame_key(2));
  EXPECT_EQ(keys.current_index(), 3);

  KeyProvider full;  // 16 slots
  full.set_shared_key(15, "k");
  EXPECT_TRUE(full.frame_key(15));
  full.set_shared_key(16, "k");
  EXPECT_FALSE(full.frame_key(16));
  EXPECT_EQ(full.current_index(), 15);
}

TEST(KeyProvider, EverySetRaisesTheGenerationAndMovesTheCurrentIndex) {
  KeyProvider keys;
  keys.set_shared_key(0, "first");
  const auto first = keys.frame_key(0);
  EXPECT_EQ(keys.generation(), 1u);
  keys.set_shared_key(2, "second");
  EXPECT_EQ(keys.generation(), 2u);
  EXPECT_EQ(keys.current_index(), 2);
  EXPECT_EQ(keys.frame_key(0), first);  // other slots keep their keys
  // Re-keying a slot in use, even with the same text, is a new generation.
  keys.set_shared_key(0, "first");
  EXPECT_EQ(keys.generation(), 3u);
  EXPECT_EQ(keys.current_index(), 0);
  EXPECT_EQ(keys.frame_key(0), first);
  keys.set_shared_key(0, "third");
  EXPECT_NE(keys.frame_key(0), first);
}
