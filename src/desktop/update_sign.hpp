#pragma once
// The signed forms of a self-update, shared by the program, its install helper, the signing
// tool and the development service: the bytes each Ed25519 signature covers, Base64 in the
// standard alphabet with padding, and the key and signature operations (libsodium).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace melvok_desktop::desktop {

// What the envelope's signature covers: this prefix, then the manifest's bytes as received.
inline constexpr std::string_view kManifestSignPrefix = "melvok desktop update v1\n";
// What a package signature covers: this prefix, then build, version and digest lines.
inline constexpr std::string_view kPackageSignPrefix = "melvok linux package v1\n";

using PublicKey = std::array<unsigned char, 32>;

// The prefix followed by the manifest's bytes.
std::string manifest_signed_message(std::string_view manifest_bytes);

// The prefix, "<build>\n", "<version>\n" and "<sha256 in lower case>\n".
std::string package_signed_message(std::uint32_t build, std::string_view version, std::string_view sha256_hex);

// A build number as the program writes it: decimal digits without a leading zero, 32 bits.
std::optional<std::uint32_t> build_read(std::string_view text);

// Standard Base64 with padding required; none for any other text (white space included).
std::optional<std::string> base64_decode_strict(std::string_view text);
std::string base64_encode(std::string_view bytes);

// A public key from its 44-character Base64 text; none unless it decodes to exactly 32 bytes.
std::optional<PublicKey> public_key_read(std::string_view base64);

// Whether `signature` (64 bytes) is `key`'s Ed25519 signature of `message`.
bool signature_verifies(const PublicKey& key, std::string_view message, std::string_view signature);

// A fresh key pair: the public key's 44-character Base64 and the 64-byte secret key's Base64.
struct KeyPair {
  std::string public_base64;
  std::string secret_base64;
};
std::optional<KeyPair> key_pair_make();

// The 64-byte Ed25519 signature of `message` by the secret key given as Base64 (64 bytes);
// none when the key text is not such a key.
std::optional<std::string> signature_make(std::string_view secret_base64, std::string_view message);

}  // namespace melvok_desktop::desktop
