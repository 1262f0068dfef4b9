#include "people/qr/qr.hpp"

#include <qrencode.h>
#include <zbar.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>

#include "base/utf8.hpp"

namespace melvok_desktop::people {
namespace {

struct QrcodeFree {
  void operator()(QRcode* code) const { QRcode_free(code); }
};
struct QrinputFree {
  void operator()(QRinput* input) const { QRinput_free(input); }
};
struct ScannerFree {
  void operator()(zbar::zbar_image_scanner_t* scanner) const { zbar::zbar_image_scanner_destroy(scanner); }
};
struct ImageFree {
  void operator()(zbar::zbar_image_t* image) const { zbar::zbar_image_destroy(image); }
};

std::string encoder_error(int error) {
  switch (error) {
    case ERANGE: return "data too long";
    case EINVAL: return "invalid character";
    case ENOMEM: return "out of memory";
    default: return std::strerror(error);
  }
}

// libqrencode refuses an empty string; an empty input object still makes a version 1 symbol.
QRcode* encode_empty() {
  std::unique_ptr<QRinput, QrinputFree> input(QRinput_new2(0, QR_ECLEVEL_M));
  if (!input) return nullptr;
  return QRcode_encodeInput(input.get());
}

}  // namespace

Result<QrRows> qr_rows(std::string_view text) {
  // The encoder reads a C string: a NUL inside would silently cut the text short.
  if (text.find('\0') != std::string_view::npos) return fail(encoder_error(EINVAL));
  const std::string owned(text);
  errno = 0;
  // Version 0 asks for the smallest version; QR_MODE_8 keeps every byte that is not numeric
  // or alphanumeric as it is (no Kanji guessing on UTF-8); case counts.
  std::unique_ptr<QRcode, QrcodeFree> code(owned.empty() ? encode_empty()
                                                         : QRcode_encodeString(owned.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1));
  if (!code) return fail(encoder_error(errno != 0 ? errno : EINVAL));

  const auto n = static_cast<std::size_t>(code->width);
  QrRows rows(n, std::string(n, '0'));
  for (std::size_t y = 0; y < n; ++y) {
    for (std::size_t x = 0; x < n; ++x) {
      // Bit 0 of each module byte is its colour: 1 is dark.
      if (code->data[y * n + x] & 1) rows[y][x] = '1';
    }
  }
  return rows;
}

std::optional<std::string> qr_read_luma(std::uint64_t width, std::uint64_t height, std::span<const std::uint8_t> luma) {
  if (width < 21 || height < 21) return std::nullopt;
  std::uint64_t pixels = 0;
  if (__builtin_mul_overflow(width, height, &pixels) || pixels != luma.size()) return std::nullopt;
  // The reader takes its sides and length as unsigned int / unsigned long.
  if (width > UINT_MAX || height > UINT_MAX || pixels > ULONG_MAX) return std::nullopt;

  std::unique_ptr<zbar::zbar_image_scanner_t, ScannerFree> scanner(zbar::zbar_image_scanner_create());
  std::unique_ptr<zbar::zbar_image_t, ImageFree> image(zbar::zbar_image_create());
  if (!scanner || !image) return std::nullopt;
  // QR codes only, and their bytes as they are: the text is checked as UTF-8 here rather
  // than guessed at by the reader's character set heuristics.
  zbar::zbar_image_scanner_set_config(scanner.get(), zbar::ZBAR_NONE, zbar::ZBAR_CFG_ENABLE, 0);
  zbar::zbar_image_scanner_set_config(scanner.get(), zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_ENABLE, 1);
  zbar::zbar_image_scanner_set_config(scanner.get(), zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_BINARY, 1);

  zbar::zbar_image_set_format(image.get(), zbar_fourcc('Y', '8', '0', '0'));
  zbar::zbar_image_set_size(image.get(), static_cast<unsigned>(width), static_cast<unsigned>(height));
  // No clean-up handler: the bytes stay the caller's and the reader only reads them.
  zbar::zbar_image_set_data(image.get(), luma.data(), static_cast<unsigned long>(pixels), nullptr);
  if (zbar::zbar_scan_image(scanner.get(), image.get()) <= 0) return std::nullopt;

  for (const zbar::zbar_symbol_t* symbol = zbar::zbar_image_first_symbol(image.get()); symbol != nullptr;
       symbol = zbar::zbar_symbol_next(symbol)) {
    if (zbar::zbar_symbol_get_type(symbol) != zbar::ZBAR_QRCODE) continue;
    const char* data = zbar::zbar_symbol_get_data(symbol);
    const std::string_view text(data != nullptr ? data : "", data != nullptr ? zbar::zbar_symbol_get_data_length(symbol) : 0);
    if (!utf8::valid(text)) continue;
    if (text.size() > kQrTextMax) return std::nullopt;
    return std::string(text);
  }
  return std::nullopt;
}

}  // namespace melvok_desktop::people
