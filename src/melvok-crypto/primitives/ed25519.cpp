#include "melvok-crypto/primitives/ed25519.hpp"

#include <sodium.h>

#include "melvok-crypto/primitives/sodium_init.hpp"

namespace melvok_crypto::primitives {

namespace {
// The libsodium 64-byte secret key for a private key given as seed or as seed || pk.
Status expand(ByteView private_key, SecretBytes& sk, Bytes& pk) {
  if (private_key.size() != kEd25519SeedSize && private_key.size() != crypto_sign_SECRETKEYBYTES) {
    return fail(Error::InvalidLength);
  }
  detail::ensure_sodium();
  sk.assign(crypto_sign_SECRETKEYBYTES, 0);
  pk.assign(crypto_sign_PUBLICKEYBYTES, 0);
  if (crypto_sign_seed_keypair(pk.data(), sk.data(), private_key.data()) != 0) return fail(Error::BackendFailure);
  if (private_key.size() == crypto_sign_SECRETKEYBYTES &&
      !ct_equal(private_key.subspan(kEd25519SeedSize), ByteView(pk))) {
    return fail(Error::InvalidLength);  // the public half does not belong to the seed
  }
  return {};
}
}  // namespace

Result<Ed25519KeyPair> ed25519_keypair_from_seed(ByteView seed) {
  if (seed.size() != kEd25519SeedSize) return fail(Error::InvalidLength);
  SecretBytes sk;
  Bytes pk;
  if (auto st = expand(seed, sk, pk); !st) return std::unexpected(st.error());
  return Ed25519KeyPair{to_secret(seed), std::move(pk)};
}

Result<Ed25519KeyPair> ed25519_generate(RandomSource& random) {
  auto seed = random.secret_bytes(kEd25519SeedSize);
  if (!seed) return std::unexpected(seed.error());
  return ed25519_keypair_from_seed(*seed);
}

Result<Bytes> ed25519_public_key(ByteView private_key) {
  SecretBytes sk;
  Bytes pk;
  if (auto st = expand(private_key, sk, pk); !st) return std::unexpected(st.error());
  return pk;
}

Result<Bytes> ed25519_sign(ByteView private_key, ByteView message) {
  SecretBytes sk;
  Bytes pk;
  if (auto st = expand(private_key, sk, pk); !st) return std::unexpected(st.error());
  Bytes sig(crypto_sign_BYTES);
  if (crypto_sign_detached(sig.data(), nullptr, message.data(), message.size(), sk.data()) != 0) {
    return fail(Error::BackendFailure);
  }
  return sig;
}

bool ed25519_verify(ByteView public_key, ByteView message, ByteView signature) {
  if (public_key.size() != kEd25519PublicKeySize || signature.size() != kEd25519SignatureSize) return false;
  detail::ensure_sodium();
  return crypto_sign_verify_detached(signature.data(), message.data(), message.size(), public_key.data()) == 0;
}

}  // namespace melvok_crypto::primitives
