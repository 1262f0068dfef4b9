#pragma once
// Identity export and import: the account's user identity key, with the pins, known devices
// and strict switch of the handing device, as one compact JSON document for a newly linked
// device. The document carries the private identity key in the clear: it lives only in
// wiping buffers, the library never writes or logs it, and callers hand it only to the
// link payload sealing (link.hpp).
#include <cstdint>
#include <expected>
#include <string>

#include "melvok-crypto/lib/error.hpp"
#include "melvok-crypto/lib/store/records.hpp"
#include "melvok-crypto/lib/store/state.hpp"

namespace melvok_crypto {

inline constexpr std::uint8_t kIdentityExportVersion = 1;

struct IdentityExport {
  std::uint8_t v = kIdentityExportVersion;
  std::string user_id;
  SigningKeyPair uik;
  PinMap pins;
  DeviceMap devices;
  bool strict = false;

  bool operator==(const IdentityExport&) const = default;
};

struct IdentityInspection {
  std::string user_id;
  std::string fingerprint;
};

// 64 lowercase hex digits of SHA-256 of the public key.
std::string fingerprint(ByteView public_key);

// The document of this store's identity (under the state lock; nothing is saved).
CryptoResult<SecretBytes> identity_export(const CryptoHandle& handle);
// Who a document belongs to and its key's fingerprint; touches no state.
CryptoResult<IdentityInspection> identity_inspect(ByteView document);
// Takes the document's identity, pins, devices and strict switch into this store (same
// account only, and only while it holds no conversation); empties the events; saves.
CryptoStatus identity_import(const CryptoHandle& handle, ByteView document);
// The fingerprint of this store's identity key.
std::string identity_fingerprint(const CryptoHandle& handle);

// The document format itself.
std::expected<SecretBytes, std::string> identity_export_to_json(const IdentityExport& document);
std::expected<IdentityExport, std::string> identity_export_from_json(ByteView text);

}  // namespace melvok_crypto
