/*
 * Builds the bytes that update signatures cover, and makes, reads and checks Ed25519 keys and
 * signatures with libsodium. Signing and checking have to build a message through the same
 * function here, because one differing byte makes the check fail. Key texts that do not decode or
 * have the wrong length give none.
 */
#include "desktop/update_sign.hpp"

#include <sodium.h>

#include <cctype>
#include <limits>

#include "base/base64.hpp"

namespace melvok_desktop::desktop {
namespace {

// sodium_init answers 1 when the library is already set up, so only a negative value is a failure.
// The static makes it run once, also when several threads come at the same time.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::string manifest_signed_message(std::string_view manifest_bytes) {
  std::string out(kManifestSignPrefix);
  out.append(manifest_bytes);
  return out;
}

// The line breaks keep the fields apart: without them build 5 with version "71.4" and build 57
// with version "1.4" would give the same bytes.
std::string package_signed_message(std::uint32_t build, std::string_view version, std::string_view sha256_hex) {
  std::string out(kPackageSignPrefix);
  out += std::to_string(build);
  out += '\n';
  out.append(version);
  out += '\n';
  out += lower(sha256_hex);
  out += '\n';
  return out;
}

std::optional<std::uint32_t> build_read(std::string_view text) {
  // Ten digits are the most a 32-bit number needs, and they cannot overflow the 64-bit sum. "0"
  // passes, "07" does not.
  if (text.empty() || text.size() > 10 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  // Ten digits can still be too many: 4294967296 is refused here.
  if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

std::optional<std::string> base64_decode_strict(std::string_view text) { return base64::decode<std::string>(text); }

std::string base64_encode(std::string_view bytes) { return base64::encode(bytes); }

std::optional<PublicKey> public_key_read(std::string_view base64) {
  if (base64.size() != 44) return std::nullopt;
  auto bytes = base64_decode_strict(base64);
  // Texts of 44 characters can also decode to 31 or 33 bytes, depending on the padding, so the
  // length is checked again.
  if (!bytes || bytes->size() != 32) return std::nullopt;
  PublicKey key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>((*bytes)[i]);
  return key;
}

bool signature_verifies(const PublicKey& key, std::string_view message, std::string_view signature) {
  // The library call takes no signature length and reads 64 bytes, so a shorter one must be turned
  // away first.
  if (!sodium_ready() || signature.size() != crypto_sign_BYTES) return false;
  return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                     reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                     key.data()) == 0;
}

std::optional<KeyPair> key_pair_make() {
  if (!sodium_ready()) return std::nullopt;
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  if (crypto_sign_keypair(pk, sk) != 0) return std::nullopt;
  KeyPair pair{base64_encode({reinterpret_cast<const char*>(pk), sizeof pk}),
               base64_encode({reinterpret_cast<const char*>(sk), sizeof sk})};
  // Wipes the raw secret key from the stack; its Base64 text in `pair` is the caller's to look
  // after.
  sodium_memzero(sk, sizeof sk);
  return pair;
}

std::optional<std::string> signature_make(std::string_view secret_base64, std::string_view message) {
  auto secret = base64_decode_strict(secret_base64);
  if (!secret || secret->size() != crypto_sign_SECRETKEYBYTES) return std::nullopt;
  std::string signature(crypto_sign_BYTES, '\0');
  const int rc = crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                                      reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                      reinterpret_cast<const unsigned char*>(secret->data()));
  // Wiped before the result is looked at, so a failed signing leaves no decoded key behind either.
  sodium_memzero(secret->data(), secret->size());
  if (rc != 0) return std::nullopt;
  return signature;
}

}  // namespace melvok_desktop::desktop
