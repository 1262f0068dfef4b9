/*
 * Measures Base64 text by decoding it in full, and spells random bytes from OpenSSL as URL-safe
 * tokens.
 */
#include "base64.hpp"

#include <openssl/rand.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "base/base64.hpp"

namespace melvok_devservice {

std::optional<std::size_t> base64_size(std::string_view text) {
  auto bytes = melvok_desktop::base64::decode<std::vector<std::uint8_t>>(text);
  if (!bytes) return std::nullopt;
  return bytes->size();
}

std::string random_token(std::size_t bytes) {
  std::vector<unsigned char> random(bytes);
  if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1) {
    throw std::runtime_error("service: no random bytes");
  }
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  unsigned bits = 0, value = 0;
  for (unsigned char b : random) {
    // At most 4 bits wait when 8 more arrive, so 16 are plenty.
    value = ((value << 8) | b) & 0xffffu;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += alphabet[(value >> bits) & 63];
    }
  }
  // 16 bytes are 128 bits: 21 characters, then the last 2 bits, shifted up by 4, make the 22nd.
  if (bits > 0) out += alphabet[(value << (6 - bits)) & 63];
  return out;
}

}  // namespace melvok_devservice
