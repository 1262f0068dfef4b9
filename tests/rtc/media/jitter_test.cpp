/*
 * Plays scripted packet arrivals through a jitter buffer on a made-up clock and compares the
 * outcome, tick by tick, with a line of words. run() hands over the packets due, pops once every
 * 20 ms and writes down what came back, so a whole playout reads as one string. No real time
 * passes, so the results do not depend on how busy the machine is. Payloads carry their own
 * sequence number, which ties each word to the packet really returned.
 */
#include "rtc/media/jitter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

namespace media = melvok_desktop::rtc::media;
using namespace std::chrono_literals;

namespace {

struct Push {
  std::uint32_t seq;
  int at_ms;
};

struct Case {
  const char* name;
  std::size_t max_packets;
  std::vector<Push> pushes;
  int first_pop_ms;
  int pops;
  // One word a tick: the sequence number played, "L" for a loss, "-" for nothing.
  const char* expected;
};

std::string payload_word(const std::vector<std::uint8_t>& p) {
  std::uint32_t seq = 0;
  for (auto b : p) seq = (seq << 8) | b;
  return std::to_string(seq);
}

// Highest byte first, as payload_word() reads them back: 258 becomes 0, 0, 1, 2.
std::vector<std::uint8_t> payload_of(std::uint32_t seq) {
  return {std::uint8_t(seq >> 24), std::uint8_t(seq >> 16), std::uint8_t(seq >> 8), std::uint8_t(seq)};
}

// Pushes and pops in time order (a push at the instant of a pop comes first), 60 ms target.
std::string run(const Case& c) {
  media::JitterBuffer buffer(60ms, c.max_packets);
  // An hour past the clock's zero, so no instant in a case equals a default time_point.
  const auto t0 = std::chrono::steady_clock::time_point{} + 1h;
  std::vector<Push> pushes = c.pushes;
  // Stable, so packets with the same arrival time keep their listed order; the reordered case, 3 1
  // 2 all at 0 ms, depends on it.
  std::stable_sort(pushes.begin(), pushes.end(), [](const Push& a, const Push& b) { return a.at_ms < b.at_ms; });
  std::size_t next_push = 0;
  std::ostringstream out;
  for (int k = 0; k < c.pops; ++k) {
    const int now_ms = c.first_pop_ms + 20 * k;
    while (next_push < pushes.size() && pushes[next_push].at_ms <= now_ms) {
      const auto& p = pushes[next_push++];
      // 960 samples are 20 ms at 48 kHz, one tick. The product is taken in 64 bits because the
      // wrap case, near 0xFFFFFFFF, would overflow 32.
      buffer.push(p.seq, std::uint64_t{p.seq} * 960, payload_of(p.seq), t0 + std::chrono::milliseconds(p.at_ms));
    }
    // Starts as true, so a pop that returns a packet has to clear it to pass the check below.
    bool lost = true;
    auto got = buffer.pop(t0 + std::chrono::milliseconds(now_ms), lost);
    if (k) out << ' ';
    if (got) {
      EXPECT_FALSE(lost) << c.name;
      out << payload_word(*got);
    } else {
      out << (lost ? "L" : "-");
    }
    EXPECT_LE(buffer.size(), c.max_packets) << c.name;
  }
  return out.str();
}

TEST(RtcMediaJitter, PlaysPacketsInTurn) {
  // Ticks follow from the 60 ms target, three packets' worth. A restart waits for it again: packet
  // 3 arriving at 85 may play from 145, so its tick is the one at 160. In the burst case 12 are
  // held; skipping 1 and playing 2 leaves 10, then 8, then 6, and from there each packet is
  // played.
  const std::vector<Case> cases = {
      {"in order, then the stream stops and goes quiet", 50, {{1, 0}, {2, 0}, {3, 0}}, 60, 7, "1 2 3 L L L -"},
      {"reordered", 50, {{3, 0}, {1, 0}, {2, 0}}, 60, 3, "1 2 3"},
      {"duplicates", 50, {{1, 0}, {1, 0}, {2, 0}, {2, 5}, {3, 5}, {1, 10}}, 60, 3, "1 2 3"},
      {"a missing packet is lost at its turn", 50, {{1, 0}, {2, 0}, {4, 0}, {5, 0}}, 60, 5, "1 2 L 4 5"},
      {"a packet after its turn is dropped", 50, {{1, 0}, {2, 0}, {3, 110}, {4, 110}}, 60, 4, "1 2 L 4"},
      {"a packet arriving before its turn fills the gap", 50, {{1, 0}, {2, 0}, {3, 95}, {4, 0}}, 60, 4, "1 2 3 4"},
      {"sequence numbers wrap",
       50,
       {{0xFFFFFFFFu, 0}, {0, 0}, {0xFFFFFFFEu, 0}, {1, 0}},
       60,
       4,
       "4294967294 4294967295 0 1"},
      {"waits for the target before it starts", 50, {{7, 0}}, 20, 3, "- - 7"},
      {"starts at once when the target's worth is held", 50, {{1, 0}, {2, 0}, {3, 0}}, 0, 1, "1"},
      {"a burst after a stall is caught up to the target, one skip a tick",
       50,
       {{1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}, {8, 0}, {9, 0}, {10, 0}, {11, 0}, {12, 0}},
       0,
       9,
       "2 4 6 7 8 9 10 11 12"},
      {"bounded: the oldest give way", 4, {{1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}, {8, 0}}, 60, 4,
       "5 6 7 8"},
      {"bounded while playing: an old turn given up is not a loss", 3,
       {{1, 0}, {2, 0}, {3, 0}, {4, 65}, {5, 65}, {6, 65}}, 60, 4, "1 4 5 6"},
      {"a sender that paused is heard again from its next packet, after the target",
       50,
       {{1, 0}, {2, 150}},
       60,
       9,
       "1 L L L - - - - 2"},
      {"a sender that started afresh (far back) is played from its new start",
       50,
       {{1000, 0}, {1001, 0}, {3, 85}},
       60,
       6,
       "1000 1001 - - - 3"},
      {"a far jump ahead starts afresh instead of a long run of losses",
       50,
       {{1, 0}, {2, 0}, {900000, 85}},
       60,
       6,
       "1 2 - - - 900000"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c), c.expected) << c.name;
}

}  // namespace
