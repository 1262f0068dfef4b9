#pragma once
// AppState and its records: everything the library keeps about the account and this device
// that is not an MLS engine item, with its compact JSON form. The writers and readers of
// the key pair, pin and device maps are shared with the identity export document.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "melvok-crypto/lib/store/json.hpp"
#include "melvok-crypto/primitives/bytes.hpp"

namespace melvok_crypto {

using primitives::Bytes;
using primitives::ByteView;
using primitives::SecretBytes;

// TLS SignatureScheme code points that the records know by word.
inline constexpr std::uint16_t kSchemeEcdsaSecp256r1Sha256 = 0x0403;
inline constexpr std::uint16_t kSchemeEcdsaSecp384r1Sha384 = 0x0503;
inline constexpr std::uint16_t kSchemeEcdsaSecp521r1Sha512 = 0x0603;
inline constexpr std::uint16_t kSchemeEd25519 = 0x0807;
inline constexpr std::uint16_t kSchemeEd448 = 0x0808;
inline constexpr std::uint16_t kSchemeMlDsa44 = 0x0904;
inline constexpr std::uint16_t kSchemeMlDsa65 = 0x0905;
inline constexpr std::uint16_t kSchemeMlDsa87 = 0x0906;

// The word of a scheme ("ED25519"), none for a code point outside the table.
std::optional<std::string_view> signature_scheme_word(std::uint16_t scheme) noexcept;

enum class PinState : std::uint8_t { Unknown = 0, Unverified = 1, Verified = 2, Changed = 3 };
enum class EventKind : std::uint8_t { KeyChanged = 0, NewDevice = 1, RulesChanged = 2, CommitRefused = 3 };

std::string_view pin_state_word(PinState state) noexcept;
std::string_view event_kind_word(EventKind kind) noexcept;

struct SigningKeyPair {
  SecretBytes private_key;  // "private"
  Bytes public_key;         // "public"
  std::uint16_t signature_scheme = kSchemeEd25519;

  bool operator==(const SigningKeyPair&) const = default;
};

struct Pin {
  Bytes uik_pub;                        // the pinned identity public key
  PinState state = PinState::Unknown;
  Bytes held;                           // a further key kept aside; empty when none

  // held when it is not empty, else uik_pub.
  const Bytes& effective_key() const noexcept { return held.empty() ? uik_pub : held; }
  bool operator==(const Pin&) const = default;
};

struct SecurityEvent {
  std::string conversation_id;
  std::string user_id;
  std::string device_id;
  EventKind kind = EventKind::KeyChanged;

  bool operator==(const SecurityEvent&) const = default;
};

// std::string orders by unsigned bytes, so these maps and sets iterate in byte order.
using DeviceSet = std::set<std::string>;
using PinMap = std::map<std::string, Pin>;
using DeviceMap = std::map<std::string, DeviceSet>;

// At most this many Welcome digests are kept (the oldest are dropped beyond it).
inline constexpr std::size_t kWelcomesKept = 4096;

struct AppState {
  std::string user_id;
  std::string device_id;
  SigningKeyPair uik;   // the account's user identity key
  SigningKeyPair leaf;  // this device's own signature key
  std::vector<std::string> conversations;
  PinMap pins;
  DeviceMap devices;
  std::vector<SecurityEvent> events;
  bool strict = false;
  std::vector<Bytes> welcomes;  // SHA-256 digests of used Welcomes, oldest first

  bool operator==(const AppState&) const = default;
};

// The compact JSON text; fails only for a text that is not UTF-8 or a scheme outside the
// table (the failure text names what and where).
std::expected<SecretBytes, std::string> app_state_to_json(const AppState& state);
// Reads the JSON text; the error is the reader's message with its position.
std::expected<AppState, std::string> app_state_from_json(ByteView text);

// Shared pieces of the record formats (also used by the identity export document).
namespace records {
void write_signing_key_pair(json::Writer& w, const SigningKeyPair& pair);
void write_pins(json::Writer& w, const PinMap& pins);
void write_devices(json::Writer& w, const DeviceMap& devices);
// False when the scheme has no word; nothing is written then.
bool scheme_writable(const SigningKeyPair& pair) noexcept;

json::ReadStatus read_signing_key_pair(json::Reader& r, SigningKeyPair& out);
json::ReadStatus read_pins(json::Reader& r, PinMap& out);
json::ReadStatus read_devices(json::Reader& r, DeviceMap& out);

// The member walk every record reader shares: unknown keys are skipped with their value, a
// key given twice fails with "duplicate field", and after the closing brace the first
// required field (in table order) that did not come fails with "missing field".
// on_field(index) reads the value of the field with that index.
template <class OnField>
json::ReadStatus read_record(json::Reader& r, std::string_view what, std::span<const std::string_view> names,
                             std::span<const bool> required, OnField&& on_field) {
  if (auto s = r.begin_object(what); !s) return s;
  std::vector<bool> seen(names.size(), false);
  std::string key;
  while (true) {
    auto more = r.next_key(key);
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) break;
    std::size_t index = names.size();
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == key) {
        index = i;
        break;
      }
    }
    if (index == names.size()) {
      if (auto s = r.skip_value(); !s) return s;
      continue;
    }
    if (seen[index]) return std::unexpected(r.duplicate_field(names[index]));
    seen[index] = true;
    if (auto s = on_field(index); !s) return s;
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (required[i] && !seen[i]) return std::unexpected(r.missing_field(names[i]));
  }
  return {};
}
}  // namespace records

}  // namespace melvok_crypto
