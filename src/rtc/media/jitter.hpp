#pragma once
// The jitter buffer of one remote voice track. Packets come off the network in any order, some
// twice, some late, some never; the playout wants one packet every 20 ms. The buffer puts
// packets back in sequence order, drops duplicates and packets whose turn has passed, waits
// until about `target` of voice is held (or the first packet has waited that long) before the
// playout starts, and then gives one packet a tick. A packet missing at its turn is reported
// lost, so the caller conceals it. Sequence numbers are 32-bit and wrap.
//
// When more than the target and 80 ms are held (a burst after a network stall), one packet a
// tick is skipped until the delay is back near the target.
//
// When the stream stops (the sender muted or left) the playout reports a few losses and then
// goes quiet until new packets fill the buffer again. At most `max_packets` are held: when a
// packet more comes the oldest is given up, so the delay stays bounded.
//
// Not thread-safe: the owner locks.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace melvok_desktop::rtc::media {

class JitterBuffer {
 public:
  using clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kTick{20};

  explicit JitterBuffer(std::chrono::milliseconds target = std::chrono::milliseconds(60), std::size_t max_packets = 50);

  void push(std::uint32_t sequence, std::uint64_t timestamp, std::vector<std::uint8_t> payload, clock::time_point arrival);
  // The packet for this tick; none with `lost` set when its packet is missing, none with
  // `lost` clear while nothing plays (before the start, after the stream went quiet).
  std::optional<std::vector<std::uint8_t>> pop(clock::time_point now, bool& lost);
  std::size_t size() const { return packets_.size(); }

 private:
  struct Packet {
    std::uint64_t timestamp = 0;
    std::vector<std::uint8_t> payload;
    clock::time_point arrival;
  };
  // The 64-bit running number of a 32-bit sequence number, the one nearest the last seen.
  std::uint64_t extend(std::uint32_t sequence) const;
  void restart();

  std::chrono::milliseconds target_;
  std::size_t max_packets_;
  std::map<std::uint64_t, Packet> packets_;
  bool seen_any_ = false;
  std::uint64_t last_seen_ = 0;   // extended number of the newest packet pushed
  bool playing_ = false;
  std::uint64_t next_ = 0;        // extended number whose turn is next (while playing)
  bool have_floor_ = false;
  std::uint64_t floor_ = 0;       // numbers below this have had their turn
  std::size_t misses_ = 0;        // turns in a row with an empty buffer
};

}  // namespace melvok_desktop::rtc::media
