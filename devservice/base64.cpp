#include "base64.hpp"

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

}  // namespace melvok_devservice
