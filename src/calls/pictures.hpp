#pragma once
// Remote video as still pictures for the page: the pump of one remote video track turns its
// decoded frames into complete 32-bit BMP files of bounded size and keeps the newest one in
// `pictures` of `Calls`, under the track's picture key. The page loads them through the media
// scheme; it never receives video itself.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "calls/calls.hpp"
#include "rtc/rtc.hpp"

namespace melvok_desktop::calls {

// A camera picture is made at most every 60 ms with sides up to 640; a shared screen's at most
// every 150 ms with sides up to 1600.
inline constexpr std::uint64_t kCameraIntervalMs = 60;
inline constexpr std::uint32_t kCameraMaxSide = 640;
inline constexpr std::uint64_t kScreenIntervalMs = 150;
inline constexpr std::uint32_t kScreenMaxSide = 1600;

// Whether a picture key names a shared screen (it ends in "/screen").
bool picture_key_is_screen(std::string_view key);

struct PictureSize {
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  bool operator==(const PictureSize&) const = default;
};

// The picture's size for a frame of `width` × `height`: scaled down (never up) so that the
// longer side is at most `max_side`, each side rounded half away from zero, then down to an
// even number, and 2 at least. Frames of any size are scaled through this rule, so an odd
// frame within the limit still loses a row or column.
PictureSize picture_size(std::uint32_t width, std::uint32_t height, std::uint32_t max_side);

// 32-bit pixels (bytes blue, green, red, alpha), rows top to bottom without padding.
struct Pixels {
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  std::vector<std::uint8_t> data;  // w × h × 4 bytes
};

// The pixels turned clockwise by `rotation` degrees (90, 180, 270); any other value leaves
// them as they are.
Pixels pixels_rotate(Pixels pixels, std::uint32_t rotation);

// A whole BMP file of the pixels: the 14-byte file header, the 40-byte information header
// (height negative: the first row is the top row, 32 bits, no compression), then the rows.
std::vector<std::uint8_t> bmp_build(const Pixels& pixels);

// The frame as a picture of at most `max_side` pixels a side, rotated upright; none for a
// frame without a buffer or with a side of 0.
std::optional<Pixels> frame_picture(const rtc::VideoFrame& frame, std::uint32_t max_side);

// The pump of one remote video track: runs until the stream ends or the call with `serial`
// is over, storing at most one picture per `interval_ms` under `key`, and removes the key's
// picture when it ends. Blocks on the stream: run it as a media job.
void picture_pump(std::string key, std::shared_ptr<rtc::FrameStream> stream, Calls calls, std::uint64_t serial,
                  std::uint64_t interval_ms, std::uint32_t max_side);

}  // namespace melvok_desktop::calls
