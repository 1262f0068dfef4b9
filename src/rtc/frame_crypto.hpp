#pragma once
// The media message of the room relay's protocol: a 16-byte clear header, then (version 1)
// the 12-byte IV, the AES-128-GCM ciphertext and its 16-byte tag, the header being the
// additional data of the encryption; or (version 0, rooms without a key provider) the header
// followed by the raw payload.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "base/result.hpp"
#include "rtc/rtc.hpp"

namespace melvok_desktop::rtc {

inline constexpr std::size_t media_header_size = 16;
inline constexpr std::size_t media_iv_size = 12;
inline constexpr std::size_t media_tag_size = 16;
inline constexpr std::uint8_t media_version_plain = 0;
inline constexpr std::uint8_t media_version_sealed = 1;

struct MediaHeader {
  std::uint8_t version = media_version_sealed;
  TrackKind kind = TrackKind::audio;
  bool key_frame = false;
  std::uint8_t key_index = 0;
  std::uint16_t track = 0;      // the publisher's own count of its tracks
  std::uint32_t sequence = 0;   // one more per message of the track
  std::uint64_t timestamp = 0;  // 48 bits: audio in 48 kHz samples, video in 90 kHz ticks

  // Big-endian, the timestamp cut to its low 48 bits.
  std::array<std::uint8_t, media_header_size> pack() const;
  // None when the bytes are too short or name an unknown version or kind.
  static std::optional<MediaHeader> unpack(std::span<const std::uint8_t> bytes);
  bool operator==(const MediaHeader&) const = default;
};

// Seals the frames of one local track. The IV is an 8-byte random prefix and a 4-byte
// counter; the prefix is made afresh whenever the key index or the key provider's generation
// changes and when the counter would wrap, so no IV is used twice with one key.
class FrameSealer {
 public:
  // The header's version and key index are set here (version 1, the provider's current
  // index). "no_key" when that index holds no key: then nothing is produced.
  Result<std::vector<std::uint8_t>> seal(const KeyProvider& keys, MediaHeader header,
                                         std::span<const std::uint8_t> payload);

 private:
  bool have_prefix_ = false;
  int key_index_ = -1;
  std::uint64_t generation_ = 0;
  std::array<std::uint8_t, 8> prefix_{};
  std::uint64_t counter_ = 0;  // the next counter value; a new prefix at 2^32
};

// The version-0 message of an unencrypted room.
std::vector<std::uint8_t> frame_plain(MediaHeader header, std::span<const std::uint8_t> payload);

enum class OpenError { missing_key, decryption_failed, malformed };

struct Opened {
  MediaHeader header;
  std::vector<std::uint8_t> payload;
};

// Opens a version-1 message with the key at its header's index. The tag is checked before
// anything is returned. A version-0 message is malformed here: with a key provider no frame
// is taken in the clear.
std::expected<Opened, OpenError> frame_open(const KeyProvider& keys, std::span<const std::uint8_t> bytes);
// Opens a version-0 message (rooms without a key provider); anything else is malformed.
std::expected<Opened, OpenError> frame_open_plain(std::span<const std::uint8_t> bytes);

}  // namespace melvok_desktop::rtc
