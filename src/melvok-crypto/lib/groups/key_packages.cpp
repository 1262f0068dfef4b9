// Key packages of this device, for other devices to add it to their groups.
#include "melvok-crypto/lib/groups/group_engine.hpp"
#include "melvok-crypto/lib/groups/groups.hpp"
#include "melvok-crypto/mls/crypto.hpp"

namespace melvok_crypto {

// Builds the requested number of key packages, plus one marked as last resort if asked, and checks
// those that come from other devices. Making them runs under the state lock with one credential
// shared by the whole batch, and a single save comes before the encoded packages are returned, so
// an error on the way yields no partial list. Reading needs no handle and changes no state.
CryptoResult<std::vector<Bytes>> key_packages_make(const CryptoHandle& handle, std::uint32_t count, bool last_resort) {
  auto guard = state_lock(handle);
  if (auto s = sealing_allowed(guard); !s) return crypto_fail(s.error());
  const AppState& app = guard.app();
  auto credential = credential_make(app);
  if (!credential) return crypto_fail(credential.error());
  Engine engine(guard);
  std::vector<Bytes> out;
  // Widened to 64 bits so that the largest 32-bit count plus one does not wrap to zero.
  const std::uint64_t passes = std::uint64_t{count} + (last_resort ? 1 : 0);
  out.reserve(static_cast<std::size_t>(passes));
  for (std::uint64_t i = 0; i < passes; ++i) {
    if (app.leaf.signature_scheme != kSchemeEd25519) {
      return crypto_fail(engine_refusal("ciphersuite and signature scheme mismatch"));
    }
    mls::KeyPackageOptions options;
    options.cipher_suite = kCipherSuite;
    options.credential = credential->credential;
    options.signature_public_key = credential->signature_key;
    options.capabilities = leaf_capabilities();
    options.lifetime = mls::default_lifetime(now_seconds());
    // The extra package comes last: with count 3 the passes are 0 to 3 and pass 3 is the last
    // resort. With count 0 it is the sole package.
    options.last_resort = last_resort && i == count;
    auto made = mls::make_key_package(engine.provider, leaf_private_key(app), options);
    if (!made) return crypto_fail(engine_error(made.error()));
    out.push_back(std::move(made->encoded));
  }
  if (auto s = state_save(guard); !s) return crypto_fail(s.error());
  return out;
}

// Decodes, has the MLS layer check the package for this cipher suite at the current time, then
// demands hybrid length for both the init key and the leaf's encryption key.
CryptoResult<mls::KeyPackage> key_package_read(ByteView bytes) {
  auto key_package = mls::decode<mls::KeyPackage>(bytes);
  if (!key_package) return crypto_fail(CryptoError::malformed(key_package.error().render()));
  auto suite = mls::suite_for(kCipherSuite);
  if (!suite) return crypto_fail(engine_error(suite.error()));
  if (auto s = mls::check_key_package(**suite, *key_package, now_seconds()); !s) {
    return crypto_fail(CryptoError::invalid_credential(s.error().render()));
  }
  if (key_package->init_key.size() != kHybridKeySize || key_package->leaf_node.encryption_key.size() != kHybridKeySize) {
    return crypto_fail(CryptoError::malformed(texts::kHybridKeyLength));
  }
  return std::move(*key_package);
}

}  // namespace melvok_crypto
