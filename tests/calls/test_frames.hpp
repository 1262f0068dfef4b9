#pragma once
// Frames made in tests: flat or patterned I420 and NV12 pictures.
#include <cstdint>
#include <functional>
#include <memory>

#include "rtc/rtc.hpp"

namespace calls_test {

// An I420 frame whose luma at (x, y) is `luma(x, y)` and whose chroma is neutral (128).
inline melvok_desktop::rtc::VideoFrame i420_frame(std::uint32_t w, std::uint32_t h, std::uint32_t rotation = 0,
                                                  const std::function<std::uint8_t(std::uint32_t, std::uint32_t)>& luma =
                                                      [](std::uint32_t, std::uint32_t) { return std::uint8_t{128}; }) {
  namespace rtc = melvok_desktop::rtc;
  auto b = std::make_shared<rtc::VideoBuffer>();
  b->format = rtc::VideoBuffer::Format::i420;
  b->width = w;
  b->height = h;
  b->stride_y = w;
  b->stride_u = (w + 1) / 2;
  b->stride_v = (w + 1) / 2;
  const std::size_t chroma = std::size_t{b->stride_u} * ((h + 1) / 2);
  b->data.assign(std::size_t{w} * h + 2 * chroma, 128);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) b->data[std::size_t{y} * w + x] = luma(x, y);
  rtc::VideoFrame f;
  f.buffer = std::move(b);
  f.rotation = rotation;
  return f;
}

}  // namespace calls_test
