#include "chirps.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace melvok_sound {

const std::vector<Tone>& tones() {
  static const std::vector<Tone> all{
      // A rising sweep: the channel is yours.
      {"ptt_start.wav", {{620, 1240, 150}}, 0.5},
      // Two quick high blips: somebody else talks.
      {"ptt_rx.wav", {{1320, 1480, 60}, {0, 0, 30}, {1480, 1320, 70}}, 0.45},
      // A falling sweep: the turn is over.
      {"ptt_end.wav", {{1100, 560, 170}}, 0.5},
  };
  return all;
}

namespace {

// The envelope at sample i of n: a raised-cosine attack of 6 ms, then a decay that reaches
// zero at the last sample (its final 40 ms a raised-cosine release), so the piece starts
// and ends without a click.
double envelope(std::size_t i, std::size_t n) {
  const double attack = kRate * 0.006;
  const double release = std::min(kRate * 0.040, n / 2.0);
  const double t = static_cast<double>(i);
  double a = 1.0;
  if (t < attack) a = 0.5 - 0.5 * std::cos(std::numbers::pi * t / attack);
  const double left = static_cast<double>(n - 1) - t;
  if (left < release) a *= 0.5 - 0.5 * std::cos(std::numbers::pi * std::max(0.0, left) / release);
  // A gentle fall over the whole piece keeps it a chirp rather than a beep.
  return a * (1.0 - 0.35 * t / static_cast<double>(n));
}

}  // namespace

std::vector<std::int16_t> render(const Tone& tone) {
  std::vector<double> wave;
  for (const Piece& p : tone.pieces) {
    const std::size_t n = static_cast<std::size_t>(kRate) * p.ms / 1000;
    if (p.from_hz == 0 && p.to_hz == 0) {
      wave.insert(wave.end(), n, 0.0);
      continue;
    }
    double phase = 0;
    for (std::size_t i = 0; i < n; ++i) {
      // An exponential sweep: equal steps of pitch in equal times.
      const double f = p.from_hz * std::pow(p.to_hz / p.from_hz, static_cast<double>(i) / static_cast<double>(n));
      phase += 2 * std::numbers::pi * f / kRate;
      const double v = std::sin(phase) + 0.25 * std::sin(2 * phase);
      wave.push_back(v * envelope(i, n));
    }
  }
  double loudest = 0;
  for (double v : wave) loudest = std::max(loudest, std::abs(v));
  const double scale = loudest > 0 ? tone.peak * 32767.0 / loudest : 0;
  std::vector<std::int16_t> out;
  out.reserve(wave.size());
  for (double v : wave) out.push_back(static_cast<std::int16_t>(std::lround(std::clamp(v * scale, -32767.0, 32767.0))));
  return out;
}

std::vector<std::uint8_t> wav_bytes(const std::vector<std::int16_t>& samples) {
  std::vector<std::uint8_t> out;
  out.reserve(44 + samples.size() * 2);
  auto text = [&out](const char* s) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(s[i]));
  };
  auto u32 = [&out](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  auto u16 = [&out](std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  const auto data = static_cast<std::uint32_t>(samples.size() * 2);
  text("RIFF");
  u32(36 + data);
  text("WAVE");
  text("fmt ");
  u32(16);
  u16(1);  // PCM
  u16(1);  // mono
  u32(kRate);
  u32(kRate * 2);
  u16(2);
  u16(16);
  text("data");
  u32(data);
  for (std::int16_t s : samples) u16(static_cast<std::uint16_t>(s));
  return out;
}

}  // namespace melvok_sound
