#include "files/image_mime.hpp"

#include <algorithm>

namespace melvok_desktop::files {
namespace {

bool starts(std::span<const std::uint8_t> bytes, std::size_t at, std::string_view magic) {
  if (bytes.size() < at + magic.size()) return false;
  return std::equal(magic.begin(), magic.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                    [](char m, std::uint8_t b) { return static_cast<std::uint8_t>(m) == b; });
}

}  // namespace

std::optional<std::string_view> image_mime_sniff(std::span<const std::uint8_t> bytes) {
  using namespace std::string_view_literals;
  if (starts(bytes, 0, "\xFF\xD8\xFF"sv)) return "image/jpeg";
  if (starts(bytes, 0, "\x89PNG\r\n\x1A\n"sv)) return "image/png";
  if (starts(bytes, 0, "GIF87a"sv) || starts(bytes, 0, "GIF89a"sv)) return "image/gif";
  if (starts(bytes, 0, "RIFF"sv) && starts(bytes, 8, "WEBPVP8"sv)) return "image/webp";
  // A Windows bitmap: "BM", then the file header whose pixel offset follows at byte 10;
  // the info header's size (12 or more) at byte 14 tells it from text that begins with "BM".
  if (starts(bytes, 0, "BM"sv) && bytes.size() >= 18) {
    const std::uint32_t info = bytes[14] | (bytes[15] << 8) | (bytes[16] << 16) | (std::uint32_t{bytes[17]} << 24);
    if (info == 12 || info == 40 || info == 52 || info == 56 || info == 64 || info == 108 || info == 124) {
      return "image/bmp";
    }
  }
  // An ISO media file whose first box is "ftyp" with the AVIF brand.
  if (starts(bytes, 4, "ftyp"sv) && (starts(bytes, 8, "avif"sv) || starts(bytes, 8, "avis"sv))) return "image/avif";
  return std::nullopt;
}

}  // namespace melvok_desktop::files
