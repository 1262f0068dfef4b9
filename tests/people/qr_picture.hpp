#pragma once
// Grey pictures holding QR codes drawn from their rows, for the reader's tests and benchmark.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "people/qr/qr.hpp"

namespace melvok_test {

struct GreyPicture {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::vector<std::uint8_t> luma;  // one byte a pixel, rows from top to bottom

  GreyPicture(std::uint64_t w, std::uint64_t h, std::uint8_t fill = 255) : width(w), height(h), luma(w * h, fill) {}
};

inline constexpr int kQuietModules = 4;

// The side in pixels of a symbol of `rows` with its quiet zone, at `scale` pixels a module.
inline std::uint64_t qr_side(const melvok_desktop::people::QrRows& rows, int scale) {
  return (rows.size() + 2 * kQuietModules) * static_cast<std::uint64_t>(scale);
}

// Draws the symbol with its quiet zone of light modules, its top left corner (the quiet
// zone's) at (left, top); pixels outside the picture are left out.
inline void qr_draw(GreyPicture& picture, const melvok_desktop::people::QrRows& rows, std::uint64_t left, std::uint64_t top,
                    int scale, std::uint8_t dark = 0, std::uint8_t light = 255) {
  const std::uint64_t side = qr_side(rows, scale);
  for (std::uint64_t py = 0; py < side && top + py < picture.height; ++py) {
    const std::int64_t my = static_cast<std::int64_t>(py / scale) - kQuietModules;
    for (std::uint64_t px = 0; px < side && left + px < picture.width; ++px) {
      const std::int64_t mx = static_cast<std::int64_t>(px / scale) - kQuietModules;
      const bool on = my >= 0 && mx >= 0 && my < static_cast<std::int64_t>(rows.size()) &&
                      mx < static_cast<std::int64_t>(rows.size()) && rows[my][mx] == '1';
      picture.luma[(top + py) * picture.width + left + px] = on ? dark : light;
    }
  }
}

// A picture of just the symbol and its quiet zone.
inline GreyPicture qr_picture(const melvok_desktop::people::QrRows& rows, int scale) {
  const std::uint64_t side = qr_side(rows, scale);
  GreyPicture picture(side, side);
  qr_draw(picture, rows, 0, 0, scale);
  return picture;
}

}  // namespace melvok_test
