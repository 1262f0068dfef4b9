/*
 * Encodes made-up I420 pictures to VP8 and decodes them again, checking size, colour and key
 * frames. The codec is lossy, so pictures are compared by the average of each plane within a
 * tolerance, not byte by byte. Encoder and decoder keep state between frames, so frames go in
 * order, and a fresh decoder is made where a key frame must prove that it stands alone. A call can
 * fail, or succeed without giving a frame, so both levels of a result are checked.
 */
#include "rtc/media/vp8.hpp"

#include <gtest/gtest.h>

namespace media = melvok_desktop::rtc::media;
using melvok_desktop::rtc::VideoBuffer;

namespace {

// A tightly packed I420 picture: a horizontal luma ramp over fixed chroma, shifted by `t`.
VideoBuffer picture(std::uint32_t w, std::uint32_t h, std::uint8_t u, std::uint8_t v, int t = 0) {
  VideoBuffer b;
  b.format = VideoBuffer::Format::i420;
  b.width = w;
  b.height = h;
  // Chroma has half the size each way, rounded up so that odd pictures keep their last column and
  // row: 641 x 361 gives 321 x 181.
  const std::uint32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
  b.stride_y = w;
  b.stride_u = cw;
  b.stride_v = cw;
  // Y, then U, then V, without padding. For 641 x 361 that is 231,401 + 2 x 58,101 = 347,603
  // bytes.
  b.data.resize(std::size_t{w} * h + 2 * std::size_t{cw} * ch);
  // Luma stays between 40 and 199; at width 640, x = 320 and t = 0 give 40 + 80 = 120. A different
  // t moves the ramp sideways, so successive frames are not identical.
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) b.data[std::size_t{y} * w + x] = std::uint8_t(40 + ((x + t) * 160 / w) % 160);
  std::fill(b.data.begin() + std::ptrdiff_t(w) * h, b.data.begin() + std::ptrdiff_t(w) * h + cw * ch, u);
  std::fill(b.data.begin() + std::ptrdiff_t(w) * h + cw * ch, b.data.end(), v);
  return b;
}

struct Means {
  double y = 0, u = 0, v = 0;
};
// Steps by the strides and not the width, so padding at the end of a decoded row is not counted.
// The planes must lie back to back in data, each taking its stride times its rows.
Means means(const VideoBuffer& b) {
  const std::uint32_t cw = (b.width + 1) / 2, ch = (b.height + 1) / 2;
  Means m;
  const std::uint8_t* base = b.data.data();
  for (std::uint32_t r = 0; r < b.height; ++r)
    for (std::uint32_t c = 0; c < b.width; ++c) m.y += base[std::size_t{r} * b.stride_y + c];
  const std::uint8_t* pu = base + std::size_t{b.stride_y} * b.height;
  const std::uint8_t* pv = pu + std::size_t{b.stride_u} * ch;
  for (std::uint32_t r = 0; r < ch; ++r)
    for (std::uint32_t c = 0; c < cw; ++c) {
      m.u += pu[std::size_t{r} * b.stride_u + c];
      m.v += pv[std::size_t{r} * b.stride_v + c];
    }
  m.y /= double(b.width) * b.height;
  m.u /= double(cw) * ch;
  m.v /= double(cw) * ch;
  return m;
}

TEST(RtcMediaVp8, RoundTripKeepsSizeAndColour) {
  struct Size {
    std::uint32_t w, h;
    bool screencast;
  };
  // The odd size needs the rounded-up chroma. 1366 is not a multiple of 16, the side of a VP8
  // macroblock, so the coded picture is wider than the one to be returned.
  for (const auto [w, h, screencast] : {Size{640, 360, false}, Size{641, 361, false}, Size{1366, 768, true}}) {
    auto encoder = media::Vp8Encoder::make(w, h, 800000, 15, screencast);
    ASSERT_TRUE(encoder) << encoder.error();
    auto decoder = media::Vp8Decoder::make();
    ASSERT_TRUE(decoder);
    for (int f = 0; f < 6; ++f) {
      const auto in = picture(w, h, 90, 170, f * 4);
      // 6000 a frame at 15 frames a second makes 90,000 a second, the usual video clock.
      auto out = (*encoder)->encode(in, std::uint64_t(f) * 6000, false);
      ASSERT_TRUE(out) << out.error();
      ASSERT_TRUE(out->has_value()) << w << "x" << h << " frame " << f;
      // No key frame is asked for here, so just the first, which has nothing to refer back to, is
      // one.
      EXPECT_EQ((*out)->key, f == 0) << w << "x" << h << " frame " << f;
      auto pic = (*decoder)->decode((*out)->bytes);
      ASSERT_TRUE(pic) << pic.error();
      ASSERT_TRUE(pic->has_value());
      EXPECT_EQ((*pic)->width, w);
      EXPECT_EQ((*pic)->height, h);
      const auto a = means(in), b = means(**pic);
      EXPECT_NEAR(b.y, a.y, 5) << w << "x" << h << " frame " << f;
      EXPECT_NEAR(b.u, a.u, 6) << w << "x" << h << " frame " << f;
      EXPECT_NEAR(b.v, a.v, 6) << w << "x" << h << " frame " << f;
    }
  }
}

