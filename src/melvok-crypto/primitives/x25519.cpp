#include "melvok-crypto/primitives/x25519.hpp"

#include <sodium.h>

#include "melvok-crypto/primitives/sodium_init.hpp"

namespace melvok_crypto::primitives {

Result<SecretBytes> x25519(ByteView private_key, ByteView public_key) {
  if (private_key.size() != kX25519KeySize || public_key.size() != kX25519KeySize) return fail(Error::InvalidLength);
  detail::ensure_sodium();
  SecretBytes out(kX25519KeySize);
  // libsodium answers -1 exactly when the result is all zero (a low-order point).
  if (crypto_scalarmult(out.data(), private_key.data(), public_key.data()) != 0) return fail(Error::InvalidPublicKey);
  return out;
}

Result<Bytes> x25519_public_key(ByteView private_key) {
  if (private_key.size() != kX25519KeySize) return fail(Error::InvalidLength);
  detail::ensure_sodium();
  Bytes out(kX25519KeySize);
  if (crypto_scalarmult_base(out.data(), private_key.data()) != 0) return fail(Error::InvalidPrivateKey);
  return out;
}

Result<X25519KeyPair> x25519_generate(RandomSource& random) {
  auto sk = random.secret_bytes(kX25519KeySize);
  if (!sk) return std::unexpected(sk.error());
  auto pk = x25519_public_key(*sk);
  if (!pk) return std::unexpected(pk.error());
  return X25519KeyPair{std::move(*sk), std::move(*pk)};
}

}  // namespace melvok_crypto::primitives
