/*
 * Checks Ed25519 signatures, X25519 key agreement and the random sources. Published RFC vectors
 * fix the exact outputs, and the other tests cover input that must be refused. Ed25519
 * verification answers a wrong length with plain false, whereas signing and X25519 report an
 * Error. The deterministic generator is tested here because repeatable keys in the tests depend on
 * it.
 */
#include <gtest/gtest.h>

#include "melvok-crypto/primitives/ed25519.hpp"
#include "melvok-crypto/primitives/x25519.hpp"
#include "test_util.hpp"

namespace melvok_crypto::primitives {
namespace {

using test::hex;
using test::hexs;
using test::ok;

// RFC 8032 section 7.1, tests 1 and 2.
TEST(Ed25519, Rfc8032) {
  struct Case {
    const char* seed;
    const char* pk;
    const char* msg;
    const char* sig;
  };
  const Case cases[] = {
      {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24"
       "655141438e7a100b"},
      {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb"
       "00d291612bb0c00"},
  };
  for (const auto& c : cases) {
    // The private key is the 32-byte seed itself, which is why joining it with the public key
    // below gives the 64-byte form.
    const auto kp = ok(ed25519_keypair_from_seed(hex(c.seed)));
    EXPECT_EQ(hexs(kp.public_key), c.pk);
    const Bytes msg = hex(c.msg);
    const auto sig = ok(ed25519_sign(kp.private_key, msg));
    // Ed25519 derives its nonce from the key and message, so the signature has one correct value
    // and can be compared exactly, not just verified.
    EXPECT_EQ(hexs(sig), c.sig);
    EXPECT_TRUE(ed25519_verify(kp.public_key, msg, sig));
    // The 64-byte libsodium form signs the same.
    const Bytes sk64 = concat({kp.private_key, kp.public_key});
    EXPECT_EQ(hexs(ok(ed25519_sign(sk64, msg))), c.sig);
    EXPECT_EQ(hexs(ok(ed25519_public_key(sk64))), c.pk);
  }
}

TEST(Ed25519, TamperedInputsDoNotVerify) {
  DeterministicRandom rng(std::uint64_t{9});
  const auto kp = ok(ed25519_generate(rng));
  const Bytes msg = to_bytes(as_bytes("device certificate"));
  const auto sig = ok(ed25519_sign(kp.private_key, msg));
  // Covers all 64 bytes, hence both halves of the signature: the point R in the first 32 and the
  // scalar S in the last 32.
  for (std::size_t i = 0; i < sig.size(); ++i) {
    Bytes bad = sig;
    bad[i] ^= 0x01;
    EXPECT_FALSE(ed25519_verify(kp.public_key, msg, bad)) << i;
  }
  Bytes bad_msg = msg;
  bad_msg.back() ^= 1;
  EXPECT_FALSE(ed25519_verify(kp.public_key, bad_msg, sig));
  EXPECT_FALSE(ed25519_verify(ByteView(kp.public_key).first(31), msg, sig));
  EXPECT_FALSE(ed25519_verify(kp.public_key, msg, ByteView(sig).first(63)));
  EXPECT_EQ(ed25519_sign(Bytes(31), msg).error(), Error::InvalidLength);
  // A 64-byte key whose public half belongs to another seed is refused.
  Bytes mixed = concat({kp.private_key, Bytes(32, 0)});
  // The size is right here, but the zeroed public half does not match the seed. The mismatch is
  // reported with the same code as a wrong size, so callers cannot tell the two apart.
  EXPECT_EQ(ed25519_sign(mixed, msg).error(), Error::InvalidLength);
}

// RFC 7748 section 6.1.
TEST(X25519, Rfc7748DiffieHellman) {
  // Neither scalar is clamped. The first byte of a is 0x77, with its low three bits set, and the
  // last is 0x2a, with bit 6 clear, so the expected results appear only if the functions clamp
  // scalars themselves.
  const Bytes a = hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  const Bytes b = hex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
  const auto pa = ok(x25519_public_key(a));
  const auto pb = ok(x25519_public_key(b));
  EXPECT_EQ(hexs(pa), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  EXPECT_EQ(hexs(pb), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  const auto k1 = ok(x25519(a, pb));
  const auto k2 = ok(x25519(b, pa));
  EXPECT_EQ(hexs(k1), "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
  EXPECT_EQ(hexs(k1), hexs(k2));
}

// A clamped scalar is a multiple of 8, so multiplying a point whose order divides 8 gives an
// all-zero secret whatever the private key is. Such a secret would not depend on sk, and the call
// must return an error instead.
TEST(X25519, LowOrderPointsAreRefused) {
  const Bytes sk(32, 0x42);
  const Bytes zero(32, 0);
  Bytes one(32, 0);
  one[0] = 1;
  const Bytes order8 = hex("e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800");
  for (const Bytes& p : {zero, one, order8}) {
    const auto r = x25519(sk, p);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), Error::InvalidPublicKey);
  }
  // The point is a low-order one as well, so this also pins down that the length error takes
  // precedence.
  EXPECT_EQ(x25519(ByteView(sk).first(31), one).error(), Error::InvalidLength);
}

TEST(Random, DeterministicStreamsRepeatAndDiffer) {
  DeterministicRandom a(std::uint64_t{1}), b(std::uint64_t{1}), c(std::uint64_t{2});
  const Bytes x = ok(a.bytes(50));
  EXPECT_EQ(x, ok(b.bytes(50)));
  EXPECT_NE(x, ok(c.bytes(50)));
  // Asking in two parts continues the same stream.
  DeterministicRandom d(std::uint64_t{1});
  Bytes first = ok(d.bytes(20));
  Bytes rest = ok(d.bytes(30));
  first.insert(first.end(), rest.begin(), rest.end());
  // 20 + 30 bytes must equal the first 50 drawn at once: a request may not discard the unused rest
  // of a block.
  EXPECT_EQ(first, x);
  const Bytes o1 = ok(os_random().bytes(32));
  const Bytes o2 = ok(os_random().bytes(32));
  // Two 32-byte draws could be equal only with a chance of about 1 in 2^256.
  EXPECT_NE(o1, o2);
}

}  // namespace
}  // namespace melvok_crypto::primitives