TEST(RtcMediaVp8, KeyFramesWhenAskedAndAfterASizeChange) {
  auto encoder = media::Vp8Encoder::make(640, 360, 600000, 15, false);
  ASSERT_TRUE(encoder);
  std::vector<media::Vp8Encoder::Out> frames;
  // The request comes in the middle of the run, where none would come by itself, as the frames
  // around it show.
  const bool force[] = {false, false, false, true, false};
  for (int f = 0; f < 5; ++f) {
    auto out = (*encoder)->encode(picture(640, 360, 100, 140, f), std::uint64_t(f) * 6000, force[f]);
    ASSERT_TRUE(out && out->has_value());
    frames.push_back(**out);
  }
  EXPECT_TRUE(frames[0].key);
  EXPECT_FALSE(frames[1].key);
  EXPECT_FALSE(frames[2].key);
  EXPECT_TRUE(frames[3].key);
  EXPECT_FALSE(frames[4].key);

  // A subscriber that joins late starts at the asked-for key frame.
  auto late = media::Vp8Decoder::make();
  ASSERT_TRUE(late);
  // This decoder has not seen frames 0 to 2, so it can give a picture only if frame 3 refers to
  // none of them.
  auto pic = (*late)->decode(frames[3].bytes);
  ASSERT_TRUE(pic && pic->has_value());
  EXPECT_EQ((*pic)->width, 640u);

  // A new size makes the encoder afresh; its first frame is a key frame of the new size.
  auto resized = (*encoder)->encode(picture(320, 180, 100, 140), 60000, false);
  // error() may be read only when the result holds no value, hence the choice.
  ASSERT_TRUE(resized && resized->has_value()) << (resized ? "" : resized.error());
  EXPECT_TRUE((*resized)->key);
  EXPECT_EQ((*encoder)->width(), 320u);
  auto fresh = media::Vp8Decoder::make();
  ASSERT_TRUE(fresh);
  auto small = (*fresh)->decode((*resized)->bytes);
  ASSERT_TRUE(small && small->has_value());
  EXPECT_EQ((*small)->width, 320u);
  EXPECT_EQ((*small)->height, 180u);
}

TEST(RtcMediaVp8, RefusesBadInput) {
  EXPECT_FALSE(media::Vp8Encoder::make(0, 360, 600000, 15, false));
  EXPECT_FALSE(media::Vp8Encoder::make(640, 360, 600000, 0, false));
  auto encoder = media::Vp8Encoder::make(64, 64, 300000, 15, false);
  ASSERT_TRUE(encoder);
  auto nv12 = picture(64, 64, 128, 128);
  // Only the format changes. At 64 x 64 both layouts take 6144 bytes, so the size cannot give the
  // mismatch away.
  nv12.format = VideoBuffer::Format::nv12;
  EXPECT_FALSE((*encoder)->encode(nv12, 0, false));
  auto cut = picture(64, 64, 128, 128);
  // One byte short of 4096 + 2 x 1024, so the last V row is incomplete.
  cut.data.resize(cut.data.size() - 1);
  EXPECT_FALSE((*encoder)->encode(cut, 0, false));

  auto decoder = media::Vp8Decoder::make();
  ASSERT_TRUE(decoder);
  EXPECT_FALSE((*decoder)->decode({}));
  const std::vector<std::uint8_t> junk = {0x00, 0x00, 0x00, 0x9d, 0x01, 0x2a, 0xFF};
  EXPECT_FALSE((*decoder)->decode(junk));
}

}  // namespace
