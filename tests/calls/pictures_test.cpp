// Remote video as BMP pictures: the size rule, the file's layout, the colours, the rotation,
// and the pump's counter, interval and end.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "base/clock.hpp"
#include "calls/pictures.hpp"
#include "calls/test_frames.hpp"
#include "support/waiting.hpp"

using namespace melvok_desktop;
using namespace melvok_desktop::calls;
using calls_test::i420_frame;
using melvok_test::wait_until;

namespace {

// The bytes are copied with memcpy because header fields sit at offsets such as 2 and 6, which are
// not aligned for a 32-bit read. They are taken in the machine's own order, so the expected values
// hold on a little-endian machine. The caller keeps at + 4 within the vector.
std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  std::uint32_t v = 0;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
// The signed reading is needed for the height field: -360 is stored as 0xFFFFFE98, which u32_at
// alone would give as a huge positive number.
std::int32_t i32_at(const std::vector<std::uint8_t>& b, std::size_t at) { return static_cast<std::int32_t>(u32_at(b, at)); }

// Pixel (x, y) of 32-bit pixels as {blue, green, red, alpha}.
std::array<int, 4> pixel(const Pixels& p, std::uint32_t x, std::uint32_t y) {
  // Rows follow each other without padding, four bytes a pixel. In a picture 3 wide, pixel (1, 2)
  // starts at byte (2 * 3 + 1) * 4 = 28.
  const auto* at = p.data.data() + (std::size_t{y} * p.w + x) * 4;
  return {at[0], at[1], at[2], at[3]};
}

TEST(PictureSize, ScalesDownToTheLimitEvenAndNeverBelowTwo) {
  struct Case {
    std::uint32_t w, h, max;
    PictureSize want;
  };
  // The longer side is what the limit binds, so 1080x1920 becomes 360x640. Nothing is scaled up to
  // the limit, but sides are rounded down to even even when no scaling is needed (321x241 gives
  // 320x240). For 4000x3 the height would be 3 * 640 / 4000, below one, and is raised to 2.
  const Case cases[] = {
      {1920, 1080, 640, {640, 360}},  {640, 480, 640, {640, 480}},   {321, 241, 640, {320, 240}},
      {2560, 1440, 1600, {1600, 900}}, {1080, 1920, 640, {360, 640}}, {1, 1, 640, {2, 2}},
      {4000, 3, 640, {640, 2}},       {1366, 768, 1600, {1366, 768}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    EXPECT_EQ(picture_size(c.w, c.h, c.max), c.want);
  }
}

TEST(BmpFile, ACameraFrameOf1920By1080IsA640By360PictureOf921654Bytes) {
  const auto picture = frame_picture(i420_frame(1920, 1080), kCameraMaxSide);
  ASSERT_TRUE(picture);
  const auto file = bmp_build(*picture);
  // The size is 640 * 360 * 4 = 921600 bytes of pixels plus 54 bytes of headers, 14 for the file
  // and 40 for the picture.
  ASSERT_EQ(file.size(), 921'654u);
  EXPECT_EQ(file[0], 'B');
  EXPECT_EQ(file[1], 'M');
  EXPECT_EQ(u32_at(file, 2), 921'654u);
  EXPECT_EQ(u32_at(file, 6), 0u);
  EXPECT_EQ(u32_at(file, 10), 54u);
  EXPECT_EQ(u32_at(file, 14), 40u);
  EXPECT_EQ(i32_at(file, 18), 640);
  // A negative height in a BMP means that the top row is stored first. That is why the pixels can
  // follow the headers unchanged, as the memcmp below expects; with a positive height the picture
  // would show upside down.
  EXPECT_EQ(i32_at(file, 22), -360);
  EXPECT_EQ(file[26] | file[27] << 8, 1);
  EXPECT_EQ(file[28] | file[29] << 8, 32);
  for (std::size_t at = 30; at < 54; ++at) EXPECT_EQ(file[at], 0) << at;
  EXPECT_EQ(0, std::memcmp(file.data() + 54, picture->data.data(), picture->data.size()));
}

TEST(FramePicture, ColoursAreBt601LimitedRangeInBlueGreenRedAlphaOrder) {
  // Limited-range white, black and a red (Y 81, U 90, V 240), directly and through the scaler.
  struct Case {
    std::uint8_t y, u, v;
    std::array<int, 4> want;
  };
  // With Y 81, U 90, V 240 the red is about 1.164 * 65 + 1.596 * 112 = 254, while green and blue
  // come out just below 0 and are clamped.
  const Case cases[] = {{235, 128, 128, {255, 255, 255, 255}}, {16, 128, 128, {0, 0, 0, 255}}, {81, 90, 240, {0, 0, 255, 255}}};
  // A side of 64 is below the camera limit and is converted as it is; 1280 is above it and has to
  // be scaled down first.
  for (const std::uint32_t side : {64u, 1280u}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::to_string(side) + " y=" + std::to_string(c.y));
      auto frame = i420_frame(side, side / 2, 0, [&](auto, auto) { return c.y; });
      auto& data = const_cast<rtc::VideoBuffer&>(*frame.buffer).data;
      const std::size_t luma = std::size_t{side} * (side / 2);
      // After the luma plane, U and V share the rest equally. A tightly packed 64x32 frame has
      // 2048 bytes of luma, then 512 of U and 512 of V.
      const std::size_t chroma = (data.size() - luma) / 2;
      std::fill(data.begin() + luma, data.begin() + luma + chroma, c.u);
      std::fill(data.begin() + luma + chroma, data.end(), c.v);
      const auto p = frame_picture(frame, kCameraMaxSide);
      ASSERT_TRUE(p);
      const auto got = pixel(*p, p->w / 2, p->h / 2);
      for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], c.want[i], 3) << i;
    }
  }
}

