#pragma once
// Voice frames for calls: Opus at 48 kHz, one channel, 20 ms (960 samples) a frame, tuned for
// speech. In-band forward error correction stays off; a lost frame is concealed by the decoder.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/result.hpp"

namespace melvok_desktop::rtc::media {

inline constexpr int kSampleRate = 48000;
inline constexpr std::size_t kFrameSamples = 960;  // 20 ms at 48 kHz

class OpusEncoder {
 public:
  static Result<std::unique_ptr<OpusEncoder>> make(int bitrate = 32000);
  ~OpusEncoder();
  OpusEncoder(const OpusEncoder&) = delete;
  OpusEncoder& operator=(const OpusEncoder&) = delete;

  // One packet from exactly 960 samples.
  Result<std::vector<std::uint8_t>> encode(std::span<const std::int16_t> pcm);

 private:
  struct State;
  explicit OpusEncoder(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;  // the library's encoder (kept out of this header)
};

class OpusDecoder {
 public:
  static Result<std::unique_ptr<OpusDecoder>> make();
  ~OpusDecoder();
  OpusDecoder(const OpusDecoder&) = delete;
  OpusDecoder& operator=(const OpusDecoder&) = delete;

  // The samples of one packet (960 for our own senders' packets).
  Result<std::vector<std::int16_t>> decode(std::span<const std::uint8_t> packet);
  // 960 samples standing in for a frame that did not come.
  std::vector<std::int16_t> conceal();

 private:
  struct State;
  explicit OpusDecoder(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;  // the library's decoder (kept out of this header)
};

}  // namespace melvok_desktop::rtc::media
