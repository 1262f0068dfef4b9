/*
 * Declares an encoder and decoder pair that converts between 16-bit samples and Opus packets. Both
 * come from a make() that can return an error, and conceal() yields samples without being given a
 * packet.
 */
#pragma once
// Test-only stand-in for the audio codec declarations (see ../frame_crypto.hpp).
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/result.hpp"

namespace melvok_desktop::rtc::media {

class OpusEncoder {
 public:
  static Result<std::unique_ptr<OpusEncoder>> make(int bitrate = 32000);
  Result<std::vector<std::uint8_t>> encode(std::span<const std::int16_t> pcm);
};

class OpusDecoder {
 public:
  static Result<std::unique_ptr<OpusDecoder>> make();
  Result<std::vector<std::int16_t>> decode(std::span<const std::uint8_t> packet);
  std::vector<std::int16_t> conceal();
};

}  // namespace melvok_desktop::rtc::media
