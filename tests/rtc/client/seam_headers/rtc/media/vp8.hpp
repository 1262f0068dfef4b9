/*
 * Declares a VP8 encoder and decoder pair that converts between VideoBuffer pictures and coded
 * bytes, each built by a make() that can fail.
 */
#pragma once
// Test-only stand-in for the video codec declarations (see ../frame_crypto.hpp).
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/result.hpp"
#include "rtc/rtc.hpp"

namespace melvok_desktop::rtc::media {

class Vp8Encoder {
 public:
  static Result<std::unique_ptr<Vp8Encoder>> make(std::uint32_t w, std::uint32_t h, std::uint32_t bitrate, double fps,
                                                  bool screencast);
  struct Out {
    std::vector<std::uint8_t> bytes;
    bool key = false;
  };
  // Has three outcomes: an error, success without a frame, or a coded frame. Callers must check
  // the Result first and then the optional.
  Result<std::optional<Out>> encode(const VideoBuffer& i420, std::uint64_t pts90k, bool force_key);

 private:
  bool started_ = false;
};

class Vp8Decoder {
 public:
  static Result<std::unique_ptr<Vp8Decoder>> make();
  Result<std::optional<VideoBuffer>> decode(std::span<const std::uint8_t> bytes);
};

}  // namespace melvok_desktop::rtc::media
