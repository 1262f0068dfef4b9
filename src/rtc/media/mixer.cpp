/*
 * Keeps a decoder and a jitter buffer for each track: push feeds them from the network and mix
 * drains them for the speaker, with one mutex over the map and what it holds. Every mix call uses
 * up one turn of each playing stream, so it must be called once per 20 ms tick. Samples are summed
 * under the lock and clipped after it is released.
 */
#include "rtc/media/mixer.hpp"

#include <algorithm>
#include <limits>

namespace melvok_desktop::rtc::media {

Mixer::Mixer(std::chrono::milliseconds target, std::size_t max_packets) : target_(target), max_packets_(max_packets) {}

void Mixer::push(std::string_view sid, std::uint32_t seq, std::uint64_t ts, std::vector<std::uint8_t> opus,
                 clock::time_point arrival) {
  std::lock_guard lock(mutex_);
  auto it = streams_.find(sid);
  if (it == streams_.end()) {
    auto decoder = OpusDecoder::make();
    if (!decoder) return;  // no decoder, nothing to play this packet with
    it = streams_.emplace(std::string(sid), Stream{std::move(*decoder), JitterBuffer(target_, max_packets_)}).first;
  }
  it->second.jitter.push(seq, ts, std::move(opus), arrival);
}

void Mixer::remove(std::string_view sid) {
  std::lock_guard lock(mutex_);
  if (auto it = streams_.find(sid); it != streams_.end()) streams_.erase(it);
}

std::size_t Mixer::streams() const {
  std::lock_guard lock(mutex_);
  return streams_.size();
}

void Mixer::mix(std::span<std::int16_t> out, clock::time_point now) {
  const std::size_t n = std::min(out.size(), kFrameSamples);
  // The sums need 32 bits: two voices at 30000 make 60000, which is clipped to 32767 only once all
  // voices are in.
  std::vector<std::int32_t> sum(n, 0);
  {
    std::lock_guard lock(mutex_);
    for (auto& [sid, stream] : streams_) {
      bool lost = false;
      auto packet = stream.jitter.pop(now, lost);
      std::vector<std::int16_t> pcm;
      if (packet) {
        auto decoded = stream.decoder->decode(*packet);
        // A packet that does not decode is as good as lost.
        pcm = decoded ? std::move(*decoded) : stream.decoder->conceal();
      } else if (lost) {
        pcm = stream.decoder->conceal();
      } else {
        continue;  // not started, or quiet
      }
      // A sender's packet may hold more or less than 20 ms: the excess is dropped, and a short one
      // leaves the rest silent.
      const std::size_t m = std::min(n, pcm.size());
      for (std::size_t i = 0; i < m; ++i) sum[i] += pcm[i];
    }
  }
  constexpr std::int32_t lo = std::numeric_limits<std::int16_t>::min();
  constexpr std::int32_t hi = std::numeric_limits<std::int16_t>::max();
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::int16_t>(std::clamp(sum[i], lo, hi));
  for (std::size_t i = n; i < out.size(); ++i) out[i] = 0;
}

}  // namespace melvok_desktop::rtc::media
