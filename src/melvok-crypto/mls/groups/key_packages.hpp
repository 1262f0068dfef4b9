#pragma once
// Key packages (RFC 9420 section 10) of this client: making them, and the bundles (key package
// plus the private init and leaf encryption keys) kept in the storage under the key package
// reference until a Welcome uses them. A bundle whose key package carries the last_resort
// extension stays after use.
#include <cstdint>
#include <optional>
#include <vector>

#include "melvok-crypto/mls/groups/storage.hpp"
#include "melvok-crypto/mls/group_structs.hpp"

namespace melvok_crypto::mls {

// The cipher suites this engine builds, for the capabilities of its leaves.
std::vector<std::uint16_t> supported_cipher_suites();

// Capabilities of a leaf of this engine: mls10, the built suites, the given non-default
// extension types, no non-default proposals, basic credentials.
Capabilities default_capabilities(std::vector<std::uint16_t> extension_types);

// [now - 1 hour, now + 84 days], in seconds.
Lifetime default_lifetime(std::uint64_t now);

struct KeyPackageBundle {
  KeyPackage key_package;
  SecretBytes init_private_key;
  SecretBytes encryption_private_key;

  bool last_resort() const noexcept { return key_package.extensions.has(extension_type::last_resort); }
  void encode(Writer& w) const;
  static KeyPackageBundle decode(Reader& r);
};

struct KeyPackageOptions {
  std::uint16_t cipher_suite = cipher_suite::xwing_chacha20poly1305_sha256_ed25519;
  Credential credential;
  Bytes signature_public_key;
  Capabilities capabilities;
  Lifetime lifetime;
  ExtensionList leaf_extensions;
  // Carries the last_resort extension (empty data).
  bool last_resort = false;
  // Further KeyPackage extensions.
  ExtensionList extensions;
};

struct MadeKeyPackage {
  KeyPackage key_package;
  Bytes ref;      // KeyPackageRef
  Bytes encoded;  // the KeyPackage in the presentation language (not wrapped in an MLSMessage)
};

// Makes a key package: init key derived from fresh random bytes, a fresh leaf encryption key,
// signed leaf and package, and its bundle stored under the reference.
Result<MadeKeyPackage> make_key_package(Provider& provider, ByteView signature_private_key,
                                        const KeyPackageOptions& options);

// Stores a bundle made elsewhere (the keys must belong to the package); returns its reference.
Result<Bytes> store_key_package_bundle(Storage& storage, const KeyPackageBundle& bundle);
Result<std::optional<KeyPackageBundle>> load_key_package_bundle(const Storage& storage, ByteView ref);
void delete_key_package_bundle(Storage& storage, ByteView ref);

// RFC 9420 section 10.1 for a key package used with a group of this suite and version:
// version, suite, init key size, leaf node (signature, source, capabilities, lifetime when
// `now` is set), package signature, init key differing from the leaf key.
Status check_key_package(const Suite& suite, const KeyPackage& key_package, std::optional<std::uint64_t> now);

}  // namespace melvok_crypto::mls
