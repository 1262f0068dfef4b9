#include "rtc/media/mixer.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/null_audio.hpp"

namespace media = melvok_desktop::rtc::media;
using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

namespace {

std::vector<std::vector<std::uint8_t>> opus_frames(double hz, double amplitude, std::size_t frames) {
  auto encoder = media::OpusEncoder::make();
  EXPECT_TRUE(encoder);
  const auto tone = melvok_test::sine(hz, frames * media::kFrameSamples, amplitude);
  std::vector<std::vector<std::uint8_t>> out;
  for (std::size_t f = 0; f < frames; ++f) {
    auto packet = (*encoder)->encode(std::span(tone).subspan(f * media::kFrameSamples, media::kFrameSamples));
    EXPECT_TRUE(packet);
    out.push_back(std::move(*packet));
  }
  return out;
}

// The tests hand over whole runs of packets at once: a jitter target of a second holds them all
// (no catch-up), and the playout starts a second after they came.
constexpr auto kHoldAll = 1000ms;

// Mixes `ticks` periods from `start`, one 20 ms apart, into one run of samples.
std::vector<std::int16_t> mix_run(media::Mixer& mixer, steady::time_point start, std::size_t ticks) {
  std::vector<std::int16_t> all;
  std::vector<std::int16_t> period(media::kFrameSamples);
  for (std::size_t k = 0; k < ticks; ++k) {
    mixer.mix(period, start + 20ms * static_cast<int>(k));
    all.insert(all.end(), period.begin(), period.end());
  }
  return all;
}

TEST(RtcMediaMixer, SumsTwoVoices) {
  media::Mixer mixer(kHoldAll);
  const auto t0 = steady::now();
  const auto a = opus_frames(440, 6000, 40);
  const auto b = opus_frames(1000, 6000, 40);
  for (std::uint32_t i = 0; i < 40; ++i) {
    mixer.push("TR_a", 100 + i, i * 960ull, a[i], t0);
    mixer.push("TR_b", 7 + i, i * 960ull, b[i], t0);
  }
  EXPECT_EQ(mixer.streams(), 2u);
  const auto out = mix_run(mixer, t0 + kHoldAll, 40);
  const auto tail = std::span(out).subspan(10 * media::kFrameSamples);
  const double at_a = melvok_test::tone_power(tail, 440);
  const double at_b = melvok_test::tone_power(tail, 1000);
  const double between = melvok_test::tone_power(tail, 700);
  EXPECT_GT(at_a, 50 * between);
  EXPECT_GT(at_b, 50 * between);
  EXPECT_GT(std::min(at_a, at_b) / std::max(at_a, at_b), 0.3);  // neither drowns the other
}

TEST(RtcMediaMixer, ClipsTheSumInsteadOfWrappingIt) {
  const auto loud = opus_frames(440, 30000, 20);
  // What one stream decodes to: both streams decode the same packets the same way.
  auto reference_decoder = media::OpusDecoder::make();
  ASSERT_TRUE(reference_decoder);
  std::vector<std::int16_t> one;
  for (const auto& p : loud) {
    auto pcm = (*reference_decoder)->decode(p);
    ASSERT_TRUE(pcm);
    one.insert(one.end(), pcm->begin(), pcm->end());
  }
  media::Mixer mixer(kHoldAll);
  const auto t0 = steady::now();
  for (std::uint32_t i = 0; i < loud.size(); ++i) {
    mixer.push("TR_x", i, i * 960ull, loud[i], t0);
    mixer.push("TR_y", i, i * 960ull, loud[i], t0);
  }
  const auto out = mix_run(mixer, t0 + kHoldAll, loud.size());
  ASSERT_EQ(out.size(), one.size());
  std::size_t clipped = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int sum = std::clamp(2 * int(one[i]), -32768, 32767);
    ASSERT_EQ(out[i], sum) << i;
    clipped += (sum == 32767 || sum == -32768);
  }
  EXPECT_GT(clipped, 1000u);  // the case was really exercised
}

TEST(RtcMediaMixer, ConcealsALossAndKeepsSilenceForAStreamNotStarted) {
  media::Mixer mixer(kHoldAll);
  const auto t0 = steady::now();
  const auto frames = opus_frames(440, 8000, 30);
  for (std::uint32_t i = 0; i < 30; ++i)
    if (i != 20) mixer.push("TR_a", i, i * 960ull, frames[i], t0);
  const auto out = mix_run(mixer, t0 + kHoldAll, 21);
  const auto lost_turn = std::span(out).subspan(20 * media::kFrameSamples, media::kFrameSamples);
  EXPECT_GT(melvok_test::rms(lost_turn), 100);  // concealed, not a hole

  // A new stream whose first packet just came is still filling: silence.
  media::Mixer fresh;
  fresh.push("TR_b", 0, 0, frames[0], t0);
  std::vector<std::int16_t> period(media::kFrameSamples, 123);
  fresh.mix(period, t0);
  EXPECT_TRUE(std::all_of(period.begin(), period.end(), [](std::int16_t s) { return s == 0; }));

  // A removed stream adds nothing.
  mixer.remove("TR_a");
  EXPECT_EQ(mixer.streams(), 0u);
  std::fill(period.begin(), period.end(), 5);
  mixer.mix(period, t0 + 1s);
  EXPECT_TRUE(std::all_of(period.begin(), period.end(), [](std::int16_t s) { return s == 0; }));
}

}  // namespace
