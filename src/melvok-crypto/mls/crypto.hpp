#pragma once
// The labeled cryptographic operations of RFC 9420 (sections 5.1 to 5.2, 8 and 9) over a
// cipher suite of the primitives library.
#include <cstdint>
#include <string_view>

#include "melvok-crypto/mls/codec.hpp"
#include "melvok-crypto/mls/tree_structs.hpp"
#include "melvok-crypto/primitives/random.hpp"
#include "melvok-crypto/primitives/suite.hpp"

namespace melvok_crypto::mls {

using primitives::RandomSource;
using primitives::Suite;

// The suite of an MLS cipher suite number (1, 3 or 0x004D), or UnsupportedCipherSuite.
Result<const Suite*> suite_for(std::uint16_t cipher_suite);

// A primitive's failure as an engine failure (DecryptionFailed stays DecryptionFailed).
Error crypto_error(primitives::Error error);

// RefHash(label, value) = Hash(RefHashInput{label<V>, value<V>}).
Bytes ref_hash(const Suite& suite, std::string_view label, ByteView value);
// KDF.Expand(secret, KDFLabel{length, "MLS 1.0 " + label, context}, length).
Result<SecretBytes> expand_with_label(const Suite& suite, ByteView secret, std::string_view label,
                                      ByteView context, std::size_t length);
// ExpandWithLabel(secret, label, "", Nh).
Result<SecretBytes> derive_secret(const Suite& suite, ByteView secret, std::string_view label);
// ExpandWithLabel(secret, label, generation as uint32, length).
Result<SecretBytes> derive_tree_secret(const Suite& suite, ByteView secret, std::string_view label,
                                       std::uint32_t generation, std::size_t length);
// KDF.Extract(salt, ikm).
SecretBytes kdf_extract(const Suite& suite, ByteView salt, ByteView ikm);

// Signature over SignContent{"MLS 1.0 " + label, content}.
Result<Bytes> sign_with_label(const Suite& suite, ByteView private_key, std::string_view label, ByteView content);
bool verify_with_label(const Suite& suite, ByteView public_key, std::string_view label, ByteView content,
                       ByteView signature);

// HPKE base mode with info EncryptContext{"MLS 1.0 " + label, context} and empty aad.
Result<HPKECiphertext> encrypt_with_label(const Suite& suite, ByteView public_key, std::string_view label,
                                          ByteView context, ByteView plaintext, RandomSource& random);
Result<SecretBytes> decrypt_with_label(const Suite& suite, ByteView private_key, std::string_view label,
                                       ByteView context, ByteView kem_output, ByteView ciphertext);

// KEM.DeriveKeyPair and fresh key pairs of the suite's HPKE.
struct HpkeKeyPair {
  SecretBytes private_key;
  Bytes public_key;
};
Result<HpkeKeyPair> derive_hpke_keypair(const Suite& suite, ByteView ikm);
Result<HpkeKeyPair> generate_hpke_keypair(const Suite& suite, RandomSource& random);
Result<Bytes> hpke_public_key_of(const Suite& suite, ByteView private_key);

// MakeKeyPackageRef over an encoded KeyPackage; MakeProposalRef over an encoded
// AuthenticatedContent that carries a proposal.
Bytes make_key_package_ref(const Suite& suite, ByteView encoded_key_package);
Result<Bytes> key_package_ref(const Suite& suite, const KeyPackage& key_package);
Bytes make_proposal_ref(const Suite& suite, ByteView encoded_authenticated_content);

// MAC (HMAC with the suite's hash).
Bytes mac(const Suite& suite, ByteView key, ByteView data);

}  // namespace melvok_crypto::mls
