#include "rtc/media/opus.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "support/null_audio.hpp"

namespace media = melvok_desktop::rtc::media;

namespace {

// A continuous tone cut into 20 ms frames, encoded and decoded again.
std::vector<std::int16_t> round_trip(double hz, std::size_t frames) {
  auto encoder = media::OpusEncoder::make();
  auto decoder = media::OpusDecoder::make();
  EXPECT_TRUE(encoder && decoder);
  const auto tone = melvok_test::sine(hz, frames * media::kFrameSamples, 8000);
  std::vector<std::int16_t> out;
  for (std::size_t f = 0; f < frames; ++f) {
    auto packet = (*encoder)->encode(std::span(tone).subspan(f * media::kFrameSamples, media::kFrameSamples));
    EXPECT_TRUE(packet) << packet.error();
    EXPECT_LT(packet->size(), 400u);  // 32 kbit/s is 80 bytes a frame on average
    auto pcm = (*decoder)->decode(*packet);
    EXPECT_TRUE(pcm) << pcm.error();
    EXPECT_EQ(pcm->size(), media::kFrameSamples);
    out.insert(out.end(), pcm->begin(), pcm->end());
  }
  return out;
}

TEST(RtcMediaOpus, RoundTripKeepsTheFrequencyOfATone) {
  for (const double hz : {440.0, 660.0}) {
    const auto out = round_trip(hz, 50);
    // Past the codec's start-up, the tone is there at its own frequency and about its level.
    const auto tail = std::span(out).subspan(20 * media::kFrameSamples);
    EXPECT_NEAR(melvok_test::dominant_hz(tail), hz, 3) << hz;
    EXPECT_GT(melvok_test::rms(tail), 8000 / std::sqrt(2.0) * 0.6) << hz;
  }
}

TEST(RtcMediaOpus, ConcealmentGivesAFrameAndContinuesTheTone) {
  auto decoder = media::OpusDecoder::make();
  ASSERT_TRUE(decoder);
  // A decoder that has not decoded anything yet conceals with silence.
  const auto first = (*decoder)->conceal();
  ASSERT_EQ(first.size(), media::kFrameSamples);
  EXPECT_EQ(melvok_test::rms(first), 0);

  auto encoder = media::OpusEncoder::make();
  ASSERT_TRUE(encoder);
  const auto tone = melvok_test::sine(440, 30 * media::kFrameSamples, 8000);
  for (std::size_t f = 0; f < 30; ++f) {
    auto packet = (*encoder)->encode(std::span(tone).subspan(f * media::kFrameSamples, media::kFrameSamples));
    ASSERT_TRUE(packet);
    ASSERT_TRUE((*decoder)->decode(*packet));
  }
  const auto hidden = (*decoder)->conceal();
  ASSERT_EQ(hidden.size(), media::kFrameSamples);
  EXPECT_GT(melvok_test::rms(hidden), 100);  // it carries the voice on instead of a hole
}

TEST(RtcMediaOpus, RefusesWrongInput) {
  EXPECT_FALSE(media::OpusEncoder::make(100));
  auto encoder = media::OpusEncoder::make();
  ASSERT_TRUE(encoder);
  std::vector<std::int16_t> short_frame(959);
  EXPECT_FALSE((*encoder)->encode(short_frame));
  std::vector<std::int16_t> long_frame(1920);
  EXPECT_FALSE((*encoder)->encode(long_frame));

  auto decoder = media::OpusDecoder::make();
  ASSERT_TRUE(decoder);
  EXPECT_FALSE((*decoder)->decode({}));
  // A packet whose table of contents names more frames than its bytes hold.
  const std::vector<std::uint8_t> broken = {0xFF, 0xFF};
  EXPECT_FALSE((*decoder)->decode(broken));
}

}  // namespace
