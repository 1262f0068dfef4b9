#pragma once
// Pins, the safety code and security events: the identity key this device trusts for each
// other user, how the person verifies it, and the events waiting for the application.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "melvok-crypto/lib/error.hpp"
#include "melvok-crypto/lib/store/records.hpp"
#include "melvok-crypto/lib/store/state.hpp"

namespace melvok_crypto {

inline constexpr std::size_t kIdentityKeySize = 32;

// The 60 digits two people compare, or none when the peer has no pin.
std::optional<std::string> safety_code(const CryptoHandle& handle, std::string_view peer_user_id);
// The pin's state; Unknown for a user without a pin.
PinState pin_state_get(const CryptoHandle& handle, std::string_view user_id);
// Verified (or Unverified) with no held key, when the user has a pin; saves either way.
CryptoStatus pin_verify(const CryptoHandle& handle, std::string_view user_id);
CryptoStatus pin_unverify(const CryptoHandle& handle, std::string_view user_id);
// Records the identity key the service publishes for a user; true when the user's effective
// key changed. "uik: 32 bytes expected" for a key of another size.
CryptoResult<bool> pin_key_report(const CryptoHandle& handle, std::string_view user_id, ByteView identity_key);
// The own identity public key for the own user, else the pin's effective key; none without a pin.
std::optional<Bytes> pin_key_get(const CryptoHandle& handle, std::string_view user_id);
// Users whose Unverified pin holds a key other than the pinned one, ascending.
std::vector<std::string> pins_held_list(const CryptoHandle& handle);
// Moves the pending events out (saving when there were any).
CryptoResult<std::vector<SecurityEvent>> events_take(const CryptoHandle& handle);

// Names other parts of the program use for the same operations.
inline std::optional<std::string> safety_number_get(const CryptoHandle& handle, std::string_view user_id) {
  return safety_code(handle, user_id);
}
inline std::vector<std::string> pins_held_ids(const CryptoHandle& handle) { return pins_held_list(handle); }
inline std::optional<std::string> safety_number(const CryptoHandle& handle, std::string_view user_id) {
  return safety_code(handle, user_id);
}
inline std::optional<Bytes> identity_key_of(const CryptoHandle& handle, std::string_view user_id) {
  return pin_key_get(handle, user_id);
}
inline CryptoResult<bool> identity_key_published(const CryptoHandle& handle, std::string_view user_id,
                                                 ByteView identity_key) {
  return pin_key_report(handle, user_id, identity_key);
}

// The safety code of two (user id, identity key) pairs, in whichever order they are given.
std::string safety_code_of(std::string_view own_user_id, ByteView own_key, std::string_view peer_user_id,
                           ByteView peer_key);

// The pin rule group operations share (called under the state lock): creates an Unverified
// pin for a new user (no change), keeps the same key (no change), or takes another key —
// the old one goes to held when held is empty, the state becomes Changed unless it is
// Unverified — and reports the change. The own user never changes.
bool pin_key_update(AppState& app, std::string_view user_id, ByteView identity_key);

}  // namespace melvok_crypto
