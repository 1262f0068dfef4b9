/*
 * Checks the SHA-3 and SHAKE functions and the Keccak permutation under them. The one-shot
 * functions are compared with fixed digests and with OpenSSL, and the incremental SHAKE objects
 * are then held to the one-shot results. The four-way permutations are compared with the single
 * one, so they are only as well proven as the single one is by the digest tests. Random inputs
 * come from fixed seeds, which makes a failure repeatable.
 */
#include "melvok-crypto/primitives/keccak.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <utility>
#include <vector>

#include "melvok-crypto/primitives/keccak_internal.hpp"
#include "melvok-crypto/primitives/random.hpp"
#include "test_util.hpp"

namespace melvok_crypto::primitives {
namespace {

using test::hexs;

TEST(Keccak, KnownAnswers) {
  const auto abc = as_bytes("abc");
  EXPECT_EQ(hexs(sha3_256({})), "a7ffc6f8bf1ed76651c14756a061d662f580ff4de43b49fa82d80a4b80f8434a");
  EXPECT_EQ(hexs(sha3_256(abc)), "3a985da74fe225b2045c172d6bd390bd855f086e3e9d525b46bfe24511431532");
  EXPECT_EQ(hexs(sha3_512(abc)),
            "b751850b1a57168a5693cd924b6b096e08f621827444f70d884f5d0240d2712e10e116e9192af3c91a7ec57647e3934057340b4cf408"
            "d5a56592f8274eec53f0");
  EXPECT_EQ(hexs(shake128({}, 32)), "7f9c2ba4e88f827d616045507605853ed73b8093f6efbc88eb1a6eacfa66ef26");
  EXPECT_EQ(hexs(shake256({}, 32)), "46b9dd2b0ba88d13233b3feb743eeb243fcd52ea62b81b82b50c27646ed5762f");
}

// Computes the reference digest. For a fixed-length hash, out_len must equal the digest size,
// because EVP_DigestFinal_ex writes the whole digest without being told how large the buffer is.
// With xof set, out_len itself decides how much is squeezed.
Bytes openssl_digest(const EVP_MD* md, ByteView data, std::size_t out_len, bool xof) {
  Bytes out(out_len);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, md, nullptr);
  EVP_DigestUpdate(ctx, data.data(), data.size());
  if (xof) {
    EVP_DigestFinalXOF(ctx, out.data(), out.size());
  } else {
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx, out.data(), &n);
  }
  EVP_MD_CTX_free(ctx);
  return out;
}

// Every input length across the rate boundaries agrees with OpenSSL.
TEST(Keccak, AgreesWithOpenSslAcrossBlockBoundaries) {
  DeterministicRandom rng(std::uint64_t{202});
  // The rates are 72 bytes for SHA3-512, 136 for SHA3-256 and SHAKE256, and 168 for SHAKE128, so
  // 400 passes at least two block boundaries of each. It also meets lengths of rate - 1, where the
  // first and last padding bits share one byte.
  for (std::size_t len = 0; len <= 400; ++len) {
    const Bytes data = *rng.bytes(len);
    ASSERT_EQ(hexs(sha3_256(data)), hexs(openssl_digest(EVP_sha3_256(), data, 32, false))) << len;
    ASSERT_EQ(hexs(sha3_512(data)), hexs(openssl_digest(EVP_sha3_512(), data, 64, false))) << len;
    // Outputs of 200 and 300 bytes exceed one block of 168 and two of 136, so squeezing has to
    // permute again between blocks.
    ASSERT_EQ(hexs(shake128(data, 200)), hexs(openssl_digest(EVP_shake128(), data, 200, true))) << len;
    ASSERT_EQ(hexs(shake256(data, 300)), hexs(openssl_digest(EVP_shake256(), data, 300, true))) << len;
  }
}

