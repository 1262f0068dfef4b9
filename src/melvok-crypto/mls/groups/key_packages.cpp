#include "melvok-crypto/mls/groups/key_packages.hpp"

#include "melvok-crypto/mls/signing.hpp"

namespace melvok_crypto::mls {

namespace {
constexpr std::uint8_t kBundleVersion = 1;
constexpr std::uint64_t kLifetimeBefore = 3600;
constexpr std::uint64_t kLifetimeAfter = 7257600;
}  // namespace

std::vector<std::uint16_t> supported_cipher_suites() {
  return {cipher_suite::x25519_aes128gcm_sha256_ed25519, cipher_suite::x25519_chacha20poly1305_sha256_ed25519,
          cipher_suite::xwing_chacha20poly1305_sha256_ed25519};
}

Capabilities default_capabilities(std::vector<std::uint16_t> extension_types) {
  Capabilities c;
  c.versions = {kProtocolMls10};
  c.cipher_suites = supported_cipher_suites();
  c.extensions = std::move(extension_types);
  c.credentials = {credential_type::basic};
  return c;
}

Lifetime default_lifetime(std::uint64_t now) {
  return Lifetime{now >= kLifetimeBefore ? now - kLifetimeBefore : 0, now + kLifetimeAfter};
}

void KeyPackageBundle::encode(Writer& w) const {
  w.u8(kBundleVersion);
  key_package.encode(w);
  w.opaque(init_private_key);
  w.opaque(encryption_private_key);
}

KeyPackageBundle KeyPackageBundle::decode(Reader& r) {
  KeyPackageBundle b;
  const std::uint8_t version = r.u8();
  if (r.ok() && version != kBundleVersion) {
    r.fail(Errc::UnknownValue, "key package bundle version");
    return b;
  }
  b.key_package = KeyPackage::decode(r);
  b.init_private_key = r.secret_opaque();
  b.encryption_private_key = r.secret_opaque();
  return b;
}

Status check_key_package(const Suite& suite, const KeyPackage& key_package, std::optional<std::uint64_t> now) {
  return validate_key_package(suite, key_package, now);
}

Result<MadeKeyPackage> make_key_package(Provider& provider, ByteView signature_private_key,
                                        const KeyPackageOptions& options) {
  MLS_TRY(const Suite* suite, suite_for(options.cipher_suite));
  auto seed = provider.random.secret_bytes(32);
  if (!seed) return std::unexpected(crypto_error(seed.error()));
  MLS_TRY(HpkeKeyPair init, derive_hpke_keypair(*suite, *seed));
  MLS_TRY(HpkeKeyPair leaf_keys, generate_hpke_keypair(*suite, provider.random));

  KeyPackageBundle bundle;
  KeyPackage& kp = bundle.key_package;
  kp.version = kProtocolMls10;
  kp.cipher_suite = options.cipher_suite;
  kp.init_key = init.public_key;
  kp.leaf_node.encryption_key = leaf_keys.public_key;
  kp.leaf_node.signature_key = options.signature_public_key;
  kp.leaf_node.credential = options.credential;
  kp.leaf_node.capabilities = options.capabilities;
  kp.leaf_node.source = LeafNodeSource::key_package;
  kp.leaf_node.lifetime = options.lifetime;
  kp.leaf_node.extensions = options.leaf_extensions;
  kp.extensions = options.extensions;
  if (options.last_resort) kp.extensions.set(Extension{extension_type::last_resort, {}});
  MLS_CHECK(sign_leaf_node(*suite, kp.leaf_node, signature_private_key));
  MLS_CHECK(sign_key_package(*suite, kp, signature_private_key));
  // What others will check; a package we could not use ourselves is refused here.
  MLS_CHECK(validate_key_package(*suite, kp, std::nullopt));
  bundle.init_private_key = std::move(init.private_key);
  bundle.encryption_private_key = std::move(leaf_keys.private_key);

  MadeKeyPackage out;
  MLS_TRY(out.encoded, encode(kp));
  out.ref = make_key_package_ref(*suite, out.encoded);
  Writer w(out.encoded.size() + 256);
  bundle.encode(w);
  MLS_TRY(Bytes stored, w.take());
  provider.storage.put(storage_keys::key_package(out.ref), stored);
  primitives::secure_zero(stored);
  out.key_package = std::move(kp);
  return out;
}

Result<Bytes> store_key_package_bundle(Storage& storage, const KeyPackageBundle& bundle) {
  MLS_TRY(const Suite* suite, suite_for(bundle.key_package.cipher_suite));
  MLS_TRY(Bytes init_pub, hpke_public_key_of(*suite, bundle.init_private_key));
  MLS_TRY(Bytes leaf_pub, hpke_public_key_of(*suite, bundle.encryption_private_key));
  if (init_pub != bundle.key_package.init_key) return fail(Errc::InvalidInput, "init key does not match");
  if (leaf_pub != bundle.key_package.leaf_node.encryption_key) {
    return fail(Errc::InvalidInput, "encryption key does not match");
  }
  MLS_TRY(Bytes encoded, encode(bundle.key_package));
  const Bytes ref = make_key_package_ref(*suite, encoded);
  Writer w(encoded.size() + 256);
  bundle.encode(w);
  MLS_TRY(Bytes stored, w.take());
  storage.put(storage_keys::key_package(ref), stored);
  primitives::secure_zero(stored);
  return ref;
}

Result<std::optional<KeyPackageBundle>> load_key_package_bundle(const Storage& storage, ByteView ref) {
  auto value = storage.get(storage_keys::key_package(ref));
  if (!value) return std::optional<KeyPackageBundle>{};
  auto bundle = decode<KeyPackageBundle>(*value);
  if (!bundle) return fail(Errc::DecodingError, "stored key package bundle: " + bundle.error().render());
  return std::optional<KeyPackageBundle>(std::move(*bundle));
}

void delete_key_package_bundle(Storage& storage, ByteView ref) { storage.erase(storage_keys::key_package(ref)); }

}  // namespace melvok_crypto::mls
