/*
 * Tests the cryptography for linking a new device: the short code, the link keys and the sealed
 * payload. Seeded random sources make keys and payloads repeatable, so they can be compared byte
 * for byte with golden values. A payload is bound to the context, the public key and the shared
 * secret, and its authentication is checked before its inner lengths are used. The tests change
 * each of these inputs in turn and tell apart refusals, malformed shapes and failures to open.
 */
#include <gtest/gtest.h>

#include "golden_values.hpp"
#include "melvok-crypto/lib/link.hpp"
#include "melvok-crypto/primitives/hash.hpp"
#include "support.hpp"

namespace {

using namespace melvok_crypto;
using crypto_test::bytes_of;
using crypto_test::filled;
using crypto_test::hex;

const Bytes kContext = bytes_of("link-context");
// filled counts upwards, so these are the 16 bytes 0x40 to 0x4F, exactly the shortest secret
// accepted.
const Bytes kSecret = filled(16, 0x40);
const Bytes kPlain = bytes_of("the identity export travels here");

// Throws instead of using ASSERT, which needs a function returning void. The same seed gives the
// same keys in each test, and the golden payloads depend on them.
LinkKeys seed7_keys() {
  primitives::DeterministicRandom random(7);
  auto keys = link_keys_make(random);
  if (!keys) throw std::runtime_error("link keys");
  return std::move(*keys);
}

TEST(CryptoLibLink, CodeMatchesTheIndependentComputation) {
  const Bytes secret = filled(16, 0);
  EXPECT_EQ(link_code(secret, bytes_of("alpha"), bytes_of("beta")), golden::kLinkCode_16_ab);
  // Both pairs join to "alphabeta". The codes must still differ, so the boundary between the two
  // parts has to enter the computation.
  EXPECT_EQ(link_code(secret, bytes_of("alph"), bytes_of("abeta")), golden::kLinkCode_16_moved);
  EXPECT_NE(std::string(golden::kLinkCode_16_ab), golden::kLinkCode_16_moved);
  EXPECT_EQ(link_code(filled(32, 100), {}, {}), golden::kLinkCode_32_empty);
  // This secret was picked for a code that begins with zero: the code must keep its leading zeros
  // and stay six characters long.
  auto low = link_code(hex(golden::kLowCodeSecret), bytes_of("pk"), {});
  ASSERT_TRUE(low);
  EXPECT_EQ(*low, golden::kLowCode);
  EXPECT_EQ(low->size(), 6u);
  EXPECT_EQ((*low)[0], '0');
}

TEST(CryptoLibLink, SecretOfAtLeast16Bytes) {
  auto short_secret = link_code(filled(15), {}, {});
  ASSERT_FALSE(short_secret);
  EXPECT_EQ(crypto_error_text(short_secret.error()), "malformed message: link secret");
  EXPECT_TRUE(link_code(filled(16), {}, {}));
  const Bytes parts[] = {bytes_of("a")};
  // The view points into parts, which therefore has to live until the call is over.
  const ByteView views[] = {parts[0]};
  // The minimum length holds for the derivation itself too, not just for the code built on it.
  EXPECT_FALSE(link_derive(filled(15), kLinkAuthLabel, views));
}

TEST(CryptoLibLink, KeysFromTheDeterministicSource) {
  const LinkKeys keys = seed7_keys();
  EXPECT_EQ(Bytes(keys.private_key.begin(), keys.private_key.end()), hex(golden::kLinkKeysSeed7Private));
  EXPECT_EQ(keys.public_key.size(), 1216u);
  // The public key is compared through its hash, which keeps the golden value short.
  EXPECT_EQ(primitives::sha256(keys.public_key), hex(golden::kLinkKeysSeed7PublicSha256));
  EXPECT_EQ(Bytes(keys.secret.begin(), keys.secret.end()), hex(golden::kLinkKeysSeed7Secret));

  // Without a random source as argument, two calls must give different keys and secrets.
  auto a = link_keys_make();
  auto b = link_keys_make();
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->public_key, b->public_key);
  EXPECT_NE(a->secret, b->secret);
  EXPECT_EQ(a->secret.size(), 16u);
}

