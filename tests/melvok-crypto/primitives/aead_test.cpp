/*
 * Checks the AEAD functions for AES-128-GCM, ChaCha20-Poly1305 and XChaCha20-Poly1305. Published
 * vectors fix the exact bytes first, then loops over the algorithms cover tampering, wrong
 * lengths, empty input and buffers used in place. The two ChaCha variants are also compared with
 * libsodium on seeded random input. Throughout, a sealed message is the ciphertext followed by a
 * tag of kAeadTagSize bytes, and the _into forms write into memory that the caller has already
 * sized.
 */
#include "melvok-crypto/primitives/aead.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>

#include "melvok-crypto/primitives/random.hpp"
#include "test_util.hpp"

namespace melvok_crypto::primitives {
namespace {

using test::hex;
using test::hexs;
using test::ok;

// The text is 114 bytes and the array one more for its terminator. The expected ciphertexts cover
// 114 bytes, so as_bytes must leave the terminator out.
const char kSunscreen[] =
    "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen would be it.";

// RFC 8439 section 2.8.2.
TEST(Aead, ChaCha20Poly1305Rfc8439) {
  const Bytes key = hex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
  const Bytes nonce = hex("070000004041424344454647");
  const Bytes aad = hex("50515253c0c1c2c3c4c5c6c7");
  const auto pt = as_bytes(kSunscreen);
  const auto ct = ok(chacha20poly1305_seal(key, nonce, aad, pt));
  // The last 16 bytes of the expected value are the Poly1305 tag, and everything before them is
  // ciphertext of the same length as the text.
  EXPECT_EQ(hexs(ct),
            "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69da92728b1a71de0a9e06"
            "0b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc3ff4def08e4b7a9de576d265"
            "86cec64b6116"
            "1ae10b594f09e26a7e902ecbd0600691");
  EXPECT_EQ(ok(chacha20poly1305_open(key, nonce, aad, ct)), to_bytes(pt));
}

// draft-irtf-cfrg-xchacha-03 appendix A.3.1.
TEST(Aead, XChaCha20Poly1305Draft) {
  const Bytes key = hex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
  // The nonce is 24 bytes here against 12 for the plain variant. Key, aad and text are the same as
  // above, so the different output comes from the nonce handling alone.
  const Bytes nonce = hex("404142434445464748494a4b4c4d4e4f5051525354555657");
  const Bytes aad = hex("50515253c0c1c2c3c4c5c6c7");
  const auto ct = ok(xchacha20poly1305_seal(key, nonce, aad, as_bytes(kSunscreen)));
  EXPECT_EQ(hexs(ct),
            "bd6d179d3e83d43b9576579493c0e939572a1700252bfaccbed2902c21396cbb731c7f1b0b4aa6440bf3a82f4eda7e39ae64c6708c54"
            "c216cb96b72e1213b4522f8c9ba40db5d945b11b69b982c1bb9e3f3fac2bc369488f76b2383565d3fff921f9664c97637da9768812f6"
            "15c68b13b52e"
            "c0875924c1c7987947deafd8780acf49");
}

// McGrew and Viega, GCM test cases 3 and 4 (AES-128).
TEST(Aead, Aes128GcmTestCases) {
  const Bytes key = hex("feffe9928665731c6d6a8f9467308308");
  const Bytes iv = hex("cafebabefacedbaddecaf888");
  const Bytes pt3 = hex(
      "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de65"
      "7ba637b391aafd255");
  // Test case 3 has no aad and a plaintext of exactly four AES blocks, 64 bytes.
  EXPECT_EQ(hexs(ok(aes128gcm_seal(key, iv, {}, pt3))),
            "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a5aac84aa051ba30b396a0a"
            "ac973d58e091473f5985"
            "4d5c2af327cd64a62cf35abd2ba6fab4");
  const Bytes aad4 = hex("feedfacedeadbeeffeedfacedeadbeefabaddad2");
  // Test case 4 drops the last 4 bytes, which leaves 60 and so ends in a partial block. GCM
  // encrypts in counter mode, so the ciphertext is a prefix of the one above, while the tag
  // changes with the aad and the lengths.
  const Bytes pt4(pt3.begin(), pt3.end() - 4);
  const auto ct4 = ok(aes128gcm_seal(key, iv, aad4, pt4));
  EXPECT_EQ(hexs(ct4),
            "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a5aac84aa051ba30b396a0a"
            "ac973d58e091"
            "5bc94fbc3221a5db94fae95ae7121a47");
  EXPECT_EQ(ok(aes128gcm_open(key, iv, aad4, ct4)), pt4);
}

// Any flipped bit of ciphertext, tag, nonce or aad fails to open, for every AEAD.
TEST(Aead, TamperingFailsForEveryAlgorithm) {
  for (AeadAlg alg : {AeadAlg::Aes128Gcm, AeadAlg::ChaCha20Poly1305, AeadAlg::XChaCha20Poly1305}) {
    const Bytes key(aead_key_size(alg), 0x5a);
    const Bytes nonce(aead_nonce_size(alg), 0x01);
    const Bytes aad = to_bytes(as_bytes("header"));
    const Bytes pt(40, 0x77);
    const auto ct = ok(aead_seal(alg, key, nonce, aad, pt));
    ASSERT_EQ(ct.size(), pt.size() + kAeadTagSize);
    // With 40 bytes of plaintext and a 16 byte tag, i runs over 56 positions, so ciphertext and
    // tag are both covered.
    for (std::size_t i = 0; i < ct.size(); ++i) {
      Bytes bad = ct;
      bad[i] ^= 0x80;
      const auto r = aead_open(alg, key, nonce, aad, bad);
      ASSERT_FALSE(r.has_value()) << i;
      EXPECT_EQ(r.error(), Error::DecryptionFailed);
    }
    Bytes bad_nonce = nonce;
    bad_nonce[0] ^= 1;
    EXPECT_EQ(aead_open(alg, key, bad_nonce, aad, ct).error(), Error::DecryptionFailed);
    EXPECT_EQ(aead_open(alg, key, nonce, as_bytes("headeR"), ct).error(), Error::DecryptionFailed);
    // 15 bytes cannot even hold a tag. An input that short is reported as a failed decryption,
    // whereas a key or nonce of the wrong size below is InvalidLength.
    EXPECT_EQ(aead_open(alg, key, nonce, aad, ByteView(ct).first(15)).error(), Error::DecryptionFailed);
    EXPECT_EQ(aead_seal(alg, ByteView(key).first(key.size() - 1), nonce, aad, pt).error(), Error::InvalidLength);
    EXPECT_EQ(aead_seal(alg, key, ByteView(nonce).first(nonce.size() - 1), aad, pt).error(), Error::InvalidLength);
    // An empty plaintext seals to the tag alone and opens back.
    const auto tag_only = ok(aead_seal(alg, key, nonce, {}, {}));
    EXPECT_EQ(tag_only.size(), kAeadTagSize);
    EXPECT_TRUE(ok(aead_open(alg, key, nonce, {}, tag_only)).empty());
  }
}

TEST(Aead, InPlaceSealAndOpen) {
  for (AeadAlg alg : {AeadAlg::Aes128Gcm, AeadAlg::ChaCha20Poly1305, AeadAlg::XChaCha20Poly1305}) {
    const Bytes key(aead_key_size(alg), 3);
    const Bytes nonce(aead_nonce_size(alg), 4);
    Bytes pt(1000);
    for (std::size_t i = 0; i < pt.size(); ++i) pt[i] = static_cast<std::uint8_t>(i);
    const auto expected = ok(aead_seal(alg, key, nonce, {}, pt));
    Bytes buf = pt;
    // The buffer grows before any view of it is taken, because a resize can move the storage and
    // leave earlier views dangling. The added 16 bytes receive the tag.
    buf.resize(pt.size() + kAeadTagSize);
    ASSERT_TRUE(aead_seal_into(alg, key, nonce, {}, ByteView(buf).first(pt.size()), buf));
    EXPECT_EQ(buf, expected);
    // The input is the whole buffer and the output its first 1000 bytes, so plaintext replaces
    // ciphertext at the same address and the tag stays behind it.
    ASSERT_TRUE(aead_open_into(alg, key, nonce, {}, buf, MutableByteView(buf).first(pt.size())));
    EXPECT_EQ(hexs(ByteView(buf).first(pt.size())), hexs(pt));
  }
}

// libsodium's own ChaCha20-Poly1305 and XChaCha20-Poly1305 as an independent reference,
// across the sizes where the ChaCha20 block (64 bytes), the Poly1305 block (16 bytes) and the
// wide-vector code paths change, with several AAD lengths: out-of-place and in-place seal
// give libsodium's bytes, and both forms of open take them back.
TEST(Aead, ChaChaAgreesWithLibsodiumAcrossSizes) {
  // sodium_init returns 0 the first time, 1 if it has already run and -1 on failure, so a repeated
  // call is accepted.
  ASSERT_GE(sodium_init(), 0);
  const std::size_t sizes[] = {0,   1,   15,  16,  17,   63,   64,   65,   127,  128,   129,   255,   256,    257,
                               511, 512, 513, 767, 1023, 1024, 1025, 4095, 4096, 65535, 65536, 65537, 1 << 20};
  const std::size_t aad_sizes[] = {0, 1, 12, 16, 17, 64, 300};
  DeterministicRandom rng(std::uint64_t{8439});
  for (AeadAlg alg : {AeadAlg::ChaCha20Poly1305, AeadAlg::XChaCha20Poly1305}) {
    const bool x = alg == AeadAlg::XChaCha20Poly1305;
    for (std::size_t k = 0; k < std::size(sizes); ++k) {
      const std::size_t n = sizes[k];
      const Bytes key = *rng.bytes(32);
      const Bytes nonce = *rng.bytes(aead_nonce_size(alg));
      // The aad length cycles through its 7 values as the message size advances: k = 8 pairs size
      // 127 with 1 byte of aad. Sizes and aad lengths are thus mixed without testing every
      // combination.
      const Bytes aad = *rng.bytes(aad_sizes[k % std::size(aad_sizes)]);
      const Bytes pt = *rng.bytes(n);
      SCOPED_TRACE(testing::Message() << (x ? "XChaCha20" : "ChaCha20") << " size " << n << " aad " << aad.size());

      Bytes reference(n + kAeadTagSize);
      unsigned long long ref_len = 0;
      if (x) {
        // libsodium's combined mode appends the tag and counts it in ref_len. The nullptr is its
        // secret nonce argument, which these constructions do not use.
        crypto_aead_xchacha20poly1305_ietf_encrypt(reference.data(), &ref_len, pt.data(), n, aad.data(), aad.size(),
                                                   nullptr, nonce.data(), key.data());
      } else {
        crypto_aead_chacha20poly1305_ietf_encrypt(reference.data(), &ref_len, pt.data(), n, aad.data(), aad.size(),
                                                  nullptr, nonce.data(), key.data());
      }
      ASSERT_EQ(ref_len, reference.size());

      Bytes sealed(n + kAeadTagSize);
      ASSERT_TRUE(aead_seal_into(alg, key, nonce, aad, pt, sealed));
      // Comparing inside ASSERT_TRUE keeps a mismatch from printing up to a megabyte of bytes. The
      // trace above already names the algorithm and size.
      ASSERT_TRUE(sealed == reference);

      Bytes buf = pt;
      buf.resize(n + kAeadTagSize);
      ASSERT_TRUE(aead_seal_into(alg, key, nonce, aad, ByteView(buf).first(n), buf));
      ASSERT_TRUE(buf == reference);

      Bytes opened(n);
      ASSERT_TRUE(aead_open_into(alg, key, nonce, aad, reference, opened));
      ASSERT_TRUE(opened == pt);
      // buf still holds the sealed bytes from the in-place seal, so this completes a round trip
      // within one buffer.
      ASSERT_TRUE(aead_open_into(alg, key, nonce, aad, buf, MutableByteView(buf).first(n)));
      ASSERT_TRUE(std::equal(pt.begin(), pt.end(), buf.begin()));

      // A flipped bit in the last ciphertext byte or in the tag is caught at every size.
      for (std::size_t at : {n == 0 ? n : n - 1, n + kAeadTagSize - 1}) {
        Bytes bad = reference;
        bad[at] ^= 0x01;
        EXPECT_EQ(aead_open(alg, key, nonce, aad, bad).error(), Error::DecryptionFailed) << at;
      }
    }
  }
}

// A failed open leaves zeros in the output, never unauthenticated plaintext, whether it
// decrypts into another buffer or in place.
TEST(Aead, FailedOpenReleasesNoPlaintext) {
  for (AeadAlg alg : {AeadAlg::Aes128Gcm, AeadAlg::ChaCha20Poly1305, AeadAlg::XChaCha20Poly1305}) {
    const Bytes key(aead_key_size(alg), 9);
    const Bytes nonce(aead_nonce_size(alg), 8);
    const Bytes pt(3000, 0x41);
    Bytes ct = ok(aead_seal(alg, key, nonce, {}, pt));
    // The flipped bit is in the tag, so the ciphertext itself is intact and would decrypt to the
    // real plaintext if its bytes were let out.
    ct.back() ^= 0x10;
    // Filling with 0xee proves that the zeros were written by the failed open and were not there
    // beforehand.
    Bytes out(pt.size(), 0xee);
    EXPECT_EQ(aead_open_into(alg, key, nonce, {}, ct, out).error(), Error::DecryptionFailed);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](std::uint8_t b) { return b == 0; }));
    EXPECT_EQ(aead_open_into(alg, key, nonce, {}, ct, MutableByteView(ct).first(pt.size())).error(),
              Error::DecryptionFailed);
    // Only the first 3000 bytes are expected to be zero. The tag lies beyond the output view, so
    // the open has no claim on it.
    EXPECT_TRUE(std::all_of(ct.begin(), ct.begin() + static_cast<std::ptrdiff_t>(pt.size()),
                            [](std::uint8_t b) { return b == 0; }));
  }
}

}  // namespace
}  // namespace melvok_crypto::primitives
