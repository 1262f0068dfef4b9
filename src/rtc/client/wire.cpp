#include "rtc/client/wire.hpp"

#include <array>

namespace melvok_desktop::rtc::client {
namespace {
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}
}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const std::size_t left = bytes.size() - i;
  if (left == 1) {
    const std::uint32_t v = bytes[i] << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (left == 2) {
    const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    std::array<int, 4> s{};
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + k];
      if (c == '=' && last && k >= 2) {
        ++pad;
        s[k] = 0;
        continue;
      }
      if (pad > 0) return std::nullopt;  // data after padding
      s[k] = sextet(c);
      if (s[k] < 0) return std::nullopt;
    }
    const std::uint32_t v = (s[0] << 18) | (s[1] << 12) | (s[2] << 6) | s[3];
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    if (pad < 2) out.push_back(static_cast<std::uint8_t>(v >> 8));
    if (pad < 1) out.push_back(static_cast<std::uint8_t>(v));
  }
  return out;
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

std::vector<std::uint8_t> media_message(std::string_view sid, std::span<const std::uint8_t> media) {
  std::vector<std::uint8_t> out;
  out.reserve(1 + sid.size() + media.size());
  out.push_back(static_cast<std::uint8_t>(sid.size()));
  out.insert(out.end(), sid.begin(), sid.end());
  out.insert(out.end(), media.begin(), media.end());
  return out;
}

std::optional<MediaMessage> media_message_read(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return std::nullopt;
  const std::size_t n = bytes[0];
  if (n == 0 || bytes.size() < 1 + n) return std::nullopt;
  return MediaMessage{std::string_view(reinterpret_cast<const char*>(bytes.data() + 1), n), bytes.subspan(1 + n)};
}

}  // namespace melvok_desktop::rtc::client