// Absorbing and squeezing in chunks of any size gives the one-shot stream.
TEST(Keccak, IncrementalAbsorbAndSqueezeMatchOneShot) {
  DeterministicRandom rng(std::uint64_t{7});
  const Bytes data = *rng.bytes(1000);
  const Bytes whole = shake128(data, 2000);
  // The sizes lie around SHAKE128's 168-byte rate. The first six add up to 508, so min() cuts the
  // 500 to 492, the last chunk becomes empty, and so does the absorb after the loop.
  const std::size_t chunks[] = {0, 1, 3, 167, 168, 169, 500, 1};
  Shake128 x;
  std::size_t at = 0;
  for (std::size_t p : chunks) {
    const std::size_t n = std::min(p, data.size() - at);
    x.absorb(ByteView(data).subspan(at, n));
    at += n;
  }
  x.absorb(ByteView(data).subspan(at));
  Bytes out;
  std::size_t i = 0;
  while (out.size() < whole.size()) {
    // Adding 1 turns the sizes into 1, 2, 4, 168, 169, 170, 501 and 2, so no squeeze is empty. One
    // pass yields 1017 bytes; the second is cut short at 2000.
    Bytes part(std::min(chunks[i++ % 8] + 1, whole.size() - out.size()));
    x.squeeze(part);
    out.insert(out.end(), part.begin(), part.end());
  }
  EXPECT_EQ(hexs(out), hexs(whole));
}

TEST(Keccak, FourWayPermutationMatchesFourSingleOnes) {
  DeterministicRandom rng(std::uint64_t{4});
  std::uint64_t single[4][25];
  std::uint64_t x4[25][4];
  ASSERT_TRUE(rng.fill(MutableByteView(reinterpret_cast<std::uint8_t*>(single), sizeof single)));
  for (int i = 0; i < 25; ++i) {
    // The four-way form interleaves its states: lane first, then state, the transpose of single.
    for (int j = 0; j < 4; ++j) x4[i][j] = single[j][i];
  }
  // Each pass permutes the previous output, so a wrong lane would spread into later passes.
  for (int round = 0; round < 3; ++round) {
    for (auto& s : single) keccak_f1600(s);
    keccak_f1600_x4(x4);
    for (int i = 0; i < 25; ++i) {
      for (int j = 0; j < 4; ++j) ASSERT_EQ(x4[i][j], single[j][i]) << "lane " << i << " state " << j;
    }
  }
}

// Each instruction-set form of the four-way permutation, the portable one included (it
// runs only on processors without AVX2), against four single permutations.
TEST(Keccak, EveryFourWayVariantMatchesFourSingleOnes) {
  using Variant = void (*)(std::uint64_t (*)[4]) noexcept;
  std::vector<std::pair<const char*, Variant>> variants = {{"portable", keccak_detail::keccak_f1600_x4_portable}};
#if defined(__x86_64__)
  // The processor is asked at run time, since calling a variant it lacks would stop the test with
  // an illegal instruction.
  if (keccak_detail::keccak_x4_has_avx2()) variants.emplace_back("avx2", keccak_detail::keccak_f1600_x4_avx2);
  if (keccak_detail::keccak_x4_has_avx512()) variants.emplace_back("avx512", keccak_detail::keccak_f1600_x4_avx512);
#endif
  for (const auto& [name, run] : variants) {
    DeterministicRandom rng(std::uint64_t{44});
    std::uint64_t single[4][25];
    std::uint64_t x4[25][4];
    ASSERT_TRUE(rng.fill(MutableByteView(reinterpret_cast<std::uint8_t*>(single), sizeof single)));
    for (int i = 0; i < 25; ++i) {
      for (int j = 0; j < 4; ++j) x4[i][j] = single[j][i];
    }
    for (int round = 0; round < 3; ++round) {
      for (auto& s : single) keccak_f1600(s);
      run(x4);
      for (int i = 0; i < 25; ++i) {
        for (int j = 0; j < 4; ++j) ASSERT_EQ(x4[i][j], single[j][i]) << name << " lane " << i << " state " << j;
      }
    }
  }
}

TEST(Keccak, AbsorbAfterSqueezeIsAProgrammingError) {
  Shake256 x;
  Bytes out(8);
  x.squeeze(out);
  EXPECT_THROW(x.absorb(out), std::logic_error);
  // reset() has to bring back the empty absorbing state: the squeeze after it must equal SHAKE256
  // of no input, with nothing left from the earlier squeeze or the refused absorb.
  x.reset();
  x.squeeze(out);
  EXPECT_EQ(hexs(out), hexs(shake256({}, 8)));
}

}  // namespace
}  // namespace melvok_crypto::primitives
