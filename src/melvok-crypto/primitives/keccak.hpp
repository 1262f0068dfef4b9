#pragma once
// Keccak-f[1600] and the FIPS 202 functions on it: SHA3-256, SHA3-512, SHAKE128, SHAKE256.
// The XOFs squeeze incrementally: any number of squeeze calls of any sizes give the same
// stream as one big squeeze.
#include <array>
#include <cstddef>
#include <cstdint>

#include "melvok-crypto/primitives/bytes.hpp"

namespace melvok_crypto::primitives {

// The permutation itself, 24 rounds, on 25 lanes (lane x + 5y at index x + 5y).
void keccak_f1600(std::uint64_t state[25]) noexcept;

// Four independent permutations at once: lane i of state j at states[i][j]. Uses AVX-512 or
// AVX2 when the processor has them (chosen at run time), plain 64-bit code otherwise.
void keccak_f1600_x4(std::uint64_t states[25][4]) noexcept;

// A Keccak sponge with a byte rate and a domain-separation suffix (0x06 SHA3, 0x1F SHAKE).
// Absorb, then squeeze; absorbing after the first squeeze is a programming error (throws
// std::logic_error). The state is wiped on destruction.
class KeccakSponge {
 public:
  KeccakSponge(std::size_t rate_bytes, std::uint8_t domain) noexcept;
  ~KeccakSponge();
  KeccakSponge(const KeccakSponge&) = default;
  KeccakSponge& operator=(const KeccakSponge&) = default;

  void absorb(ByteView data);
  void squeeze(MutableByteView out) noexcept;
  // Starts over with an empty input.
  void reset() noexcept;
  std::size_t rate() const noexcept { return rate_; }

 private:
  void finish_absorb() noexcept;

  std::uint64_t state_[25];
  std::size_t rate_;
  std::size_t pos_;  // absorbing: bytes taken into the current block; squeezing: bytes given out of it
  std::uint8_t domain_;
  bool squeezing_;
};

class Shake128 : public KeccakSponge {
 public:
  static constexpr std::size_t kRate = 168;
  Shake128() noexcept : KeccakSponge(kRate, 0x1F) {}
  explicit Shake128(ByteView data) : Shake128() { absorb(data); }
};

class Shake256 : public KeccakSponge {
 public:
  static constexpr std::size_t kRate = 136;
  Shake256() noexcept : KeccakSponge(kRate, 0x1F) {}
  explicit Shake256(ByteView data) : Shake256() { absorb(data); }
};

class Sha3_256 : public KeccakSponge {
 public:
  Sha3_256() noexcept : KeccakSponge(136, 0x06) {}
  std::array<std::uint8_t, 32> finish() noexcept;
};

class Sha3_512 : public KeccakSponge {
 public:
  Sha3_512() noexcept : KeccakSponge(72, 0x06) {}
  std::array<std::uint8_t, 64> finish() noexcept;
};

Bytes sha3_256(ByteView data);
Bytes sha3_512(ByteView data);
Bytes shake128(ByteView data, std::size_t out_len);
Bytes shake256(ByteView data, std::size_t out_len);

}  // namespace melvok_crypto::primitives
