#pragma once
// The remote voices of a room, mixed for the speaker. Each remote audio track (by its sid)
// has its own jitter buffer and Opus decoder; every 20 ms the playout asks for the next frame,
// which sums every stream's next 20 ms, clipped to the 16-bit range. A stream whose packet is
// missing at its turn is concealed; a stream that has not started yet adds silence.
//
// Thread-safe: the network side pushes while the playout thread mixes.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "rtc/media/jitter.hpp"
#include "rtc/media/opus.hpp"

namespace melvok_desktop::rtc::media {

class Mixer {
 public:
  using clock = std::chrono::steady_clock;

  explicit Mixer(std::chrono::milliseconds target = std::chrono::milliseconds(60), std::size_t max_packets = 50);

  // One Opus packet of the track `sid` (its stream is made on its first packet).
  void push(std::string_view sid, std::uint32_t seq, std::uint64_t ts, std::vector<std::uint8_t> opus,
            clock::time_point arrival);
  // Forgets the track (unsubscribed, unpublished, its participant left).
  void remove(std::string_view sid);
  // The next 20 ms of all streams into `out` (960 samples; a shorter span gets what fits).
  void mix(std::span<std::int16_t> out, clock::time_point now);
  std::size_t streams() const;

 private:
  struct Stream {
    std::unique_ptr<OpusDecoder> decoder;
    JitterBuffer jitter;
  };
  std::chrono::milliseconds target_;
  std::size_t max_packets_;
  mutable std::mutex mutex_;
  std::map<std::string, Stream, std::less<>> streams_;
};

}  // namespace melvok_desktop::rtc::media