TEST(FramePicture, NV12AndI420OfTheSamePictureGiveTheSamePixels) {
  // Left half dark, right half bright; neutral chroma.
  const auto luma = [](std::uint32_t x, std::uint32_t) { return std::uint8_t(x < 32 ? 40 : 200); };
  const auto i420 = i420_frame(64, 32, 0, luma);
  auto nv = std::make_shared<rtc::VideoBuffer>();
  nv->format = rtc::VideoBuffer::Format::nv12;
  nv->width = 64;
  nv->height = 32;
  nv->stride_y = 64;
  // NV12 interleaves U and V in one plane, so a row of 32 chroma pairs takes 64 bytes, and the 16
  // rows add 64 * 16 bytes after the luma.
  nv->stride_u = 64;
  nv->data.assign(64 * 32 + 64 * 16, 128);
  std::copy(i420.buffer->data.begin(), i420.buffer->data.begin() + 64 * 32, nv->data.begin());
  rtc::VideoFrame nv_frame{nv, 0, 0};
  for (const std::uint32_t max : {640u, 16u}) {  // direct, and through the scaler
    const auto a = frame_picture(i420, max);
    const auto b = frame_picture(nv_frame, max);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->w, b->w);
    EXPECT_EQ(a->data, b->data);
    // Equal pictures could both be blank, so this also checks that the dark left and bright right
    // halves survived.
    EXPECT_LT(pixel(*a, 0, 0)[1], pixel(*a, a->w - 1, 0)[1]);
  }
}

TEST(FramePicture, AFrameWithoutPixelsOrWithAShortBufferGivesNoPicture) {
  EXPECT_FALSE(frame_picture(rtc::VideoFrame{}, kCameraMaxSide));
  auto empty = i420_frame(2, 2);
  // The frame is valid until this line, so the zero width alone is the reason for the refusal.
  const_cast<rtc::VideoBuffer&>(*empty.buffer).width = 0;
  EXPECT_FALSE(frame_picture(empty, kCameraMaxSide));
  auto short_buffer = i420_frame(64, 48);
  // Exactly the luma plane is left, 3072 bytes, so the size check has to count the chroma planes
  // as well.
  const_cast<rtc::VideoBuffer&>(*short_buffer.buffer).data.resize(64 * 48);
  EXPECT_FALSE(frame_picture(short_buffer, kCameraMaxSide));
}

TEST(FramePicture, ARotationOf90TurnsThePictureClockwise) {
  // Only the source's bottom-left pixel is white.
  const auto frame = i420_frame(640, 360, 90, [](std::uint32_t x, std::uint32_t y) {
    return std::uint8_t(x == 0 && y == 359 ? 235 : 16);
  });
  const auto p = frame_picture(frame, kCameraMaxSide);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->w, 360u);
  EXPECT_EQ(p->h, 640u);
  EXPECT_GT(pixel(*p, 0, 0)[0], 200);
  // The top right corner comes from the source's top left pixel, which is dark. A counterclockwise
  // turn would put the white pixel at the bottom right instead.
  EXPECT_LT(pixel(*p, 359, 0)[0], 20);
  const auto file = bmp_build(*p);
  EXPECT_EQ(i32_at(file, 18), 360);
  EXPECT_EQ(i32_at(file, 22), -640);
}

