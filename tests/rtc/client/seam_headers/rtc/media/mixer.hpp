/*
 * Declares a mixer that takes coded packets per sid, with their sequence number, timestamp and
 * arrival time, and writes 16-bit samples into a block the caller supplies.
 */
#pragma once
// Test-only stand-in for the mixer declarations (see ../frame_crypto.hpp).
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace melvok_desktop::rtc::media {

class Mixer {
 public:
  void push(std::string_view sid, std::uint32_t seq, std::uint64_t ts, std::vector<std::uint8_t> opus,
            std::chrono::steady_clock::time_point arrival);
  void remove(std::string_view sid);
  void mix(std::span<std::int16_t> out, std::chrono::steady_clock::time_point now);

 private:
  // std::less<> allows lookup by string_view without building a std::string.
  std::map<std::string, std::deque<std::vector<std::int16_t>>, std::less<>> streams_;
};

}  // namespace melvok_desktop::rtc::media
