#include "webp_out.hpp"

#include <webp/encode.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

namespace melvok_art {

namespace {

int collect(const std::uint8_t* data, std::size_t size, const WebPPicture* picture) {
  auto* out = static_cast<std::string*>(picture->custom_ptr);
  out->append(reinterpret_cast<const char*>(data), size);
  return 1;
}

}  // namespace

std::string webp_encode(Canvas& canvas, float quality) {
  const int w = canvas.width();
  const int h = canvas.height();
  const unsigned char* src = canvas.data();
  const int stride = canvas.stride();
  // Cairo's ARGB32 is a native-endian 32-bit word with premultiplied colour.
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(src + static_cast<std::ptrdiff_t>(y) * stride);
    for (int x = 0; x < w; ++x) {
      const std::uint32_t p = row[x];
      const unsigned a = p >> 24;
      std::uint8_t* d = &rgba[(static_cast<std::size_t>(y) * w + x) * 4];
      const auto straight = [a](unsigned c) {
        return static_cast<std::uint8_t>(a == 0 ? 0 : std::min(255u, (c * 255 + a / 2) / a));
      };
      d[0] = straight((p >> 16) & 0xff);
      d[1] = straight((p >> 8) & 0xff);
      d[2] = straight(p & 0xff);
      d[3] = static_cast<std::uint8_t>(a);
    }
  }

  WebPConfig config;
  if (!WebPConfigInit(&config)) die("the WebP encoder does not match its header");
  if (quality >= 100) {
    config.lossless = 1;
    config.quality = 100;
    config.method = 6;
  } else {
    config.quality = quality;
    config.method = 6;
    config.alpha_quality = 100;
    config.use_sharp_yuv = 1;
  }
  WebPPicture picture;
  if (!WebPPictureInit(&picture)) die("the WebP encoder does not match its header");
  picture.use_argb = 1;
  picture.width = w;
  picture.height = h;
  if (!WebPPictureImportRGBA(&picture, rgba.data(), w * 4)) die("the WebP encoder is out of memory");
  std::string out;
  picture.writer = collect;
  picture.custom_ptr = &out;
  const int ok = WebPEncode(&config, &picture);
  const int error = picture.error_code;
  WebPPictureFree(&picture);
  if (!ok) die("the WebP encoder failed (" + std::to_string(error) + ")");
  return out;
}

void write_whole(const std::string& path, const std::string& bytes) {
  const std::string part = path + ".part";
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    if (!out) die("cannot write " + part);
    out << bytes;
    out.flush();
    if (!out) die("cannot write " + part);
  }
  std::error_code ec;
  std::filesystem::rename(part, path, ec);
  if (ec) die("cannot write " + path + ": " + ec.message());
}

}  // namespace melvok_art
