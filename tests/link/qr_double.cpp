// A test-only stand-in for the people feature's QR code: rows are one text holding the
// encoded text, and a picture reads as whatever the test put in `qr_double_text`.
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace melvok_test {
std::optional<std::string> qr_double_text;
}

namespace melvok_desktop::people {

Result<std::vector<std::string>> qr_rows(std::string_view text) { return std::vector<std::string>{std::string(text)}; }

std::optional<std::string> qr_read_luma(std::uint64_t width, std::uint64_t height, std::span<const std::uint8_t> luma) {
  if (width < 21 || height < 21 || luma.size() != width * height) return std::nullopt;
  return melvok_test::qr_double_text;
}

}  // namespace melvok_desktop::people
