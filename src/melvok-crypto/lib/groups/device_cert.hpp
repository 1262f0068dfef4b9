#pragma once
// The device certificate inside every member's MLS credential: the account's identity key
// vouches that one account's device uses one MLS signature key. Also the credential this
// device makes for its own leaves, and the two readings of a member's credential.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "melvok-crypto/lib/error.hpp"
#include "melvok-crypto/lib/groups/members.hpp"
#include "melvok-crypto/lib/store/records.hpp"
#include "melvok-crypto/mls/tree_structs.hpp"

namespace melvok_crypto {

inline constexpr std::uint8_t kDeviceCertificateVersion = 1;
// The label that starts the signed device certificate message (followed by one zero byte).
inline constexpr std::string_view kDeviceCertificateLabel = "melvok-device-v1";

// In the presentation language: version uint8, then user_id, device_id, identity_key and
// signature as opaque<V>; nothing may follow. The ids are kept as the bytes that came.
struct DeviceCertificate {
  std::uint8_t version = kDeviceCertificateVersion;
  std::string user_id;
  std::string device_id;
  Bytes identity_key;
  Bytes signature;

  void encode(mls::Writer& w) const;
  static DeviceCertificate decode(mls::Reader& r);
  bool operator==(const DeviceCertificate&) const = default;
};

// What the identity key signs: the label, a zero byte, then user id, device id and the leaf's
// MLS signature public key, each as u32 big-endian length and bytes.
Bytes device_certificate_message(std::string_view user_id, std::string_view device_id, ByteView leaf_key);

// A member as the callers see it.
struct MemberIdentity {
  std::string user_id;
  std::string device_id;
  std::string fingerprint;

  bool operator==(const MemberIdentity&) const = default;
};
MemberIdentity member_identity(const CertifiedDevice& device);

// This device's credential (basic, carrying its certificate) and leaf signature key.
struct CredentialWithKey {
  mls::Credential credential;
  Bytes signature_key;
};
CryptoResult<CredentialWithKey> credential_make(const AppState& app);

// The full reading of a credential carried by a leaf or key package with that signature key:
// basic type, well-formed certificate of version 1, signed by its identity key over this leaf
// key, UTF-8 ids. Every failure is InvalidCredential.
CryptoResult<CertifiedDevice> credential_read(const mls::Credential& credential, ByteView signature_key);
// The reading of a member already in the tree: type, certificate form and UTF-8 ids only.
CryptoResult<CertifiedDevice> credential_peek(const mls::Credential& credential);
// The same without computing the fingerprint (left empty), for walks over many members.
CryptoResult<CertifiedDevice> credential_peek_ids(const mls::Credential& credential);

}  // namespace melvok_crypto
