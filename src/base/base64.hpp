#pragma once
// Standard Base64 (RFC 4648 section 4: the "+/" alphabet, "=" padding): the program's one
// writer and one strict reader, on libsodium.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace melvok_desktop::base64 {

std::string encode(std::span<const std::uint8_t> bytes);
inline std::string encode(std::string_view bytes) {
  return encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// The most bytes a text of `length` characters decodes to.
constexpr std::size_t decoded_max(std::size_t length) { return length / 4 * 3; }

// Decodes a whole text of canonical standard Base64 into `out` (at least `decoded_max` of
// the text's length): the number of bytes written. None for any other text: a length that
// is not a multiple of 4, missing or misplaced padding, nonzero bits that padding leaves
// unused, white space or any character outside the alphabet.
std::optional<std::size_t> decode_into(std::string_view text, std::span<std::uint8_t> out);

// The bytes of such a text in the caller's kind of buffer (`std::string`, a vector of bytes,
// a zeroing vector for secrets); none for any other text.
template <class Buffer>
std::optional<Buffer> decode(std::string_view text) {
  Buffer out;
  out.resize(decoded_max(text.size()));
  const auto length = decode_into(text, std::span(reinterpret_cast<std::uint8_t*>(out.data()), out.size()));
  if (!length) return std::nullopt;
  out.resize(*length);
  return out;
}

}  // namespace melvok_desktop::base64
