#pragma once
// VP8 pictures for calls: a real-time encoder (error resilient, no look-ahead, constant rate,
// made again when the picture size changes) and a decoder to I420.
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
  // `bitrate` in bit/s; `screencast` tunes for screen content (text, sharp edges, still parts).
  static Result<std::unique_ptr<Vp8Encoder>> make(std::uint32_t w, std::uint32_t h, std::uint32_t bitrate, double fps,
                                                  bool screencast);
  ~Vp8Encoder();
  Vp8Encoder(const Vp8Encoder&) = delete;
  Vp8Encoder& operator=(const Vp8Encoder&) = delete;

  struct Out {
    std::vector<std::uint8_t> bytes;
    bool key = false;
  };
  // One I420 picture at `pts90k` (90 kHz ticks); none when the encoder gave no frame for it.
  // `force_key` makes it a key frame; so is the first picture after a size change.
  Result<std::optional<Out>> encode(const VideoBuffer& i420, std::uint64_t pts90k, bool force_key);

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }

 private:
  struct State;
  Vp8Encoder(std::uint32_t bitrate, double fps, bool screencast);
  Status open(std::uint32_t w, std::uint32_t h);
  void close();

  std::unique_ptr<State> state_;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::uint32_t bitrate_;
  double fps_;
  bool screencast_;
  bool have_pts_ = false;
  std::uint64_t last_pts_ = 0;
};

class Vp8Decoder {
 public:
  static Result<std::unique_ptr<Vp8Decoder>> make();
  ~Vp8Decoder();
  Vp8Decoder(const Vp8Decoder&) = delete;
  Vp8Decoder& operator=(const Vp8Decoder&) = delete;

  // The picture of one frame, tightly packed I420; none when the frame shows nothing.
  Result<std::optional<VideoBuffer>> decode(std::span<const std::uint8_t> frame);

 private:
  struct State;
  Vp8Decoder();
  std::unique_ptr<State> state_;
};

}  // namespace melvok_desktop::rtc::media