TEST(CryptoLibLink, PayloadSealsToTheIndependentBytesAndOpens) {
  const LinkKeys keys = seed7_keys();
  primitives::DeterministicRandom random(11);
  auto sealed = link_payload_seal(keys.public_key, kContext, kSecret, kPlain, random);
  ASSERT_TRUE(sealed);
  EXPECT_EQ(*sealed, hex(golden::kLinkPayloadSeed11));
  // Here that is 4 + 1120 + 32 + 16 + 32 = 1204 bytes. The first 4 hold the encapsulation length
  // and the last 32 the authentication value.
  EXPECT_EQ(sealed->size(), 4 + 1120 + kPlain.size() + 16 + 32);

  // The second payload was not made with seed 11, so opening cannot depend on how the sender drew
  // its random bytes.
  for (const char* made_elsewhere : {golden::kLinkPayloadSeed11, golden::kLinkPayloadRandom}) {
    auto plain = link_payload_open(keys.private_key, kContext, keys.public_key, kSecret, hex(made_elsewhere));
    ASSERT_TRUE(plain) << crypto_error_text(plain.error());
    EXPECT_EQ(Bytes(plain->begin(), plain->end()), kPlain);
  }
  auto fresh = link_payload_seal(keys.public_key, kContext, kSecret, kPlain);
  ASSERT_TRUE(fresh);
  // The same plaintext sealed again without a seed gives other bytes, yet opens to the same
  // content.
  EXPECT_NE(*fresh, *sealed);
  auto plain = link_payload_open(keys.private_key, kContext, keys.public_key, kSecret, *fresh);
  ASSERT_TRUE(plain);
  EXPECT_EQ(Bytes(plain->begin(), plain->end()), kPlain);
}

TEST(CryptoLibLink, EveryTamperedByteIsRefused) {
  const LinkKeys keys = seed7_keys();
  const Bytes sealed = hex(golden::kLinkPayloadSeed11);
  const std::string refusal = "refused: the link payload was not made by the device that scanned the code";
  // Covers the length prefix and the authentication value as well. A flipped length byte must give
  // the same refusal as any other, which holds only if authentication comes before parsing.
  for (std::size_t i = 0; i < sealed.size(); ++i) {
    Bytes tampered = sealed;
    tampered[i] ^= 0x80;
    auto plain = link_payload_open(keys.private_key, kContext, keys.public_key, kSecret, tampered);
    ASSERT_FALSE(plain) << "byte " << i;
    ASSERT_EQ(crypto_error_text(plain.error()), refusal) << "byte " << i;
  }
  Bytes other_context = kContext;
  other_context.back() ^= 1;
  Bytes other_key = keys.public_key;
  // Only the public key argument changes while the private key stays right, so the refusal shows
  // that the public key is authenticated too.
  other_key[600] ^= 1;
  Bytes other_secret = kSecret;
  other_secret[0] ^= 1;
  EXPECT_EQ(link_payload_open(keys.private_key, other_context, keys.public_key, kSecret, sealed).error().kind,
            CryptoErrorKind::Refused);
  EXPECT_EQ(link_payload_open(keys.private_key, kContext, other_key, kSecret, sealed).error().kind,
            CryptoErrorKind::Refused);
  EXPECT_EQ(link_payload_open(keys.private_key, kContext, keys.public_key, other_secret, sealed).error().kind,
            CryptoErrorKind::Refused);
}

TEST(CryptoLibLink, ShapeChecks) {
  const LinkKeys keys = seed7_keys();
  auto open = [&](const Bytes& sealed, ByteView private_key) {
    return link_payload_open(private_key, kContext, keys.public_key, kSecret, sealed);
  };
  // 35 bytes are too short; 36 reach the authentication check.
  EXPECT_EQ(crypto_error_text(open(Bytes(35, 0), keys.private_key).error()), "malformed message: link payload");
  // 4 bytes of length plus 32 of authentication make 36, the smallest shape that passes. Its zeros
  // are not a valid authentication value.
  EXPECT_EQ(open(Bytes(36, 0), keys.private_key).error().kind, CryptoErrorKind::Refused);

  // An authentic body whose encapsulation length runs past it.
  Bytes body = {0, 0, 0x13, 0x88, 1, 2, 3};
  // The body announces 0x1388 = 5000 bytes but only 3 follow. The order of context, public key and
  // body must match what opening uses, otherwise the payload is refused before the length is
  // looked at.
  const ByteView parts[] = {kContext, keys.public_key, body};
  auto auth = link_derive(kSecret, kLinkAuthLabel, parts);
  ASSERT_TRUE(auth);
  Bytes crafted = body;
  crafted.insert(crafted.end(), auth->begin(), auth->end());
  EXPECT_EQ(crypto_error_text(open(crafted, keys.private_key).error()), "malformed message: link payload");

  // Authentic, but for another private key.
  const Bytes sealed = hex(golden::kLinkPayloadSeed11);
  // Authentication rests on the secret, context and public key, which are all correct here. The
  // wrong private key thus shows only when the content is opened, with a different error.
  const Bytes wrong_private(32, 0x55);
  EXPECT_EQ(crypto_error_text(open(sealed, wrong_private).error()),
            "malformed message: link payload cannot be opened");
}

TEST(CryptoLibLink, Hash) {
  // The published SHA-256 values for "abc" and for empty input show that both functions are plain
  // SHA-256 without a label or prefix.
  EXPECT_EQ(link_hash(bytes_of("abc")), hex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
  EXPECT_EQ(sha256_digest(Bytes{}), hex("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
}

}  // namespace
