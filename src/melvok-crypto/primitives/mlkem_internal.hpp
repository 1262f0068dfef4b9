#pragma once
// ML-KEM-768 internals shared with X-Wing, benchmarks and tests: expanded key forms that
// let a caller keep the matrix and the key hash between operations.
#include <cstddef>
#include <cstdint>

#include "melvok-crypto/primitives/bytes.hpp"

namespace melvok_crypto::primitives::mlkem_detail {

inline constexpr int kK = 3;
inline constexpr std::size_t kPolyBytes = 384;
inline constexpr std::size_t kPolyCompressedBytesU = 320;
inline constexpr std::size_t kPolyCompressedBytesV = 128;
inline constexpr std::size_t kEncapsKeyBytes = kK * kPolyBytes + 32;
inline constexpr std::size_t kDecapsKeyBytes = 2 * kK * kPolyBytes + 96;
inline constexpr std::size_t kCiphertextBytes = kK * kPolyCompressedBytesU + kPolyCompressedBytesV;

struct Poly {
  alignas(32) std::int16_t c[256];
};
using Matrix = Poly[kK * kK];  // A_hat[i][j] at i * k + j

struct PublicKey {
  Poly t_hat[kK];
  Matrix a_hat;
  std::uint8_t rho[32];
  std::uint8_t h[32];                       // H(ek)
  std::uint8_t bytes[kEncapsKeyBytes];      // ek
};

struct PrivateKey {
  Poly s_hat[kK];
  std::uint8_t z[32];
  ~PrivateKey();
};

// The modulus check on the first 1152 bytes of ek.
bool encaps_key_modulus_ok(const std::uint8_t* ek);
// Decodes ek (1184 bytes), expands A, and computes H(ek) when with_hash.
void public_key_from_bytes(PublicKey& pk, const std::uint8_t* ek, bool with_hash);
// KeyGen_internal(d, z) into expanded form (pk complete, including bytes and h).
void keygen(PrivateKey& sk, PublicKey& pk, const std::uint8_t d[32], const std::uint8_t z[32]);
void private_key_to_bytes(std::uint8_t* dk, const PrivateKey& sk, const PublicKey& pk);
// Encaps_internal with an already checked and expanded key.
void encaps(std::uint8_t* ct, std::uint8_t key[32], const PublicKey& pk, const std::uint8_t m[32]);
// Decaps_internal.
void decaps(std::uint8_t key[32], const PrivateKey& sk, const PublicKey& pk, const std::uint8_t* ct);

// Building blocks, exposed for tests against intermediate values.
void poly_ntt(Poly& p);
void poly_invntt(Poly& p);
void poly_reduce(Poly& p);
void poly_sample_ntt(Poly& p, const std::uint8_t rho[32], std::uint8_t x, std::uint8_t y);
void poly_noise(Poly& p, const std::uint8_t seed[32], std::uint8_t nonce);

}  // namespace melvok_crypto::primitives::mlkem_detail
