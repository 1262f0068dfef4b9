#pragma once
// Random sources: the operating system's, and a deterministic one for tests and vectors.
#include <cstdint>

#include "melvok-crypto/primitives/bytes.hpp"
#include "melvok-crypto/primitives/error.hpp"
#include "melvok-crypto/primitives/keccak.hpp"

namespace melvok_crypto::primitives {

class RandomSource {
 public:
  virtual ~RandomSource() = default;
  // Fills out completely or fails with RandomFailure.
  virtual Status fill(MutableByteView out) = 0;

  Result<Bytes> bytes(std::size_t n);
  Result<SecretBytes> secret_bytes(std::size_t n);
};

// Draws straight from the kernel (getrandom through libsodium). Holds no state, so it is
// safe to share between threads.
class OsRandom final : public RandomSource {
 public:
  Status fill(MutableByteView out) override;
};

// The process-wide OS source.
RandomSource& os_random();

// A reproducible stream: SHAKE-256 over the seed, squeezed as bytes are asked for. For tests
// only; not safe to share between threads. The state is wiped when it is destroyed.
class DeterministicRandom final : public RandomSource {
 public:
  explicit DeterministicRandom(ByteView seed);
  explicit DeterministicRandom(std::uint64_t seed);
  Status fill(MutableByteView out) override;

 private:
  Shake256 stream_;
};

}  // namespace melvok_crypto::primitives
