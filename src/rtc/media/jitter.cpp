#include "rtc/media/jitter.hpp"

#include <algorithm>

namespace melvok_desktop::rtc::media {

namespace {
// A running number far from everything held means the sender started afresh.
constexpr std::uint64_t kOffset = std::uint64_t{1} << 32;  // keeps extended numbers positive
// Packets held beyond the target before the playout catches up (80 ms).
constexpr std::size_t kCatchUpSlack = 4;
}  // namespace

JitterBuffer::JitterBuffer(std::chrono::milliseconds target, std::size_t max_packets)
    : target_(std::max(target, std::chrono::milliseconds(0))), max_packets_(std::max<std::size_t>(max_packets, 1)) {}

std::uint64_t JitterBuffer::extend(std::uint32_t sequence) const {
  if (!seen_any_) return kOffset + sequence;
  const auto delta = static_cast<std::int32_t>(sequence - static_cast<std::uint32_t>(last_seen_));
  return static_cast<std::uint64_t>(static_cast<std::int64_t>(last_seen_) + delta);
}

void JitterBuffer::restart() {
  packets_.clear();
  playing_ = false;
  have_floor_ = false;
  misses_ = 0;
}

void JitterBuffer::push(std::uint32_t sequence, std::uint64_t timestamp, std::vector<std::uint8_t> payload,
                        clock::time_point arrival) {
  std::uint64_t number = extend(sequence);
  // A jump of far more than the buffer can hold, either way, is a sender that started
  // afresh (a new track number space or a restarted client): begin again from this packet.
  const std::uint64_t reach = static_cast<std::uint64_t>(max_packets_) * 4 + 64;
  if (seen_any_ && (number + reach < last_seen_ || number > last_seen_ + reach)) {
    restart();
    seen_any_ = false;
    number = extend(sequence);
  }
  if (have_floor_ && number < floor_) return;  // its turn has passed
  if (packets_.contains(number)) return;       // a second copy
  if (!seen_any_ || number > last_seen_) last_seen_ = number;
  seen_any_ = true;
  packets_.emplace(number, Packet{timestamp, std::move(payload), arrival});
  while (packets_.size() > max_packets_) {
    // The oldest goes, and its turn with it.
    const auto oldest = packets_.begin()->first;
    packets_.erase(packets_.begin());
    floor_ = std::max(floor_, oldest + 1);
    have_floor_ = true;
    if (playing_ && next_ <= oldest) next_ = oldest + 1;
  }
}

std::optional<std::vector<std::uint8_t>> JitterBuffer::pop(clock::time_point now, bool& lost) {
  lost = false;
  if (!playing_) {
    if (packets_.empty()) return std::nullopt;
    // Start once `target` of voice is held, or once the earliest arrival has waited `target`
    // (a talker with a few packets only still gets heard).
    auto earliest = packets_.begin()->second.arrival;
    for (const auto& [number, packet] : packets_) earliest = std::min(earliest, packet.arrival);
    const bool full = kTick * static_cast<std::int64_t>(packets_.size()) >= target_;
    if (!full && now - earliest < target_) return std::nullopt;
    playing_ = true;
    misses_ = 0;
    next_ = packets_.begin()->first;
  }
  // After a stall the network hands over a burst: far more than the target held would keep
  // the delay up for good, so one packet a tick is skipped until the excess is gone.
  const auto catch_up = static_cast<std::size_t>(target_ / kTick) + kCatchUpSlack;
  if (packets_.size() > catch_up) {
    next_ = packets_.begin()->first + 1;
    packets_.erase(packets_.begin());
  }
  const std::uint64_t turn = next_++;
  floor_ = next_;
  have_floor_ = true;
  auto it = packets_.find(turn);
  if (it != packets_.end()) {
    misses_ = 0;
    auto payload = std::move(it->second.payload);
    packets_.erase(it);
    return payload;
  }
  lost = true;
  if (packets_.empty()) {
    // Nothing held: after about the target's worth of losses in a row the stream has stopped;
    // the playout goes quiet and starts again with the next packets.
    const auto allowed = std::max<std::size_t>(1, static_cast<std::size_t>(target_ / kTick));
    if (++misses_ > allowed) {
      // The turns of this empty run were never sent (the sender paused): its numbers stay
      // open for the packets that come when it speaks again.
      floor_ = next_ - misses_;
      lost = false;
      playing_ = false;
      misses_ = 0;
    }
  } else {
    misses_ = 0;
  }
  return std::nullopt;
}

}  // namespace melvok_desktop::rtc::media
