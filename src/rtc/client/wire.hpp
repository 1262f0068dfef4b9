#pragma once
// Small pieces of the relay's wire format: Base64 for data payloads, the words for kinds and
// sources, and the sid prefix of binary media messages.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "rtc/rtc.hpp"

namespace melvok_desktop::rtc::client {

std::string base64_encode(std::span<const std::uint8_t> bytes);
// Standard alphabet with padding; none for anything else.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

std::string_view kind_word(TrackKind kind);
std::optional<TrackKind> kind_from_word(std::string_view word);
std::string_view source_word(TrackSource source);
// Unknown words read as `unknown`.
TrackSource source_from_word(std::string_view word);

// A binary media message: [sid length][sid][media message]. Sids are 1..255 bytes.
std::vector<std::uint8_t> media_message(std::string_view sid, std::span<const std::uint8_t> media);
struct MediaMessage {
  std::string_view sid;
  std::span<const std::uint8_t> media;
};
std::optional<MediaMessage> media_message_read(std::span<const std::uint8_t> bytes);

}  // namespace melvok_desktop::rtc::client
