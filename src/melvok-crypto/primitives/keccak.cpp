#include "melvok-crypto/primitives/keccak.hpp"

#include <bit>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "melvok-crypto/primitives/keccak_internal.hpp"

namespace melvok_crypto::primitives {

static_assert(std::endian::native == std::endian::little, "the sponge reads lanes as little-endian bytes");

namespace {

constexpr std::uint64_t kRoundConstants[24] = {
    0x0000000000000001ULL, 0x0000000000008082ULL, 0x800000000000808aULL, 0x8000000080008000ULL,
    0x000000000000808bULL, 0x0000000080000001ULL, 0x8000000080008081ULL, 0x8000000000008009ULL,
    0x000000000000008aULL, 0x0000000000000088ULL, 0x0000000080008009ULL, 0x000000008000000aULL,
    0x000000008000808bULL, 0x800000000000008bULL, 0x8000000000008089ULL, 0x8000000000008003ULL,
    0x8000000000008002ULL, 0x8000000000000080ULL, 0x000000000000800aULL, 0x800000008000000aULL,
    0x8000000080008081ULL, 0x8000000000008080ULL, 0x0000000080000001ULL, 0x8000000080008008ULL,
};

// Rotation of lane x + 5y (rho).
constexpr int kRho[25] = {
    0, 1, 62, 28, 27,    //
    36, 44, 6, 55, 20,   //
    3, 10, 43, 25, 39,   //
    41, 45, 15, 21, 8,   //
    18, 2, 61, 56, 14,
};

// Where lane x + 5y lands after pi: (y, 2x + 3y).
constexpr int pi_target(int i) {
  const int x = i % 5;
  const int y = i / 5;
  return y + 5 * ((2 * x + 3 * y) % 5);
}

}  // namespace

// Every loop has constant bounds and indices, so the compiler unrolls them and keeps the
// lanes in registers.
void keccak_f1600(std::uint64_t state[25]) noexcept {
  std::uint64_t a[25];
  std::memcpy(a, state, sizeof a);
  for (int round = 0; round < 24; ++round) {
    std::uint64_t c[5];
    std::uint64_t d[5];
    std::uint64_t b[25];
#pragma GCC unroll 5
    for (int x = 0; x < 5; ++x) c[x] = a[x] ^ a[x + 5] ^ a[x + 10] ^ a[x + 15] ^ a[x + 20];
#pragma GCC unroll 5
    for (int x = 0; x < 5; ++x) d[x] = c[(x + 4) % 5] ^ std::rotl(c[(x + 1) % 5], 1);
#pragma GCC unroll 25
    for (int i = 0; i < 25; ++i) b[pi_target(i)] = std::rotl(a[i] ^ d[i % 5], kRho[i]);
#pragma GCC unroll 25
    for (int i = 0; i < 25; ++i) {
      const int x = i % 5;
      const int row = i - x;
      a[i] = b[i] ^ (~b[row + (x + 1) % 5] & b[row + (x + 2) % 5]);
    }
    a[0] ^= kRoundConstants[round];
  }
  std::memcpy(state, a, sizeof a);
}

namespace keccak_detail {

// Four permutations one after the other on plain 64-bit lanes: the form for processors
// without AVX2 and for other architectures.
void keccak_f1600_x4_portable(std::uint64_t states[25][4]) noexcept {
  for (int j = 0; j < 4; ++j) {
    std::uint64_t s[25];
    for (int i = 0; i < 25; ++i) s[i] = states[i][j];
    keccak_f1600(s);
    for (int i = 0; i < 25; ++i) states[i][j] = s[i];
  }
}

}  // namespace keccak_detail

#if defined(__x86_64__)

namespace {

// Four lanes side by side, lane i of state j in element j. No function here takes or
// returns a Lanes4 by value: without AVX enabled in the caller that would change the
// calling convention, which clang refuses and gcc warns about.
using Lanes4 = std::uint64_t __attribute__((vector_size(32)));

template <int I>
[[gnu::always_inline]] inline void rho_pi_step(Lanes4 (&b)[25], const Lanes4 (&a)[25], const Lanes4 (&d)[5]) {
  constexpr int r = kRho[I];
  const Lanes4 t = a[I] ^ d[I % 5];
  if constexpr (r == 0) {
    b[pi_target(I)] = t;
  } else {
    b[pi_target(I)] = (t << r) | (t >> (64 - r));
  }
}

template <std::size_t... I>
[[gnu::always_inline]] inline void rho_pi(Lanes4 (&b)[25], const Lanes4 (&a)[25], const Lanes4 (&d)[5],
                                          std::index_sequence<I...>) {
  (rho_pi_step<static_cast<int>(I)>(b, a, d), ...);
}

// The same rounds as keccak_f1600 on vectors of four lanes. The rotations need constant
// counts, so rho and pi are expanded from a template rather than a loop. Inlined into each
// instruction-set variant below, which compiles it with that variant's instructions.
[[gnu::always_inline]] inline void rounds_x4(std::uint64_t states[25][4]) {
  Lanes4 a[25];
  std::memcpy(a, states, sizeof a);
  for (int round = 0; round < 24; ++round) {
    Lanes4 c[5];
    Lanes4 d[5];
    Lanes4 b[25];
#pragma GCC unroll 5
    for (int x = 0; x < 5; ++x) c[x] = a[x] ^ a[x + 5] ^ a[x + 10] ^ a[x + 15] ^ a[x + 20];
#pragma GCC unroll 5
    for (int x = 0; x < 5; ++x) {
      const Lanes4& e = c[(x + 1) % 5];
      d[x] = c[(x + 4) % 5] ^ ((e << 1) | (e >> 63));
    }
    rho_pi(b, a, d, std::make_index_sequence<25>{});
#pragma GCC unroll 25
    for (int i = 0; i < 25; ++i) {
      const int x = i % 5;
      const int row = i - x;
      a[i] = b[i] ^ (~b[row + (x + 1) % 5] & b[row + (x + 2) % 5]);
    }
    a[0] ^= kRoundConstants[round];
  }
  std::memcpy(states, a, sizeof a);
}

}  // namespace

namespace keccak_detail {

// AVX-512 (VL) gives 64-bit rotates and a three-input logic instruction for chi.
[[gnu::target("arch=x86-64-v4")]] void keccak_f1600_x4_avx512(std::uint64_t states[25][4]) noexcept {
  rounds_x4(states);
}

[[gnu::target("avx2")]] void keccak_f1600_x4_avx2(std::uint64_t states[25][4]) noexcept { rounds_x4(states); }

}  // namespace keccak_detail

#endif

namespace {

using KeccakX4 = void (*)(std::uint64_t (*)[4]) noexcept;

KeccakX4 pick_keccak_x4() noexcept {
#if defined(__x86_64__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("x86-64-v4")) return keccak_detail::keccak_f1600_x4_avx512;
  if (__builtin_cpu_supports("avx2")) return keccak_detail::keccak_f1600_x4_avx2;
#endif
  return keccak_detail::keccak_f1600_x4_portable;
}

}  // namespace

void keccak_f1600_x4(std::uint64_t states[25][4]) noexcept {
  static const KeccakX4 chosen = pick_keccak_x4();
  chosen(states);
}

KeccakSponge::KeccakSponge(std::size_t rate_bytes, std::uint8_t domain) noexcept
    : state_{}, rate_(rate_bytes), pos_(0), domain_(domain), squeezing_(false) {}

KeccakSponge::~KeccakSponge() { secure_zero(state_, sizeof state_); }

void KeccakSponge::reset() noexcept {
  std::memset(state_, 0, sizeof state_);
  pos_ = 0;
  squeezing_ = false;
}

void KeccakSponge::absorb(ByteView data) {
  if (squeezing_) throw std::logic_error("keccak: absorb after squeeze");
  auto* bytes = reinterpret_cast<std::uint8_t*>(state_);
  const std::uint8_t* in = data.data();
  std::size_t len = data.size();
  // Finish a partial block first.
  if (pos_ != 0) {
    while (len > 0 && pos_ < rate_) {
      bytes[pos_++] ^= *in++;
      --len;
    }
    if (pos_ == rate_) {
      keccak_f1600(state_);
      pos_ = 0;
    }
  }
  // Whole blocks lane by lane.
  const std::size_t lanes = rate_ / 8;
  while (len >= rate_) {
    for (std::size_t i = 0; i < lanes; ++i) {
      std::uint64_t lane;
      std::memcpy(&lane, in + 8 * i, 8);
      state_[i] ^= lane;
    }
    keccak_f1600(state_);
    in += rate_;
    len -= rate_;
  }
  for (std::size_t i = 0; i < len; ++i) bytes[pos_ + i] ^= in[i];
  pos_ += len;
}

void KeccakSponge::finish_absorb() noexcept {
  auto* bytes = reinterpret_cast<std::uint8_t*>(state_);
  bytes[pos_] ^= domain_;
  bytes[rate_ - 1] ^= 0x80;
  keccak_f1600(state_);
  pos_ = 0;
  squeezing_ = true;
}

void KeccakSponge::squeeze(MutableByteView out) noexcept {
  if (!squeezing_) finish_absorb();
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(state_);
  std::uint8_t* dst = out.data();
  std::size_t len = out.size();
  while (len > 0) {
    if (pos_ == rate_) {
      keccak_f1600(state_);
      pos_ = 0;
    }
    const std::size_t take = len < rate_ - pos_ ? len : rate_ - pos_;
    std::memcpy(dst, bytes + pos_, take);
    pos_ += take;
    dst += take;
    len -= take;
  }
}

std::array<std::uint8_t, 32> Sha3_256::finish() noexcept {
  std::array<std::uint8_t, 32> out;
  squeeze(out);
  reset();
  return out;
}

std::array<std::uint8_t, 64> Sha3_512::finish() noexcept {
  std::array<std::uint8_t, 64> out;
  squeeze(out);
  reset();
  return out;
}

Bytes sha3_256(ByteView data) {
  Sha3_256 h;
  h.absorb(data);
  const auto d = h.finish();
  return Bytes(d.begin(), d.end());
}

Bytes sha3_512(ByteView data) {
  Sha3_512 h;
  h.absorb(data);
  const auto d = h.finish();
  return Bytes(d.begin(), d.end());
}

Bytes shake128(ByteView data, std::size_t out_len) {
  Shake128 x(data);
  Bytes out(out_len);
  x.squeeze(out);
  return out;
}

Bytes shake256(ByteView data, std::size_t out_len) {
  Shake256 x(data);
  Bytes out(out_len);
  x.squeeze(out);
  return out;
}

}  // namespace melvok_crypto::primitives
