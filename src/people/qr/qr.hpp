#pragma once
// QR codes: the module rows of a text's code, and the text of a code found in a grey
// picture. Pure functions over libqrencode and libzbar, shared by the contact sheet, the
// identity check and device linking.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace melvok_desktop::people {

// A QR symbol as the page draws it: n texts of n characters, one per row of modules from
// top to bottom, "1" for a dark module and "0" for a light one; no quiet zone.
using QrRows = std::vector<std::string>;

// The bounds the page commands put on a grey picture before anything is decoded: at most
// 2048 pixels a side, and at most 5592413 characters of Base64 (five more than the Base64
// of 2048 × 2048 bytes).
inline constexpr std::uint64_t kQrPictureSideMax = 2048;
inline constexpr std::size_t kQrPictureBase64Max = 5592413;

// The longest text qr_read_luma gives, in bytes.
inline constexpr std::size_t kQrTextMax = 2048;

// The code of `text` at error correction level M: the text is split into numeric,
// alphanumeric and byte segments for the shortest bit stream (bytes as they are, so UTF-8
// stays UTF-8), the smallest version that holds it is taken, and the mask with the lowest
// penalty. Errors: "data too long" (more than version 40 holds), "invalid character" (a NUL
// inside the text, or input the encoder refuses), "out of memory".
Result<QrRows> qr_rows(std::string_view text);

// The text of the first QR code in a grey picture (one byte per pixel, 0 black, 255 white,
// rows from top to bottom: pixel (x, y) is byte y × width + x) that decodes to UTF-8 text.
// None unless width and height are at least 21 and `luma` holds exactly width × height
// bytes (a product that overflows is refused before anything is read), when no code decodes
// to UTF-8 text, or when the first that does holds more than 2048 bytes.
std::optional<std::string> qr_read_luma(std::uint64_t width, std::uint64_t height, std::span<const std::uint8_t> luma);

}  // namespace melvok_desktop::people
