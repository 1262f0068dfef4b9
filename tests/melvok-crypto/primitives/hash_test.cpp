/*
 * Checks SHA-2, HMAC and HKDF against published answers, and SHA-256 and HMAC-SHA256 against
 * libsodium as well. The streaming Sha256Hasher is tested for uneven input, for reuse after finish
 * and for copying in mid-stream, with the one-shot sha256 as its measure. The last test covers the
 * byte helpers for hex decoding, comparison and wiping.
 */
#include "melvok-crypto/primitives/hash.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <vector>

#include "melvok-crypto/primitives/random.hpp"
#include "test_util.hpp"

namespace melvok_crypto::primitives {
namespace {

using test::hex;
using test::hexs;
using test::ok;

TEST(Hash, Sha2KnownAnswers) {
  const auto abc = as_bytes("abc");
  EXPECT_EQ(hexs(sha256(abc)), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hexs(sha384(abc)),
            "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7");
  EXPECT_EQ(hexs(sha512(abc)),
            "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643c"
            "e80e2a9ac94fa54ca49f");
  EXPECT_EQ(hexs(hash(HashAlg::Sha256, {})), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Hash, Sha256HasherMatchesOneShotAndRestarts) {
  Bytes data(1000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
  Sha256Hasher h;
  // The pieces are 1, 63 and 936 bytes. The second one fills the 64 byte block exactly, and the
  // third then starts on a block boundary.
  h.update(ByteView(data).first(1));
  h.update(ByteView(data).subspan(1, 63));
  h.update(ByteView(data).subspan(64));
  const auto d = h.finish();
  EXPECT_EQ(hexs(d), hexs(sha256(data)));
  // finish also resets the hasher, so a second call with no update in between gives the digest of
  // empty input, not the previous one again.
  const auto empty = h.finish();
  EXPECT_EQ(hexs(empty), hexs(sha256({})));
}

// FIPS 180-2 appendix B.3: one million 'a', fed in uneven pieces that cross the 64-byte
// block in every way.
TEST(Hash, Sha256HasherMillionA) {
  const Bytes a(1000000, 'a');
  Sha256Hasher h;
  const std::size_t pieces[] = {1, 63, 64, 65, 127, 1, 4096, 55, 56, 57};
  std::size_t at = 0;
  for (std::size_t i = 0; at < a.size(); ++i) {
    // Each round of ten pieces is scaled up by one more: the piece of 63 is 63 bytes at i = 1 and
    // 126 at i = 11. The minimum trims the last piece so that exactly one million bytes go in.
    const std::size_t n = std::min(pieces[i % std::size(pieces)] * (i / std::size(pieces) + 1), a.size() - at);
    h.update(ByteView(a).subspan(at, n));
    at += n;
  }
  EXPECT_EQ(hexs(h.finish()), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  EXPECT_EQ(hexs(sha256(a)), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// A copy carries on from the point it was taken, independently of the original; assignment
// does the same, and a hasher copied after finish() starts from nothing.
TEST(Hash, Sha256HasherCopiesAreIndependent) {
  const auto abc = as_bytes("abc");
  Sha256Hasher h;
  h.update(as_bytes("ab"));
  Sha256Hasher copy(h);
  Sha256Hasher assigned;
  assigned.update(as_bytes("something else"));
  // The target has already taken input, so the assignment must replace its state and not add to
  // it.
  assigned = h;
  // The three hashers now get different endings. If any of them shared state, the later updates
  // would leak into the others and the digests would not match.
  h.update(as_bytes("c"));
  copy.update(as_bytes("cd"));
  assigned.update(as_bytes("c"));
  EXPECT_EQ(hexs(h.finish()), hexs(sha256(abc)));
  EXPECT_EQ(hexs(copy.finish()), hexs(sha256(as_bytes("abcd"))));
  EXPECT_EQ(hexs(assigned.finish()), hexs(sha256(abc)));
  const Sha256Hasher fresh(h);
  // fresh is const and finish changes the hasher, so a temporary copy is finished.
  EXPECT_EQ(hexs(Sha256Hasher(fresh).finish()), hexs(sha256({})));
}

// libsodium's SHA-256 and HMAC-SHA256 as an independent reference, for every length across
// the first blocks and a few long ones, and for keys empty, short, one block and longer.
TEST(Hash, Sha256AndHmacAgreeWithLibsodium) {
  ASSERT_GE(sodium_init(), 0);
  DeterministicRandom rng(std::uint64_t{180});
  std::vector<std::size_t> lengths;
  // 0 to 200 passes every padding edge of the first three blocks. SHA-256 needs 9 bytes of padding
  // at the least, so 55 bytes still fit one block and 56 need a second.
  for (std::size_t n = 0; n <= 200; ++n) lengths.push_back(n);
  for (std::size_t n : {1000u, 4096u, 65541u}) lengths.push_back(n);
  const std::size_t key_lengths[] = {0, 1, 32, 63, 64, 65, 131};
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    const Bytes data = *rng.bytes(lengths[i]);
    // Key lengths cycle with the index, so i = 4 pairs 4 bytes of data with a 64 byte key. Over
    // all the lengths each of the 7 key sizes comes up many times.
    const Bytes key = *rng.bytes(key_lengths[i % std::size(key_lengths)]);
    Bytes want(32);
    crypto_hash_sha256(want.data(), data.data(), data.size());
    ASSERT_EQ(hexs(sha256(data)), hexs(want)) << data.size();
    crypto_auth_hmacsha256_state st;
    const std::uint8_t none = 0;  // libsodium wants a pointer even for an empty key
    crypto_auth_hmacsha256_init(&st, key.empty() ? &none : key.data(), key.size());
    crypto_auth_hmacsha256_update(&st, data.data(), data.size());
    crypto_auth_hmacsha256_final(&st, want.data());
    ASSERT_EQ(hexs(hmac_sha256(key, data)), hexs(want)) << data.size() << " key " << key.size();
  }
}

// RFC 4231 test cases 1, 2 and 6 (a key longer than the block).
TEST(Hash, HmacRfc4231) {
  const Bytes key1(20, 0x0b);
  EXPECT_EQ(hexs(hmac_sha256(key1, as_bytes("Hi There"))),
            "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
  EXPECT_EQ(hexs(hmac_sha512(key1, as_bytes("Hi There"))),
            "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274eaea3f4e4be9d914eeb61"
            "f1702e696c203a126854");
  EXPECT_EQ(hexs(hmac(HashAlg::Sha384, key1, as_bytes("Hi There"))),
            "afd03944d84895626b0825f4ab46907f15f9dadbe4101ec682aa034c7cebc59cfaea9ea9076ede7f4af152e8b2fa9cb6");
  EXPECT_EQ(hexs(hmac_sha256(as_bytes("Jefe"), as_bytes("what do ya want for nothing?"))),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  // 131 bytes is more than the 64 byte block of SHA-256, so HMAC replaces the key with its hash
  // before padding it.
  const Bytes key6(131, 0xaa);
  EXPECT_EQ(hexs(hmac_sha256(key6, as_bytes("Test Using Larger Than Block-Size Key - Hash Key First"))),
            "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
}

// RFC 5869 test cases 1 and 3.
TEST(Hash, HkdfRfc5869) {
  const Bytes ikm(22, 0x0b);
  // The salt comes first and the input key material second. Swapping them still gives 32 bytes,
  // just the wrong ones.
  const auto prk = hkdf_extract(hex("000102030405060708090a0b0c"), ikm);
  EXPECT_EQ(hexs(prk), "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5");
  // 42 bytes take two rounds of SHA-256 output: 32 from the first and 10 from the second. Without
  // a HashAlg argument the expansion uses SHA-256.
  const auto okm = ok(hkdf_expand(prk, hex("f0f1f2f3f4f5f6f7f8f9"), 42));
  EXPECT_EQ(hexs(okm), "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");

  // With no salt, HKDF uses a hash length of zeros, so an empty view is valid input here.
  const auto prk3 = hkdf_extract({}, ikm);
  EXPECT_EQ(hexs(prk3), "19ef24a32c717b167f33a91d6f648bdf96596776afdb6377ac434c1c293ccb04");
  EXPECT_EQ(hexs(ok(hkdf_expand(HashAlg::Sha256, prk3, {}, 42))),
            "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8");
}

TEST(Hash, HkdfExpandLimits) {
  const Bytes prk(32, 1);
  // HKDF numbers its output blocks with one byte starting at 1, which limits the output to 255
  // blocks, 8160 bytes for SHA-256. One byte more is refused, not wrapped.
  EXPECT_TRUE(hkdf_expand(prk, {}, 255 * 32).has_value());
  EXPECT_EQ(hkdf_expand(prk, {}, 255 * 32 + 1).error(), Error::InvalidLength);
  // The pseudorandom key must be at least as long as the hash output, so 31 bytes is too short for
  // SHA-256.
  EXPECT_EQ(hkdf_expand(ByteView(prk).first(31), {}, 16).error(), Error::InvalidLength);
  EXPECT_EQ(ok(hkdf_expand(prk, {}, 0)).size(), 0u);
  // A prefix of a longer output is the shorter output.
  const auto longer = ok(hkdf_expand(HashAlg::Sha512, Bytes(64, 2), as_bytes("x"), 100));
  // SHA-512 blocks are 64 bytes, so 65 ends one byte into the second block and 100 ends 36 bytes
  // into it. The requested length must not enter the computation.
  const auto shorter = ok(hkdf_expand(HashAlg::Sha512, Bytes(64, 2), as_bytes("x"), 65));
  EXPECT_EQ(hexs(ByteView(longer).first(65)), hexs(shorter));
}

TEST(Bytes, HexAndConstantTimeEquality) {
  // Upper and lower case digits may be mixed. An odd number of digits or a character that is not a
  // hex digit gives no value instead of a partial result.
  EXPECT_EQ(from_hex("00ff10Ab"), (Bytes{0x00, 0xff, 0x10, 0xab}));
  EXPECT_FALSE(from_hex("abc").has_value());
  EXPECT_FALSE(from_hex("zz").has_value());
  EXPECT_TRUE(ct_equal(as_bytes("same"), as_bytes("same")));
  EXPECT_FALSE(ct_equal(as_bytes("same"), as_bytes("samE")));
  // Inputs of different length compare unequal, even when one is a prefix of the other.
  EXPECT_FALSE(ct_equal(as_bytes("same"), as_bytes("sam")));
  Bytes secret{1, 2, 3};
  // The buffer is overwritten but keeps its size of three.
  secure_zero(secret);
  EXPECT_EQ(secret, (Bytes{0, 0, 0}));
}

}  // namespace
}  // namespace melvok_crypto::primitives
