#include "melvok-crypto/primitives/random.hpp"

#include <sodium.h>

#include <stdexcept>

#include "melvok-crypto/primitives/sodium_init.hpp"

namespace melvok_crypto::primitives {

namespace detail {
void ensure_sodium() {
  static const int ready = sodium_init();
  if (ready < 0) throw std::runtime_error("libsodium cannot be initialised");
}
}  // namespace detail

Result<Bytes> RandomSource::bytes(std::size_t n) {
  Bytes out(n);
  if (auto st = fill(out); !st) return std::unexpected(st.error());
  return out;
}

Result<SecretBytes> RandomSource::secret_bytes(std::size_t n) {
  SecretBytes out(n);
  if (auto st = fill(out); !st) return std::unexpected(st.error());
  return out;
}

Status OsRandom::fill(MutableByteView out) {
  detail::ensure_sodium();
  if (!out.empty()) randombytes_buf(out.data(), out.size());
  return {};
}

RandomSource& os_random() {
  static OsRandom source;
  return source;
}

DeterministicRandom::DeterministicRandom(ByteView seed) { stream_.absorb(seed); }

DeterministicRandom::DeterministicRandom(std::uint64_t seed) {
  std::uint8_t le[8];
  for (int i = 0; i < 8; ++i) le[i] = static_cast<std::uint8_t>(seed >> (8 * i));
  stream_.absorb(le);
}

Status DeterministicRandom::fill(MutableByteView out) {
  stream_.squeeze(out);
  return {};
}

}  // namespace melvok_crypto::primitives
