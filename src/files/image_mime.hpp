#pragma once
// The picture type of bytes, read from their first bytes (never from a name or a claimed
// type): "image/jpeg", "image/png", "image/gif", "image/webp", "image/bmp" or "image/avif";
// none for anything else, an empty or cut-off header among them.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace melvok_desktop::files {

std::optional<std::string_view> image_mime_sniff(std::span<const std::uint8_t> bytes);

}  // namespace melvok_desktop::files
