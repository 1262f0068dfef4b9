// ML-KEM-768 (FIPS 203).
//
// Polynomials hold int16 coefficients. Products use signed Montgomery reduction
// (R = 2^16) and sums are brought back with Barrett reduction, so no step branches on or
// indexes by a secret value; the only data-dependent loop is SampleNTT's rejection
// sampling, which reads public data (rho). Buffers that held secrets are wiped before
// they go out of scope.
#include "melvok-crypto/primitives/mlkem.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "melvok-crypto/primitives/keccak.hpp"
#include "melvok-crypto/primitives/mlkem_internal.hpp"

namespace melvok_crypto::primitives {
namespace mlkem_detail {

namespace {

constexpr int kN = 256;
constexpr int16_t kQ = 3329;
constexpr int16_t kQInv = -3327;       // q^-1 mod 2^16, as a signed value
constexpr int16_t kMontSquared = 1353;  // 2^32 mod q
constexpr int16_t kInvNttScale = 1441;  // 2^32 / 128 mod q

// Montgomery form of 17^e mod q, centred in (-q/2, q/2).
constexpr int16_t mont_pow17(int e) {
  int64_t v = 1;
  for (int i = 0; i < e; ++i) v = v * 17 % kQ;
  v = v * 65536 % kQ;
  if (v > kQ / 2) v -= kQ;
  return static_cast<int16_t>(v);
}

constexpr int bitrev7(int i) {
  int r = 0;
  for (int b = 0; b < 7; ++b) r |= ((i >> b) & 1) << (6 - b);
  return r;
}

// zeta^BitRev7(i) for the NTT layers, and zeta^(2 BitRev7(i) + 1) for the base-case products.
constexpr std::array<int16_t, 128> make_zetas() {
  std::array<int16_t, 128> z{};
  for (int i = 0; i < 128; ++i) z[i] = mont_pow17(bitrev7(i));
  return z;
}
constexpr std::array<int16_t, 128> make_gammas() {
  std::array<int16_t, 128> g{};
  for (int i = 0; i < 128; ++i) g[i] = mont_pow17(2 * bitrev7(i) + 1);
  return g;
}
constexpr std::array<int16_t, 128> kZetas = make_zetas();
constexpr std::array<int16_t, 128> kGammas = make_gammas();

// a * 2^-16 mod q, in (-q, q), for |a| < q * 2^15.
inline int16_t montgomery_reduce(int32_t a) {
  const auto t = static_cast<int16_t>(static_cast<int16_t>(a) * kQInv);
  return static_cast<int16_t>((a - static_cast<int32_t>(t) * kQ) >> 16);
}

// a * b * 2^-16 mod q, in (-q, q). The same value as montgomery_reduce(a * b), written as
// high and low halves of 16-bit products so that vectorised loops can use 16-bit
// multiply-high instructions.
inline int16_t fqmul(int16_t a, int16_t b) {
  const auto lo = static_cast<int16_t>(static_cast<int32_t>(a) * b);
  const auto t = static_cast<int16_t>(static_cast<int32_t>(lo) * kQInv);
  const auto hi = static_cast<int16_t>((static_cast<int32_t>(a) * b) >> 16);
  const auto th = static_cast<int16_t>((static_cast<int32_t>(t) * kQ) >> 16);
  return static_cast<int16_t>(hi - th);
}

// a mod q, centred in [-(q-1)/2, (q-1)/2].
inline int16_t barrett_reduce(int16_t a) {
  constexpr int32_t v = ((1 << 26) + kQ / 2) / kQ;
  const int32_t t = (v * a + (1 << 25)) >> 26;
  return static_cast<int16_t>(a - t * kQ);
}

// A centred value to [0, q).
inline int16_t to_positive(int16_t a) { return static_cast<int16_t>(a + ((a >> 15) & kQ)); }

}  // namespace

// The polynomial loops vectorise well; on x86-64 they are also built for AVX2 and chosen at
// run time.
#if defined(__x86_64__)
#define MELVOK_MLKEM_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define MELVOK_MLKEM_CLONES
#endif

MELVOK_MLKEM_CLONES void poly_reduce(Poly& p) {
  for (int i = 0; i < kN; ++i) p.c[i] = barrett_reduce(p.c[i]);
}

namespace {

// One forward layer with a constant butterfly distance, so each inner loop has a fixed
// trip count and vectorises.
template <int Len>
[[gnu::always_inline]] inline void ntt_layer(int16_t* f, int& k) {
  for (int start = 0; start < kN; start += 2 * Len) {
    const int16_t zeta = kZetas[k++];
    int16_t* lo = f + start;
    int16_t* hi = f + start + Len;
    for (int j = 0; j < Len; ++j) {
      const int16_t t = fqmul(zeta, hi[j]);
      hi[j] = static_cast<int16_t>(lo[j] - t);
      lo[j] = static_cast<int16_t>(lo[j] + t);
    }
  }
}

template <int Len>
[[gnu::always_inline]] inline void invntt_layer(int16_t* f, int& k) {
  for (int start = 0; start < kN; start += 2 * Len) {
    const int16_t zeta = kZetas[k--];
    int16_t* lo = f + start;
    int16_t* hi = f + start + Len;
    for (int j = 0; j < Len; ++j) {
      const int16_t t = lo[j];
      lo[j] = barrett_reduce(static_cast<int16_t>(t + hi[j]));
      hi[j] = fqmul(zeta, static_cast<int16_t>(hi[j] - t));
    }
  }
}

}  // namespace

MELVOK_MLKEM_CLONES void poly_ntt(Poly& p) {
  int16_t* f = p.c;
  int k = 1;
  ntt_layer<128>(f, k);
  ntt_layer<64>(f, k);
  ntt_layer<32>(f, k);
  ntt_layer<16>(f, k);
  ntt_layer<8>(f, k);
  ntt_layer<4>(f, k);
  ntt_layer<2>(f, k);
  for (int i = 0; i < kN; ++i) f[i] = barrett_reduce(f[i]);
}

// The inverse NTT, scaled so that a product from poly_basemul_acc comes out in normal form.
MELVOK_MLKEM_CLONES void poly_invntt(Poly& p) {
  int16_t* f = p.c;
  int k = 127;
  invntt_layer<2>(f, k);
  invntt_layer<4>(f, k);
  invntt_layer<8>(f, k);
  invntt_layer<16>(f, k);
  invntt_layer<32>(f, k);
  invntt_layer<64>(f, k);
  invntt_layer<128>(f, k);
  for (int i = 0; i < kN; ++i) f[i] = fqmul(f[i], kInvNttScale);
}

// r = sum over i of a[i] * b[i] in the NTT domain, times 2^-16.
MELVOK_MLKEM_CLONES void poly_basemul_acc(Poly& r, const Poly* a, const Poly* b, std::size_t stride_a) {
  for (int i = 0; i < kN / 2; ++i) {
    const int16_t gamma = kGammas[i];
    int32_t acc0 = 0;
    int32_t acc1 = 0;
    for (int k = 0; k < kK; ++k) {
      const Poly& pa = a[k * stride_a];
      const Poly& pb = b[k];
      const int16_t a0 = pa.c[2 * i], a1 = pa.c[2 * i + 1];
      const int16_t b0 = pb.c[2 * i], b1 = pb.c[2 * i + 1];
      acc0 += static_cast<int32_t>(a0) * b0 + static_cast<int32_t>(fqmul(a1, b1)) * gamma;
      acc1 += static_cast<int32_t>(a0) * b1 + static_cast<int32_t>(a1) * b0;
    }
    r.c[2 * i] = montgomery_reduce(acc0);
    r.c[2 * i + 1] = montgomery_reduce(acc1);
  }
}

void poly_tomont(Poly& p) {
  for (int i = 0; i < kN; ++i) p.c[i] = fqmul(p.c[i], kMontSquared);
}

void poly_add(Poly& r, const Poly& a) {
  for (int i = 0; i < kN; ++i) r.c[i] = static_cast<int16_t>(r.c[i] + a.c[i]);
}

void poly_sub_from(Poly& r, const Poly& a) {  // r = a - r
  for (int i = 0; i < kN; ++i) r.c[i] = static_cast<int16_t>(a.c[i] - r.c[i]);
}

// ByteDecode_12 without reduction (values up to 4095).
void poly_from_bytes(Poly& p, const uint8_t* in) {
  for (int i = 0; i < kN / 2; ++i) {
    const uint8_t b0 = in[3 * i], b1 = in[3 * i + 1], b2 = in[3 * i + 2];
    p.c[2 * i] = static_cast<int16_t>(b0 | ((b1 & 0x0F) << 8));
    p.c[2 * i + 1] = static_cast<int16_t>((b1 >> 4) | (b2 << 4));
  }
}

// ByteEncode_12 of a reduced (centred) polynomial.
void poly_to_bytes(uint8_t* out, const Poly& p) {
  for (int i = 0; i < kN / 2; ++i) {
    const auto a0 = static_cast<uint16_t>(to_positive(p.c[2 * i]));
    const auto a1 = static_cast<uint16_t>(to_positive(p.c[2 * i + 1]));
    out[3 * i] = static_cast<uint8_t>(a0);
    out[3 * i + 1] = static_cast<uint8_t>((a0 >> 8) | (a1 << 4));
    out[3 * i + 2] = static_cast<uint8_t>(a1 >> 4);
  }
}

namespace {

// Compress_d of a value in [0, q): round(2^d x / q) mod 2^d. q is odd, so there are no
// ties; the division by a constant compiles to a multiplication.
template <int D>
inline uint32_t compress(int16_t x) {
  const uint32_t u = static_cast<uint32_t>(x);
  return (((u << D) + kQ / 2) / static_cast<uint32_t>(kQ)) & ((1u << D) - 1);
}

template <int D>
inline int16_t decompress(uint32_t y) {
  return static_cast<int16_t>((static_cast<uint32_t>(kQ) * y + (1u << (D - 1))) >> D);
}

}  // namespace

MELVOK_MLKEM_CLONES void poly_compress10(uint8_t* out, const Poly& p) {
  for (int i = 0; i < kN / 4; ++i) {
    uint32_t t[4];
    for (int j = 0; j < 4; ++j) t[j] = compress<10>(to_positive(barrett_reduce(p.c[4 * i + j])));
    out[5 * i] = static_cast<uint8_t>(t[0]);
    out[5 * i + 1] = static_cast<uint8_t>((t[0] >> 8) | (t[1] << 2));
    out[5 * i + 2] = static_cast<uint8_t>((t[1] >> 6) | (t[2] << 4));
    out[5 * i + 3] = static_cast<uint8_t>((t[2] >> 4) | (t[3] << 6));
    out[5 * i + 4] = static_cast<uint8_t>(t[3] >> 2);
  }
}

void poly_decompress10(Poly& p, const uint8_t* in) {
  for (int i = 0; i < kN / 4; ++i) {
    const uint8_t* b = in + 5 * i;
    const uint32_t t0 = (b[0] | (static_cast<uint32_t>(b[1]) << 8)) & 0x3FF;
    const uint32_t t1 = ((b[1] >> 2) | (static_cast<uint32_t>(b[2]) << 6)) & 0x3FF;
    const uint32_t t2 = ((b[2] >> 4) | (static_cast<uint32_t>(b[3]) << 4)) & 0x3FF;
    const uint32_t t3 = ((b[3] >> 6) | (static_cast<uint32_t>(b[4]) << 2)) & 0x3FF;
    p.c[4 * i] = decompress<10>(t0);
    p.c[4 * i + 1] = decompress<10>(t1);
    p.c[4 * i + 2] = decompress<10>(t2);
    p.c[4 * i + 3] = decompress<10>(t3);
  }
}

void poly_compress4(uint8_t* out, const Poly& p) {
  for (int i = 0; i < kN / 2; ++i) {
    const uint32_t t0 = compress<4>(to_positive(barrett_reduce(p.c[2 * i])));
    const uint32_t t1 = compress<4>(to_positive(barrett_reduce(p.c[2 * i + 1])));
    out[i] = static_cast<uint8_t>(t0 | (t1 << 4));
  }
}

void poly_decompress4(Poly& p, const uint8_t* in) {
  for (int i = 0; i < kN / 2; ++i) {
    p.c[2 * i] = decompress<4>(in[i] & 15u);
    p.c[2 * i + 1] = decompress<4>(in[i] >> 4);
  }
}

// Decompress_1(ByteDecode_1(m)): each bit becomes 0 or 1665, without a branch.
void poly_from_msg(Poly& p, const uint8_t* msg) {
  for (int i = 0; i < kN / 8; ++i) {
    for (int j = 0; j < 8; ++j) {
      const auto mask = static_cast<int16_t>(-static_cast<int16_t>((msg[i] >> j) & 1));
      p.c[8 * i + j] = static_cast<int16_t>(mask & ((kQ + 1) / 2));
    }
  }
}

// ByteEncode_1(Compress_1(p)).
void poly_to_msg(uint8_t* msg, const Poly& p) {
  for (int i = 0; i < kN / 8; ++i) {
    uint8_t byte = 0;
    for (int j = 0; j < 8; ++j) {
      byte |= static_cast<uint8_t>(compress<1>(to_positive(barrett_reduce(p.c[8 * i + j]))) << j);
    }
    msg[i] = byte;
  }
}

// SamplePolyCBD_2 of 128 PRF bytes.
void poly_cbd2(Poly& p, const uint8_t* buf) {
  for (int i = 0; i < kN / 8; ++i) {
    uint32_t w;
    std::memcpy(&w, buf + 4 * i, 4);
    const uint32_t d = (w & 0x55555555u) + ((w >> 1) & 0x55555555u);
    for (int j = 0; j < 8; ++j) {
      const auto a = static_cast<int16_t>((d >> (4 * j)) & 3);
      const auto b = static_cast<int16_t>((d >> (4 * j + 2)) & 3);
      p.c[8 * i + j] = static_cast<int16_t>(a - b);
    }
  }
}

// SamplePolyCBD_2(PRF_2(seed, nonce)).
void poly_noise(Poly& p, const uint8_t seed[32], uint8_t nonce) {
  uint8_t in[33];
  std::memcpy(in, seed, 32);
  in[32] = nonce;
  Shake256 prf;
  prf.absorb(ByteView(in, sizeof in));
  uint8_t buf[128];
  prf.squeeze(buf);
  poly_cbd2(p, buf);
  secure_zero(buf, sizeof buf);
  secure_zero(in, sizeof in);
}

// SampleNTT(rho || x || y): rejection sampling from SHAKE-128.
void poly_sample_ntt(Poly& p, const uint8_t rho[32], uint8_t x, uint8_t y) {
  uint8_t in[34];
  std::memcpy(in, rho, 32);
  in[32] = x;
  in[33] = y;
  Shake128 xof;
  xof.absorb(ByteView(in, sizeof in));
  uint8_t buf[3 * Shake128::kRate];
  xof.squeeze(buf);
  std::size_t len = sizeof buf;
  std::size_t pos = 0;
  int j = 0;
  while (j < kN) {
    if (pos + 3 > len) {
      xof.squeeze(MutableByteView(buf, Shake128::kRate));
      len = Shake128::kRate;
      pos = 0;
    }
    const uint16_t d1 = static_cast<uint16_t>(buf[pos] | ((buf[pos + 1] & 0x0F) << 8));
    const uint16_t d2 = static_cast<uint16_t>((buf[pos + 1] >> 4) | (buf[pos + 2] << 4));
    pos += 3;
    if (d1 < kQ) p.c[j++] = static_cast<int16_t>(d1);
    if (d2 < kQ && j < kN) p.c[j++] = static_cast<int16_t>(d2);
  }
}

namespace {

// Four Keccak sponges side by side, each with one short input block (SampleNTT's 34 bytes,
// PRF's 33). Only the first n of the four are wanted; the others run along on zeros.
struct Sponge4 {
  alignas(32) std::uint64_t s[25][4];
  std::size_t rate;

