#pragma once
// Recording the members' devices that a group change reveals: device sets, identity pins
// and the KeyChanged / NewDevice security events. Both routines run inside an operation
// that holds the state lock and change AppState in memory only; the caller saves.
#include <span>
#include <string>
#include <string_view>

#include "melvok-crypto/lib/store/records.hpp"

namespace melvok_crypto {

// The checked reading of a member's device certificate.
struct CertifiedDevice {
  std::string user_id;
  std::string device_id;
  std::string fingerprint;  // 64 lowercase hex digits of SHA-256(identity_key)
  Bytes identity_key;

  bool operator==(const CertifiedDevice&) const = default;
};

// Records the members (in the caller's order) of a conversation's group. With silent_own a
// newly seen device of the own account raises no NewDevice event. Cannot fail.
void member_devices_record(AppState& app, std::string_view conversation_id, std::span<const CertifiedDevice> members,
                           bool silent_own);

// Whether the key is the one this device trusts for the user: for the own user the own
// identity public key; for a user without a pin any key; else the pin's held key when it
// is set, otherwise its pinned key.
bool identity_key_matches(const AppState& app, std::string_view user_id, ByteView identity_key);

}  // namespace melvok_crypto
