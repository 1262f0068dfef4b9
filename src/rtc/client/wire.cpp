/*
 * Converts values to and from the forms the relay exchanges, with no state kept between calls.
 * Words and kinds map both ways; an unrecognised kind gives none, while an unrecognised source
 * becomes `unknown`. Media goes out through `media_message`, which copies its input, and comes
 * back through `media_message_read`, which only points into the caller's bytes.
 */
#include "rtc/client/wire.hpp"

#include "base/base64.hpp"

namespace melvok_desktop::rtc::client {

std::string base64_encode(std::span<const std::uint8_t> bytes) { return base64::encode(bytes); }

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  return base64::decode<std::vector<std::uint8_t>>(text);
}

std::string_view kind_word(TrackKind kind) { return kind == TrackKind::video ? "video" : "audio"; }

std::optional<TrackKind> kind_from_word(std::string_view word) {
  if (word == "audio") return TrackKind::audio;
  if (word == "video") return TrackKind::video;
  return std::nullopt;
}

std::string_view source_word(TrackSource source) {
  switch (source) {
    case TrackSource::camera: return "camera";
    case TrackSource::microphone: return "microphone";
    case TrackSource::screen_share: return "screen_share";
    case TrackSource::screen_share_audio: return "screen_share_audio";
    case TrackSource::unknown: break;
  }
  return "unknown";
}

TrackSource source_from_word(std::string_view word) {
  if (word == "camera") return TrackSource::camera;
  if (word == "microphone") return TrackSource::microphone;
  if (word == "screen_share") return TrackSource::screen_share;
  if (word == "screen_share_audio") return TrackSource::screen_share_audio;
  return TrackSource::unknown;
}

// The length takes one byte, so the caller must pass a sid of 1 to 255 bytes. Sid "ab" with 3
// media bytes gives 6 bytes, the first being 2.
std::vector<std::uint8_t> media_message(std::string_view sid, std::span<const std::uint8_t> media) {
  std::vector<std::uint8_t> out;
  out.reserve(1 + sid.size() + media.size());
  out.push_back(static_cast<std::uint8_t>(sid.size()));
  out.insert(out.end(), sid.begin(), sid.end());
  out.insert(out.end(), media.begin(), media.end());
  return out;
}

// The result views `bytes`, which must outlive it. Empty media is accepted: 2, 'a', 'b' reads as
// sid "ab" with nothing after it.
std::optional<MediaMessage> media_message_read(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return std::nullopt;
  const std::size_t n = bytes[0];
  if (n == 0 || bytes.size() < 1 + n) return std::nullopt;
  return MediaMessage{std::string_view(reinterpret_cast<const char*>(bytes.data() + 1), n), bytes.subspan(1 + n)};
}

}  // namespace melvok_desktop::rtc::client
