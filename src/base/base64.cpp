#include "base/base64.hpp"

#include <sodium.h>

namespace melvok_desktop::base64 {

std::string encode(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return {};
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating zero
  return out;
}

std::optional<std::size_t> decode_into(std::string_view text, std::span<std::uint8_t> out) {
  if (text.size() % 4 != 0 || out.size() < decoded_max(text.size())) return std::nullopt;
  if (text.empty()) return 0;
  // With padding required, libsodium refuses a missing or short padding and nonzero unused
  // bits; it stops at the first character it does not take, which must be the text's end.
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  return length;
}

}  // namespace melvok_desktop::base64
