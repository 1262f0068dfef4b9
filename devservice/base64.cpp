#include "base64.hpp"

#include <openssl/rand.h>

#include <stdexcept>
#include <vector>

namespace melvok_devservice {

namespace {

int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::optional<std::size_t> base64_size(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  if (text.empty()) return 0;
  std::size_t pad = 0;
  if (text.back() == '=') pad = text[text.size() - 2] == '=' ? 2 : 1;
  const std::size_t symbols = text.size() - pad;
  for (std::size_t i = 0; i < symbols; ++i) {
    if (sextet(text[i]) < 0) return std::nullopt;
  }
  // The bits that padding leaves unused must be zero, so each byte string has one text.
  if (pad == 1 && (sextet(text[symbols - 1]) & 0x03) != 0) return std::nullopt;
  if (pad == 2 && (sextet(text[symbols - 1]) & 0x0f) != 0) return std::nullopt;
  return text.size() / 4 * 3 - pad;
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
    value = ((value << 8) | b) & 0xffffu;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += alphabet[(value >> bits) & 63];
    }
  }
  if (bits > 0) out += alphabet[(value << (6 - bits)) & 63];
  return out;
}

}  // namespace melvok_devservice
