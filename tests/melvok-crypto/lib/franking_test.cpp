/*
 * Checks vault ids, franking keys and franking tags against fixed expected values and against
 * their own rules. The golden values pin the exact output, so a change in how a value is computed
 * or encoded shows up even if making and checking still agree with each other. The other checks
 * change an input and look for a different result or an exact error text. No state passes between
 * the tests.
 */
#include <gtest/gtest.h>

#include "golden_values.hpp"
#include "melvok-crypto/lib/franking.hpp"
#include "support.hpp"

namespace {

using namespace melvok_crypto;
using crypto_test::bytes_of;
using crypto_test::filled;

TEST(CryptoLibVault, IdMatchesTheIndependentComputation) {
  auto id = vault_id(filled(32, 0));
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, golden::kVaultId);
  EXPECT_EQ(vault_key_id(filled(32, 0)), id);
  EXPECT_EQ(id->size(), 32u);
  EXPECT_EQ(id->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(vault_id(filled(32, 1)), id);
  // An empty key and the sizes on either side of 32: a length check that is off by one in either
  // direction fails here.
  for (std::size_t n : {0u, 31u, 33u}) {
    auto bad = vault_id(filled(n));
    ASSERT_FALSE(bad);
    EXPECT_EQ(crypto_error_text(bad.error()), "malformed message: vault key");
  }
}

TEST(CryptoLibFranking, KeyMaking) {
  primitives::DeterministicRandom random(5);
  EXPECT_EQ(franking_key_make(random), golden::kFrankingKeySeed5);
  auto a = franking_key_new();
  auto b = franking_key_make();
  ASSERT_TRUE(a && b);
  // 32 bytes are 256 bits, which take 43 Base64 characters of 6 bits when no padding is written.
  EXPECT_EQ(a->size(), 43u);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(a->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"), std::string::npos);
}

TEST(CryptoLibFranking, TagMatchesTheIndependentComputation) {
  const std::string key = golden::kFrankingKey;
  auto tag = franking_tag(key, bytes_of("msg"), bytes_of("hello"), {}, 1700000000123ULL, bytes_of(R"({"t":"hello"})"));
  ASSERT_TRUE(tag);
  EXPECT_EQ(*tag, golden::kFrankingTag);
  EXPECT_EQ(tag->size(), 43u);
  // One trailing padding sign is accepted and must not change the tag.
  EXPECT_EQ(franking_tag(key + "=", bytes_of("msg"), bytes_of("hello"), {}, 1700000000123ULL,
                         bytes_of(R"({"t":"hello"})")),
            tag);
  // A negative time goes in as its two's-complement bits.
  EXPECT_EQ(franking_tag(key, bytes_of("msg"), {}, {}, static_cast<std::uint64_t>(std::int64_t{-5}), bytes_of("{}")),
            golden::kFrankingTagNegative);
}

TEST(CryptoLibFranking, EachFieldIsBound) {
  const std::string key = golden::kFrankingKey;
  auto base = franking_tag(key, bytes_of("ab"), bytes_of("c"), bytes_of("d"), 7, bytes_of("body"));
  ASSERT_TRUE(base);
  // The first two fields join to "abc" in both calls, so plain concatenation would give equal
  // tags; the boundary between the fields has to count.
  EXPECT_NE(franking_tag(key, bytes_of("a"), bytes_of("bc"), bytes_of("d"), 7, bytes_of("body")), base);
  EXPECT_NE(franking_tag(key, bytes_of("ab"), bytes_of("c"), bytes_of("d"), 8, bytes_of("body")), base);
  EXPECT_NE(franking_tag(key, bytes_of("ab"), bytes_of("c"), bytes_of("d"), 7, bytes_of("bodY")), base);
}

TEST(CryptoLibFranking, KeyTextChecks) {
  struct Case {
    std::string key;
    std::string text;
  };
  const std::string good = golden::kFrankingKey;
  // Text that does not decode gives "franking key"; text that decodes to anything but 32 bytes
  // gives "franking key length", which includes the empty text and bare padding.
  const Case cases[] = {
      {"", "malformed message: franking key length"},
      {"====", "malformed message: franking key length"},
      {base64url_encode(filled(31)), "malformed message: franking key length"},
      {good + "AAAA", "malformed message: franking key length"},       // 35 bytes
      {good.substr(0, 42) + "+", "malformed message: franking key"},  // the standard alphabet
      {good.substr(0, 42) + "/", "malformed message: franking key"},
      {good.substr(0, 20) + "=" + good.substr(21), "malformed message: franking key"},
      {good.substr(0, 41), "malformed message: franking key"},  // a length no Base64 text has
  };
  for (const auto& c : cases) {
    auto tag = franking_tag(c.key, {}, {}, {}, 0, {});
    ASSERT_FALSE(tag) << c.key;
    EXPECT_EQ(crypto_error_text(tag.error()), c.text) << c.key;
  }
}

}  // namespace