  Sponge4(std::size_t rate_bytes, const std::uint8_t* const in[4], std::size_t len, int n) : s{}, rate(rate_bytes) {
    for (int j = 0; j < n; ++j) {
      for (std::size_t k = 0; k < len; ++k) s[k / 8][j] ^= static_cast<std::uint64_t>(in[j][k]) << (8 * (k % 8));
    }
    for (int j = 0; j < 4; ++j) {
      s[len / 8][j] ^= std::uint64_t{0x1F} << (8 * (len % 8));
      s[rate / 8 - 1][j] ^= std::uint64_t{0x80} << 56;
    }
  }
  ~Sponge4() { secure_zero(s, sizeof s); }

  // Permutes and writes one block of output of each of the first n sponges.
  void squeeze_block(std::uint8_t* const out[4], int n) {
    keccak_f1600_x4(s);
    for (int j = 0; j < n; ++j) {
      for (std::size_t i = 0; i < rate / 8; ++i) std::memcpy(out[j] + 8 * i, &s[i][j], 8);
    }
  }
};

// Rejection sampling of SampleNTT, resumable: takes what it can from buf, returns the count.
int parse_uniform(Poly& p, int j, const uint8_t* buf, std::size_t len) {
  for (std::size_t pos = 0; j < kN && pos + 3 <= len; pos += 3) {
    const uint16_t d1 = static_cast<uint16_t>(buf[pos] | ((buf[pos + 1] & 0x0F) << 8));
    const uint16_t d2 = static_cast<uint16_t>((buf[pos + 1] >> 4) | (buf[pos + 2] << 4));
    if (d1 < kQ) p.c[j++] = static_cast<int16_t>(d1);
    if (d2 < kQ && j < kN) p.c[j++] = static_cast<int16_t>(d2);
  }
  return j;
}

// SampleNTT(rho || x_i || y_i) for up to four polynomials at once.
void sample_ntt_x4(Poly* const out[4], const uint8_t rho[32], const uint8_t xs[4], const uint8_t ys[4], int n) {
  uint8_t in[4][34];
  const uint8_t* inputs[4] = {in[0], in[1], in[2], in[3]};
  for (int j = 0; j < n; ++j) {
    std::memcpy(in[j], rho, 32);
    in[j][32] = xs[j];
    in[j][33] = ys[j];
  }
  Sponge4 sponge(Shake128::kRate, inputs, 34, n);
  uint8_t buf[4][3 * Shake128::kRate];
  for (int b = 0; b < 3; ++b) {
    uint8_t* outs[4] = {buf[0] + b * Shake128::kRate, buf[1] + b * Shake128::kRate, buf[2] + b * Shake128::kRate,
                        buf[3] + b * Shake128::kRate};
    sponge.squeeze_block(outs, n);
  }
  int count[4] = {0, 0, 0, 0};
  bool done = true;
  for (int j = 0; j < n; ++j) {
    count[j] = parse_uniform(*out[j], 0, buf[j], sizeof buf[j]);
    done = done && count[j] == kN;
  }
  while (!done) {
    uint8_t* outs[4] = {buf[0], buf[1], buf[2], buf[3]};
    sponge.squeeze_block(outs, n);
    done = true;
    for (int j = 0; j < n; ++j) {
      count[j] = parse_uniform(*out[j], count[j], buf[j], Shake128::kRate);
      done = done && count[j] == kN;
    }
  }
}

// SamplePolyCBD_2(PRF_2(seed, nonce_i)) for up to four polynomials at once.
void noise_x4(Poly* const out[4], const uint8_t seed[32], const uint8_t nonces[4], int n) {
  uint8_t in[4][33];
  const uint8_t* inputs[4] = {in[0], in[1], in[2], in[3]};
  for (int j = 0; j < n; ++j) {
    std::memcpy(in[j], seed, 32);
    in[j][32] = nonces[j];
  }
  Sponge4 sponge(Shake256::kRate, inputs, 33, n);
  uint8_t buf[4][Shake256::kRate];
  uint8_t* outs[4] = {buf[0], buf[1], buf[2], buf[3]};
  sponge.squeeze_block(outs, n);
  for (int j = 0; j < n; ++j) poly_cbd2(*out[j], buf[j]);
  secure_zero(buf, sizeof buf);
  secure_zero(in, sizeof in);
}

// Noise polynomials out[i] = CBD(PRF(seed, first_nonce + i)), four at a time.
void noise_batch(Poly* const* out, int count, const uint8_t seed[32], uint8_t first_nonce) {
  for (int base = 0; base < count; base += 4) {
    const int n = std::min(4, count - base);
    Poly* polys[4] = {};
    uint8_t nonces[4] = {};
    for (int j = 0; j < n; ++j) {
      polys[j] = out[base + j];
      nonces[j] = static_cast<uint8_t>(first_nonce + base + j);
    }
    noise_x4(polys, seed, nonces, n);
  }
}

}  // namespace

void expand_matrix(Matrix& a, const uint8_t rho[32]) {
  for (int base = 0; base < kK * kK; base += 4) {
    const int n = std::min(4, kK * kK - base);
    Poly* polys[4] = {};
    uint8_t xs[4] = {};
    uint8_t ys[4] = {};
    for (int j = 0; j < n; ++j) {
      const int idx = base + j;  // A_hat[i][j'] = SampleNTT(rho || j' || i)
      polys[j] = &a[idx];
      xs[j] = static_cast<uint8_t>(idx % kK);
      ys[j] = static_cast<uint8_t>(idx / kK);
    }
    sample_ntt_x4(polys, rho, xs, ys, n);
  }
}

bool encaps_key_modulus_ok(const uint8_t* ek) {
  for (std::size_t i = 0; i < kK * kPolyBytes / 3; ++i) {
    const uint8_t b0 = ek[3 * i], b1 = ek[3 * i + 1], b2 = ek[3 * i + 2];
    const unsigned d1 = b0 | ((b1 & 0x0Fu) << 8);
    const unsigned d2 = (b1 >> 4) | (static_cast<unsigned>(b2) << 4);
    if (d1 >= static_cast<unsigned>(kQ) || d2 >= static_cast<unsigned>(kQ)) return false;
  }
  return true;
}

namespace {

void sha3_256_into(uint8_t out[32], ByteView data) {
  Sha3_256 h;
  h.absorb(data);
  const auto d = h.finish();
  std::memcpy(out, d.data(), 32);
}

// G(a || b) = SHA3-512, split into two 32-byte halves.
void hash_g(uint8_t out[64], ByteView a, ByteView b) {
  Sha3_512 h;
  h.absorb(a);
  h.absorb(b);
  auto d = h.finish();
  std::memcpy(out, d.data(), 64);
  secure_zero(d.data(), d.size());
}

}  // namespace

void public_key_from_bytes(PublicKey& pk, const uint8_t* ek, bool with_hash) {
  std::memcpy(pk.bytes, ek, kEncapsKeyBytes);
  for (int i = 0; i < kK; ++i) poly_from_bytes(pk.t_hat[i], ek + i * kPolyBytes);
  std::memcpy(pk.rho, ek + kK * kPolyBytes, 32);
  expand_matrix(pk.a_hat, pk.rho);
  if (with_hash) sha3_256_into(pk.h, ByteView(ek, kEncapsKeyBytes));
}

void keygen(PrivateKey& sk, PublicKey& pk, const uint8_t d[32], const uint8_t z[32]) {
  uint8_t rho_sigma[64];
  const uint8_t k_byte = kK;
  hash_g(rho_sigma, ByteView(d, 32), ByteView(&k_byte, 1));
  std::memcpy(pk.rho, rho_sigma, 32);
  const uint8_t* sigma = rho_sigma + 32;
  expand_matrix(pk.a_hat, pk.rho);

  Poly e[kK];
  Poly* const noise[2 * kK] = {&sk.s_hat[0], &sk.s_hat[1], &sk.s_hat[2], &e[0], &e[1], &e[2]};
  noise_batch(noise, 2 * kK, sigma, 0);
  for (int i = 0; i < kK; ++i) poly_ntt(sk.s_hat[i]);
  for (int i = 0; i < kK; ++i) poly_ntt(e[i]);
  for (int i = 0; i < kK; ++i) {
    poly_basemul_acc(pk.t_hat[i], &pk.a_hat[i * kK], sk.s_hat, 1);
    poly_tomont(pk.t_hat[i]);
    poly_add(pk.t_hat[i], e[i]);
    poly_reduce(pk.t_hat[i]);
  }
  for (int i = 0; i < kK; ++i) poly_to_bytes(pk.bytes + i * kPolyBytes, pk.t_hat[i]);
  std::memcpy(pk.bytes + kK * kPolyBytes, pk.rho, 32);
  sha3_256_into(pk.h, ByteView(pk.bytes, kEncapsKeyBytes));
  std::memcpy(sk.z, z, 32);
  secure_zero(e, sizeof e);
  secure_zero(rho_sigma, sizeof rho_sigma);
}

void private_key_to_bytes(uint8_t* dk, const PrivateKey& sk, const PublicKey& pk) {
  for (int i = 0; i < kK; ++i) poly_to_bytes(dk + i * kPolyBytes, sk.s_hat[i]);
  std::memcpy(dk + kK * kPolyBytes, pk.bytes, kEncapsKeyBytes);
  std::memcpy(dk + kK * kPolyBytes + kEncapsKeyBytes, pk.h, 32);
  std::memcpy(dk + kK * kPolyBytes + kEncapsKeyBytes + 32, sk.z, 32);
}

// K-PKE.Encrypt(ek, m, r).
void pke_encrypt(uint8_t* ct, const PublicKey& pk, const uint8_t m[32], const uint8_t r[32]) {
  struct Scratch {
    Poly y[kK];
    Poly e1[kK];
    Poly e2;
    Poly mu;
    Poly u[kK];
    Poly v;
    ~Scratch() { secure_zero(this, sizeof *this); }
  } s;
  Poly* const noise[2 * kK + 1] = {&s.y[0], &s.y[1], &s.y[2], &s.e1[0], &s.e1[1], &s.e1[2], &s.e2};
  noise_batch(noise, 2 * kK + 1, r, 0);
  for (int i = 0; i < kK; ++i) poly_ntt(s.y[i]);
  // u = NTT^-1(A^T y) + e1: row i of A^T is column i of A.
  for (int i = 0; i < kK; ++i) {
    poly_basemul_acc(s.u[i], &pk.a_hat[i], s.y, kK);
    poly_invntt(s.u[i]);
    poly_add(s.u[i], s.e1[i]);
  }
  poly_basemul_acc(s.v, pk.t_hat, s.y, 1);
  poly_invntt(s.v);
  poly_from_msg(s.mu, m);
  poly_add(s.v, s.e2);
  poly_add(s.v, s.mu);
  for (int i = 0; i < kK; ++i) poly_compress10(ct + i * kPolyCompressedBytesU, s.u[i]);
  poly_compress4(ct + kK * kPolyCompressedBytesU, s.v);
}

// K-PKE.Decrypt(dk, c).
void pke_decrypt(uint8_t m[32], const PrivateKey& sk, const uint8_t* ct) {
  struct Scratch {
    Poly u[kK];
    Poly v;
    Poly w;
    ~Scratch() { secure_zero(this, sizeof *this); }
  } s;
  for (int i = 0; i < kK; ++i) {
    poly_decompress10(s.u[i], ct + i * kPolyCompressedBytesU);
    poly_ntt(s.u[i]);
  }
  poly_decompress4(s.v, ct + kK * kPolyCompressedBytesU);
  poly_basemul_acc(s.w, sk.s_hat, s.u, 1);
  poly_invntt(s.w);
  poly_sub_from(s.w, s.v);
  poly_to_msg(m, s.w);
}

void encaps(uint8_t* ct, uint8_t key[32], const PublicKey& pk, const uint8_t m[32]) {
  uint8_t kr[64];
  hash_g(kr, ByteView(m, 32), ByteView(pk.h, 32));
  pke_encrypt(ct, pk, m, kr + 32);
  std::memcpy(key, kr, 32);
  secure_zero(kr, sizeof kr);
}

void decaps(uint8_t key[32], const PrivateKey& sk, const PublicKey& pk, const uint8_t* ct) {
  uint8_t m[32];
  uint8_t kr[64];
  uint8_t rejection[32];
  uint8_t ct2[kCiphertextBytes];
  pke_decrypt(m, sk, ct);
  hash_g(kr, ByteView(m, 32), ByteView(pk.h, 32));
  {
    Shake256 j;
    j.absorb(ByteView(sk.z, 32));
    j.absorb(ByteView(ct, kCiphertextBytes));
    j.squeeze(rejection);
  }
  pke_encrypt(ct2, pk, m, kr + 32);
  // The whole ciphertext is compared; the mask selects K' or the rejection key.
  uint8_t diff = 0;
  for (std::size_t i = 0; i < kCiphertextBytes; ++i) diff |= static_cast<uint8_t>(ct[i] ^ ct2[i]);
  // 0xFF when they differ, 0x00 when equal. The empty asm hides the value from the
  // optimiser, so the selection below cannot become a branch.
  auto differ = static_cast<uint8_t>(-static_cast<int>((static_cast<uint32_t>(diff) + 0xFFu) >> 8));
  __asm__("" : "+r"(differ));
  for (int i = 0; i < 32; ++i) {
    key[i] = static_cast<uint8_t>(kr[i] ^ (differ & (kr[i] ^ rejection[i])));
  }
  secure_zero(m, sizeof m);
  secure_zero(kr, sizeof kr);
  secure_zero(rejection, sizeof rejection);
  secure_zero(ct2, sizeof ct2);
}

PrivateKey::~PrivateKey() { secure_zero(this, sizeof *this); }

}  // namespace mlkem_detail

using namespace mlkem_detail;

bool mlkem768_check_encaps_key(ByteView ek) {
  return ek.size() == kMlKem768EncapsKeySize && encaps_key_modulus_ok(ek.data());
}

bool mlkem768_check_decaps_key(ByteView dk) {
  if (dk.size() != kMlKem768DecapsKeySize) return false;
  Sha3_256 h;
  h.absorb(dk.subspan(kK * kPolyBytes, kEncapsKeyBytes));
  const auto digest = h.finish();
  return ct_equal(ByteView(digest), dk.subspan(kK * kPolyBytes + kEncapsKeyBytes, 32));
}

Result<MlKem768KeyPair> mlkem768_keygen_internal(ByteView d, ByteView z) {
  if (d.size() != 32 || z.size() != 32) return fail(Error::InvalidLength);
  auto pk = std::make_unique<PublicKey>();
  auto sk = std::make_unique<PrivateKey>();
  keygen(*sk, *pk, d.data(), z.data());
  MlKem768KeyPair out;
  out.encaps_key.assign(pk->bytes, pk->bytes + kEncapsKeyBytes);
  out.decaps_key.assign(kDecapsKeyBytes, 0);
  private_key_to_bytes(out.decaps_key.data(), *sk, *pk);
  return out;
}

Result<MlKem768KeyPair> mlkem768_keygen(RandomSource& random) {
  auto seed = random.secret_bytes(64);
  if (!seed) return std::unexpected(seed.error());
  return mlkem768_keygen_internal(ByteView(*seed).first(32), ByteView(*seed).subspan(32));
}

Result<MlKem768Encapsulation> mlkem768_encaps_internal(ByteView ek, ByteView m) {
  if (ek.size() != kEncapsKeyBytes || m.size() != 32) return fail(Error::InvalidLength);
  if (!encaps_key_modulus_ok(ek.data())) return fail(Error::InvalidPublicKey);
  auto pk = std::make_unique<PublicKey>();
  public_key_from_bytes(*pk, ek.data(), true);
  MlKem768Encapsulation out;
  out.ciphertext.assign(kCiphertextBytes, 0);
  out.shared_secret.assign(32, 0);
  encaps(out.ciphertext.data(), out.shared_secret.data(), *pk, m.data());
  return out;
}

Result<MlKem768Encapsulation> mlkem768_encaps(ByteView ek, RandomSource& random) {
  auto m = random.secret_bytes(32);
  if (!m) return std::unexpected(m.error());
  return mlkem768_encaps_internal(ek, *m);
}

Result<SecretBytes> mlkem768_decaps(ByteView dk, ByteView ciphertext) {
  if (dk.size() != kDecapsKeyBytes || ciphertext.size() != kCiphertextBytes) return fail(Error::InvalidLength);
  if (!mlkem768_check_decaps_key(dk)) return fail(Error::InvalidPrivateKey);
  auto pk = std::make_unique<PublicKey>();
  auto sk = std::make_unique<PrivateKey>();
  for (int i = 0; i < kK; ++i) poly_from_bytes(sk->s_hat[i], dk.data() + i * kPolyBytes);
  public_key_from_bytes(*pk, dk.data() + kK * kPolyBytes, false);
  std::memcpy(pk->h, dk.data() + kK * kPolyBytes + kEncapsKeyBytes, 32);
  std::memcpy(sk->z, dk.data() + kK * kPolyBytes + kEncapsKeyBytes + 32, 32);
  SecretBytes key(32);
  decaps(key.data(), *sk, *pk, ciphertext.data());
  return key;
}

}  // namespace melvok_crypto::primitives