TEST(PixelsRotate, MovesEveryPixelWhereItsTurnSays) {
  // 3 × 2 pixels numbered 0..5 row by row (the number in the blue byte).
  Pixels src{3, 2, {}};
  for (std::uint8_t i = 0; i < 6; ++i) src.data.insert(src.data.end(), {i, 0, 0, 255});
  struct Case {
    std::uint32_t rotation, w, h;
    std::vector<int> order;  // the source numbers, row by row, after the turn
  };
  // The source rows are 0 1 2 and 3 4 5. After 90 degrees the first row is the left column read
  // from the bottom up, 3 0. An angle that is no quarter turn, such as 45, leaves the picture as
  // it was.
  const Case cases[] = {
      {0, 3, 2, {0, 1, 2, 3, 4, 5}},   {90, 2, 3, {3, 0, 4, 1, 5, 2}}, {180, 3, 2, {5, 4, 3, 2, 1, 0}},
      {270, 2, 3, {2, 5, 1, 4, 0, 3}}, {45, 3, 2, {0, 1, 2, 3, 4, 5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rotation);
    const auto out = pixels_rotate(src, c.rotation);
    EXPECT_EQ(out.w, c.w);
    EXPECT_EQ(out.h, c.h);
    std::vector<int> got;
    for (std::size_t i = 0; i < out.data.size(); i += 4) got.push_back(out.data[i]);
    EXPECT_EQ(got, c.order);
  }
}

class PumpTest : public testing::Test {
 protected:
  void SetUp() override {
    set_clock(manual);
    std::lock_guard lock(calls.shared->mutex);
    calls.shared->call = CallSlot{};
    // The pumps are started with serial 7 and belong to the call only while the slot still has
    // that number.
    calls.shared->call->serial = 7;
  }
  void TearDown() override { set_clock(nullptr); }

  std::thread pump(std::shared_ptr<rtc::FrameStream> stream, std::string key = "u1") {
    // The thread works on its own copy of calls, which reaches the same state through the shared
    // pointer. The test has to join the thread before the fixture goes away.
    return std::thread(picture_pump, key, stream, calls, 7, kCameraIntervalMs, kCameraMaxSide);
  }
  std::optional<CallPicture> entry(const std::string& key = "u1") {
    std::lock_guard lock(calls.shared->mutex);
    auto it = calls.shared->pictures.find(key);
    if (it == calls.shared->pictures.end()) return std::nullopt;
    return it->second;
  }
  bool has_n(std::uint64_t n) {
    auto e = entry();
    return e && e->n == n;
  }

  std::shared_ptr<ManualClock> manual = std::make_shared<ManualClock>();
  Calls calls;
};

TEST_F(PumpTest, CountsPicturesDropsFramesWithinTheIntervalAndRemovesItsPictureAtTheEnd) {
  auto stream = std::make_shared<rtc::FrameStream>();
  auto t = pump(stream);
  stream->push(i420_frame(64, 48));
  // The clock may only move once the first picture is stored; otherwise its time, and with it the
  // 30 and 60 ms below, would be uncertain.
  ASSERT_TRUE(wait_until([&] { return has_n(1); }));
  EXPECT_EQ(entry()->w, 64u);
  EXPECT_EQ(entry()->bytes->size(), 54u + 64 * 48 * 4);

  // 30 ms later: dropped unconverted.
  manual->advance(30);
  stream->push(i420_frame(32, 24));
  // A dropped frame leaves no sign to wait for, so real time is given for a wrong picture to
  // appear.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(has_n(1));
  // 60 ms after the first picture: used.
  manual->advance(30);
  stream->push(i420_frame(96, 72));
  ASSERT_TRUE(wait_until([&] { return has_n(2); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(has_n(2));
  // The three frames differ in width, so 96 shows that picture 2 came from the last frame and not
  // from the dropped one of 32.
  EXPECT_EQ(entry()->w, 96u);
  EXPECT_EQ(entry()->h, 72u);

  stream->end();
  t.join();
  EXPECT_FALSE(entry());

  // A new pump for the same key counts from 1 again.
  auto again = std::make_shared<rtc::FrameStream>();
  auto t2 = pump(again);
  manual->advance(1000);
  again->push(i420_frame(64, 48));
  ASSERT_TRUE(wait_until([&] { return has_n(1); }));
  again->end();
  t2.join();
}

TEST_F(PumpTest, EndsAtTheNextFrameOnceTheCallIsOverAndStoresNothing) {
  auto stream = std::make_shared<rtc::FrameStream>();
  auto t = pump(stream);
  stream->push(i420_frame(64, 48));
  ASSERT_TRUE(wait_until([&] { return has_n(1); }));
  {
    std::lock_guard lock(calls.shared->mutex);
    calls.shared->call->serial = 8;  // another call took the slot
  }
  manual->advance(1000);
  // The pump sits waiting for frames and only sees the changed serial when one arrives. The stream
  // is never ended here, so the join returns only if the pump stops by itself.
  stream->push(i420_frame(64, 48));
  t.join();
  EXPECT_FALSE(entry());
}

}  // namespace
