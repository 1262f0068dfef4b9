// The built tones, read back from the files the page serves as a WAV reader would: each is
// 48 kHz 16-bit mono PCM, no longer than 300 ms, its loudest sample at most -3 dBFS yet
// clearly audible, starting and ending in silence (no click), and the start tone rising in
// pitch while the end tone falls.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

struct Wav {
  unsigned format = 0, channels = 0, rate = 0, bits = 0;
  std::vector<std::int16_t> samples;
};

std::uint32_t le(const std::vector<std::uint8_t>& b, std::size_t at, int n) {
  std::uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | b[at + static_cast<std::size_t>(i)];
  return v;
}

// Walks the RIFF chunks; none when the file is not a well-formed WAVE file.
std::optional<Wav> read_wav(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  const std::vector<std::uint8_t> b((std::istreambuf_iterator<char>(in)), {});
  if (b.size() < 12 || std::string(b.begin(), b.begin() + 4) != "RIFF" ||
      std::string(b.begin() + 8, b.begin() + 12) != "WAVE" || le(b, 4, 4) + 8 != b.size()) {
    return std::nullopt;
  }
  Wav w;
  bool fmt = false, data = false;
  for (std::size_t at = 12; at + 8 <= b.size();) {
    const std::string id(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at) + 4);
    const std::size_t size = le(b, at + 4, 4);
    if (at + 8 + size > b.size()) return std::nullopt;
    if (id == "fmt " && size >= 16) {
      w.format = le(b, at + 8, 2);
      w.channels = le(b, at + 10, 2);
      w.rate = le(b, at + 12, 4);
      w.bits = le(b, at + 22, 2);
      fmt = true;
    } else if (id == "data") {
      if (size % 2 != 0) return std::nullopt;
      for (std::size_t i = 0; i < size; i += 2) w.samples.push_back(static_cast<std::int16_t>(le(b, at + 8 + i, 2)));
      data = true;
    }
    at += 8 + size + (size % 2);
  }
  if (!fmt || !data) return std::nullopt;
  return w;
}

// Zero crossings a second in samples [from, to).
double crossings(const std::vector<std::int16_t>& s, std::size_t from, std::size_t to) {
  int n = 0;
  for (std::size_t i = from + 1; i < to; ++i) n += (s[i - 1] < 0) != (s[i] < 0);
  return n * 48000.0 / static_cast<double>(to - from);
}

const std::filesystem::path kDir = MELVOK_SOUNDS;

TEST(Sounds, EachToneDecodesWithinItsLimits) {
  const double full = 32767.0;
  const double ceiling = full * std::pow(10.0, -3.0 / 20.0);
  for (const char* name : {"ptt_start.wav", "ptt_rx.wav", "ptt_end.wav"}) {
    SCOPED_TRACE(name);
    const auto w = read_wav(kDir / name);
    ASSERT_TRUE(w) << "not a readable WAV file: " << (kDir / name);
    EXPECT_EQ(w->format, 1u);
    EXPECT_EQ(w->channels, 1u);
    EXPECT_EQ(w->rate, 48000u);
    EXPECT_EQ(w->bits, 16u);
    const double ms = w->samples.size() * 1000.0 / 48000.0;
    EXPECT_LE(ms, 300.0);
    EXPECT_GE(ms, 60.0) << "too short to be heard as a tone";
    int peak = 0;
    for (auto v : w->samples) peak = std::max(peak, std::abs(static_cast<int>(v)));
    EXPECT_LE(peak, ceiling) << "peak " << 20 * std::log10(peak / full) << " dBFS";
    EXPECT_GE(peak, full * std::pow(10.0, -20.0 / 20.0)) << "barely audible";
    // The first and last millisecond stay near silence: the envelope opens and closes it.
    const std::size_t ms1 = 48;
    ASSERT_GT(w->samples.size(), 4 * ms1);
    for (std::size_t i = 0; i < ms1; ++i) {
      EXPECT_LE(std::abs(static_cast<int>(w->samples[i])), peak / 10) << "click at sample " << i;
      EXPECT_LE(std::abs(static_cast<int>(w->samples[w->samples.size() - 1 - i])), peak / 10) << "click at the end";
    }
  }
}

TEST(Sounds, TheStartToneRisesAndTheEndToneFalls) {
  const auto start = read_wav(kDir / "ptt_start.wav");
  const auto end = read_wav(kDir / "ptt_end.wav");
  ASSERT_TRUE(start && end);
  auto rise = [](const std::vector<std::int16_t>& s) {
    const std::size_t third = s.size() / 3;
    return crossings(s, 2 * third, s.size()) / crossings(s, 0, third);
  };
  EXPECT_GT(rise(start->samples), 1.2);
  EXPECT_LT(rise(end->samples), 1 / 1.2);
}

}  // namespace
