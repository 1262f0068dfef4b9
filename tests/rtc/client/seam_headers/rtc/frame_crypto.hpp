#pragma once
// Test-only stand-in for the frame encryption declarations, used by the room client's tests
// until the room layer's own header is in the tree (it takes precedence then).
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "rtc/rtc.hpp"

namespace melvok_desktop::rtc {

struct MediaHeader {
  std::uint8_t version = 1;
  TrackKind kind = TrackKind::audio;
  bool key_frame = false;
  std::uint8_t key_index = 0;
  std::uint16_t track = 0;
  std::uint32_t sequence = 0;
  std::uint64_t timestamp = 0;

  static constexpr std::size_t kSize = 16;
  std::array<std::uint8_t, kSize> pack() const;
  static std::optional<MediaHeader> unpack(std::span<const std::uint8_t> bytes);
};

class FrameSealer {
 public:
  Result<std::vector<std::uint8_t>> seal(const KeyProvider& keys, MediaHeader header, std::span<const std::uint8_t> payload);

 private:
  std::array<std::uint8_t, 8> prefix_{};
  int prefix_index_ = -1;
  std::uint64_t prefix_generation_ = 0;
  std::uint32_t counter_ = 0;
};

enum class OpenError { missing_key, decryption_failed, malformed };

struct Opened {
  MediaHeader header;
  std::vector<std::uint8_t> payload;
};

std::expected<Opened, OpenError> frame_open(const KeyProvider& keys, std::span<const std::uint8_t> bytes);

// The unencrypted form (version 0): the header followed by the raw payload.
std::vector<std::uint8_t> frame_plain(MediaHeader header, std::span<const std::uint8_t> payload);
std::expected<Opened, OpenError> frame_open_plain(std::span<const std::uint8_t> bytes);

}  // namespace melvok_desktop::rtc
