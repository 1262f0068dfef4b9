#pragma once
// Code points of RFC 9420 (enumerations and registry values).
#include <cstdint>

namespace melvok_crypto::mls {

using LeafIndex = std::uint32_t;
using NodeIndex = std::uint32_t;

inline constexpr std::uint16_t kProtocolMls10 = 1;

// Closed enumerations: a value outside the list fails to decode with UnknownValue.
enum class ContentType : std::uint8_t { application = 1, proposal = 2, commit = 3 };
enum class SenderType : std::uint8_t { member = 1, external = 2, new_member_proposal = 3, new_member_commit = 4 };
enum class WireFormat : std::uint16_t {
  public_message = 1,
  private_message = 2,
  welcome = 3,
  group_info = 4,
  key_package = 5,
};
enum class LeafNodeSource : std::uint8_t { key_package = 1, update = 2, commit = 3 };
enum class NodeType : std::uint8_t { leaf = 1, parent = 2 };
enum class PskType : std::uint8_t { external = 1, resumption = 2 };
enum class ResumptionPskUsage : std::uint8_t { application = 1, reinit = 2, branch = 3 };
enum class ProposalOrRefType : std::uint8_t { proposal = 1, reference = 2 };

// Open registries: any value decodes; these are the ones the engine knows.
namespace cipher_suite {
inline constexpr std::uint16_t x25519_aes128gcm_sha256_ed25519 = 0x0001;
inline constexpr std::uint16_t x25519_chacha20poly1305_sha256_ed25519 = 0x0003;
inline constexpr std::uint16_t xwing_chacha20poly1305_sha256_ed25519 = 0x004D;
}  // namespace cipher_suite

namespace extension_type {
inline constexpr std::uint16_t application_id = 0x0001;
inline constexpr std::uint16_t ratchet_tree = 0x0002;
inline constexpr std::uint16_t required_capabilities = 0x0003;
inline constexpr std::uint16_t external_pub = 0x0004;
inline constexpr std::uint16_t external_senders = 0x0005;
inline constexpr std::uint16_t last_resort = 0x000A;
}  // namespace extension_type

namespace proposal_type {
inline constexpr std::uint16_t add = 0x0001;
inline constexpr std::uint16_t update = 0x0002;
inline constexpr std::uint16_t remove = 0x0003;
inline constexpr std::uint16_t psk = 0x0004;
inline constexpr std::uint16_t reinit = 0x0005;
inline constexpr std::uint16_t external_init = 0x0006;
inline constexpr std::uint16_t group_context_extensions = 0x0007;
}  // namespace proposal_type

namespace credential_type {
inline constexpr std::uint16_t basic = 0x0001;
inline constexpr std::uint16_t x509 = 0x0002;
}  // namespace credential_type

// Extension and proposal types every client supports without listing them.
constexpr bool is_default_extension(std::uint16_t type) noexcept { return type >= 1 && type <= 5; }
constexpr bool is_default_proposal(std::uint16_t type) noexcept { return type >= 1 && type <= 7; }

}  // namespace melvok_crypto::mls
