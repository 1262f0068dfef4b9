/*
 * Checks the VideoBuffer picture type through its own interface: the layout of its planes, its
 * conversion to four-byte pixels and between the two chroma forms, and its scaling. Most tests
 * build a small picture with i420() or nv12(), write known samples through the plane pointers and
 * strides, convert it and compare the result with values worked out by hand. Flat colours go
 * through fill() and expect_flat_argb(), which share no state, so a test can use them in any order
 * once the buffer exists.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "rtc/rtc.hpp"

using namespace melvok_desktop::rtc;

namespace {

struct Yuv {
  std::uint8_t y, u, v;
};
struct Bgra {
  int b, g, r;
};

// Paints every sample of the visible picture in one colour. The chroma sides round up, so a 5 × 3
// picture gets 3 × 2 chroma samples and its last column and row are coloured too.
void fill(VideoBuffer& buf, Yuv c) {
  const auto ch = (buf.height + 1) / 2;
  const auto cw = (buf.width + 1) / 2;
  for (std::uint32_t row = 0; row < buf.height; ++row)
    for (std::uint32_t x = 0; x < buf.width; ++x) buf.plane_y()[row * buf.stride_y + x] = c.y;
  for (std::uint32_t row = 0; row < ch; ++row) {
    for (std::uint32_t x = 0; x < cw; ++x) {
      if (buf.format == VideoBuffer::Format::nv12) {
        // NV12 keeps U and V as pairs in one plane, so sample x lies at bytes 2x and 2x + 1;
        // plane_v() is null in this form and must not be written through.
        buf.plane_u()[row * buf.stride_u + 2 * x] = c.u;
        buf.plane_u()[row * buf.stride_u + 2 * x + 1] = c.v;
      } else {
        buf.plane_u()[row * buf.stride_u + x] = c.u;
        buf.plane_v()[row * buf.stride_v + x] = c.v;
      }
    }
  }
}

// The ASSERT macros return from this helper at the first bad pixel, not from the test that called
// it, so a caller's loop goes on to its next case.
void expect_flat_argb(const VideoBuffer& buf, Bgra want, const char* what) {
  const std::uint32_t stride = buf.width * 4 + 8;  // rows with slack, as a BMP row may have
  // The filler 7 differs from both 0 and 255, so an untouched byte is told apart from a written
  // colour or alpha.
  std::vector<std::uint8_t> px(stride * buf.height, 7);
  buf.to_argb(px.data(), stride);
  for (std::uint32_t row = 0; row < buf.height; ++row) {
    for (std::uint32_t x = 0; x < buf.width; ++x) {
      const auto* p = px.data() + row * stride + 4 * x;
      ASSERT_LE(std::abs(p[0] - want.b), 3) << what << " blue at " << x << "," << row;
      ASSERT_LE(std::abs(p[1] - want.g), 3) << what << " green at " << x << "," << row;
      ASSERT_LE(std::abs(p[2] - want.r), 3) << what << " red at " << x << "," << row;
      ASSERT_EQ(p[3], 255) << what;
    }
    // The slack past the row is left alone.
    ASSERT_EQ(px[row * stride + 4 * buf.width], 7) << what;
  }
}

}  // namespace

TEST(VideoBuffer, OddSidesRoundTheChromaUp) {
  const auto a = VideoBuffer::i420(5, 3);
  EXPECT_EQ(a.stride_y, 5u);
  EXPECT_EQ(a.stride_u, 3u);
  EXPECT_EQ(a.stride_v, 3u);
  // 5 × 3 luma is 15 bytes, and each chroma plane is 3 × 2 = 6, which makes 27. NV12 below comes
  // to the same 27, with one plane of 6 × 2.
  EXPECT_EQ(a.data.size(), 15u + 2 * 3 * 2);
  EXPECT_EQ(a.plane_u() - a.plane_y(), 15);
  EXPECT_EQ(a.plane_v() - a.plane_u(), 6);
  const auto b = VideoBuffer::nv12(5, 3);
  EXPECT_EQ(b.stride_u, 6u);
  EXPECT_EQ(b.data.size(), 15u + 6 * 2);
  EXPECT_EQ(b.plane_v(), nullptr);
}

// BT.601 limited range: Y 16..235, chroma centred on 128; libyuv's pixels are B, G, R, A.
TEST(VideoBuffer, FlatColoursBecomeTheirPixels) {
  struct Case {
    const char* name;
    Yuv yuv;
    Bgra want;
  };
  // Expected pixels are in B, G, R order. Red, for instance: R = 1.164 × (81 − 16) + 1.596 × (240
  // − 128) ≈ 254, while G and B come out near or below 0 and are clamped.
  const Case cases[] = {
      {"white", {235, 128, 128}, {255, 255, 255}},
      {"black", {16, 128, 128}, {0, 0, 0}},
      {"red", {81, 90, 240}, {0, 0, 255}},
      {"blue", {41, 240, 110}, {255, 0, 0}},
      {"green", {145, 54, 34}, {0, 255, 0}},
  };
  for (const auto& c : cases) {
    // One even size and one with both sides odd, where the last column and row share a chroma
    // sample with no neighbour.
    for (auto [w, h] : {std::pair{4u, 2u}, std::pair{7u, 5u}}) {
      auto i420 = VideoBuffer::i420(w, h);
      fill(i420, c.yuv);
      expect_flat_argb(i420, c.want, c.name);
      auto nv12 = VideoBuffer::nv12(w, h);
      fill(nv12, c.yuv);
      expect_flat_argb(nv12, c.want, c.name);
    }
  }
}

TEST(VideoBuffer, Nv12ChromaIsSplitIntoItsPlanes) {
  auto nv12 = VideoBuffer::nv12(4, 4);
  for (std::uint32_t i = 0; i < 16; ++i) nv12.plane_y()[i] = static_cast<std::uint8_t>(i);
  // Chroma samples (2 × 2): U = 100 + n, V = 200 + n.
  for (std::uint32_t n = 0; n < 4; ++n) {
    // Sample n = 3 is row 1, column 1: with a stride of 4 its U goes to byte 6 and its V to byte
    // 7.
    const auto row = n / 2, col = n % 2;
    nv12.plane_u()[row * nv12.stride_u + 2 * col] = static_cast<std::uint8_t>(100 + n);
    nv12.plane_u()[row * nv12.stride_u + 2 * col + 1] = static_cast<std::uint8_t>(200 + n);
  }
  const auto i420 = nv12.to_i420();
  ASSERT_EQ(i420.format, VideoBuffer::Format::i420);
  ASSERT_EQ(i420.width, 4u);
  for (std::uint32_t i = 0; i < 16; ++i) EXPECT_EQ(i420.plane_y()[i], i);
  for (std::uint32_t n = 0; n < 4; ++n) {
    // Indexing by n alone holds because the converted planes have no padding: two samples a row,
    // four in all.
    EXPECT_EQ(i420.plane_u()[n], 100 + n);
    EXPECT_EQ(i420.plane_v()[n], 200 + n);
  }
  // The same picture in either form gives the same pixels.
  std::vector<std::uint8_t> a(4 * 4 * 4), b(4 * 4 * 4);
  nv12.to_argb(a.data(), 16);
  i420.to_argb(b.data(), 16);
  EXPECT_EQ(a, b);
}

TEST(VideoBuffer, PaddedRowsAreReadByTheirStrides) {
  auto padded = VideoBuffer::i420(3, 2);
  padded.stride_y = 8;
  padded.stride_u = 4;
  padded.stride_v = 4;
  // 16 luma bytes, then 4 for U and 4 for V. The 0xEE filler makes any padding byte that slips
  // into the result show up as 238.
  padded.data.assign(8 * 2 + 4 + 4, 0xEE);
  const std::uint8_t rows[2][3] = {{1, 2, 3}, {4, 5, 6}};
  for (int r = 0; r < 2; ++r)
    for (int x = 0; x < 3; ++x) padded.plane_y()[r * 8 + x] = rows[r][x];
  padded.plane_u()[0] = 11;
  padded.plane_u()[1] = 12;
  padded.plane_v()[0] = 21;
  padded.plane_v()[1] = 22;
  const auto tight = padded.to_i420();
  EXPECT_EQ(tight.stride_y, 3u);
  EXPECT_EQ(std::vector<std::uint8_t>(tight.plane_y(), tight.plane_y() + 6), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(tight.plane_u()[0], 11);
  EXPECT_EQ(tight.plane_u()[1], 12);
  EXPECT_EQ(tight.plane_v()[1], 22);
}

TEST(VideoBuffer, ScalingGivesTheAskedSizeAndAveragesBoxes) {
  // An exact halving, odd sides, an enlargement, and a reduction by a ratio that is not whole.
  for (auto [from_w, from_h, to_w, to_h] : {std::tuple{640u, 360u, 320u, 180u}, std::tuple{7u, 5u, 3u, 2u},
                                            std::tuple{4u, 4u, 9u, 7u}, std::tuple{1366u, 768u, 640u, 360u}}) {
    auto src = VideoBuffer::nv12(from_w, from_h);
    fill(src, {81, 90, 240});
    const auto out = src.scaled(to_w, to_h);
    ASSERT_EQ(out.format, VideoBuffer::Format::i420);
    ASSERT_EQ(out.width, to_w);
    ASSERT_EQ(out.height, to_h);
    // For 9 × 7 this is 63 + 2 × 5 × 4 = 103 bytes: tight rows, chroma rounded up.
    ASSERT_EQ(out.data.size(), std::size_t{to_w} * to_h + 2 * std::size_t{(to_w + 1) / 2} * ((to_h + 1) / 2));
    // A flat picture stays flat (the box filter may round by one).
    for (std::uint32_t i = 0; i < to_w * to_h; ++i) ASSERT_NEAR(out.plane_y()[i], 81, 1) << i;
    for (std::uint32_t i = 0; i < ((to_w + 1) / 2) * ((to_h + 1) / 2); ++i) {
      ASSERT_NEAR(out.plane_u()[i], 90, 1) << i;
      ASSERT_NEAR(out.plane_v()[i], 240, 1) << i;
    }
  }
  // Halving: each output luma sample is the mean of its 2 × 2 box.
  auto src = VideoBuffer::i420(4, 2);
  // Two rows of four: the left box holds 10, 30, 20, 40 with mean 25, the right one 50, 70, 60, 80
  // with mean 65.
  const std::uint8_t y[8] = {10, 30, 50, 70, 20, 40, 60, 80};
  std::copy(std::begin(y), std::end(y), src.plane_y());
  const auto half = src.scaled(2, 1);
  EXPECT_NEAR(half.plane_y()[0], 25, 1);
  EXPECT_NEAR(half.plane_y()[1], 65, 1);
}

TEST(VideoBuffer, EmptyTargetsGiveEmptyPictures) {
  auto src = VideoBuffer::i420(4, 4);
  // A zero side is a valid request: the result keeps both asked sides, here 0 and 10.
  const auto out = src.scaled(0, 10);
  EXPECT_EQ(out.width, 0u);
  EXPECT_EQ(out.height, 10u);
}
