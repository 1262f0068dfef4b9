// The plaintext frame of application messages: its padded sizes and its reading.
#include <gtest/gtest.h>

#include "melvok-crypto/lib/groups/frame.hpp"
#include "melvok-crypto/lib/support.hpp"

namespace {

using namespace melvok_crypto;
using crypto_test::bytes_of;
using crypto_test::hex;

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(Frame, PaddedSizeDependsOnTheLengthAlone) {
  // A five-byte header counts towards the size: 251 + 5 fills 256 exactly, while 252 + 5 = 257
  // moves up to 1024. Above 4096 the size is the next multiple of 4096, so 100000 + 5 becomes 25 *
  // 4096 = 102400.
  const std::pair<std::size_t, std::size_t> table[] = {
      {0, 256},     {1, 256},     {251, 256},   {252, 1024},  {1019, 1024},  {1020, 4096},
      {4091, 4096}, {4092, 8192}, {8187, 8192}, {8188, 12288}, {100000, 102400},
  };
  for (auto [length, size] : table) {
    SCOPED_TRACE(length);
    EXPECT_EQ(frame_size(length), size);
    auto frame = frame_content(Bytes(length, 0xAB)).value();
    ASSERT_EQ(frame.size(), size);
    EXPECT_EQ(frame[0], 0x01);
    EXPECT_EQ(unframe_content(frame).value(), Bytes(length, 0xAB));
    // Everything after the content is zero.
    for (std::size_t i = 5 + length; i < frame.size(); ++i) ASSERT_EQ(frame[i], 0) << i;
  }
}

TEST(Frame, EmptyContentIsHeaderAndZeros) {
  auto frame = frame_content({}).value();
  // A length of zero leaves the four length bytes zero too, so only the marker byte differs from
  // the padding.
  Bytes expected(256, 0);
  expected[0] = 0x01;
  EXPECT_EQ(Bytes(frame.begin(), frame.end()), expected);
  auto five = frame_content(bytes_of("hello")).value();
  EXPECT_EQ(Bytes(five.begin(), five.begin() + 10), hex("0100000005") + bytes_of("hello"));
}

TEST(Frame, ReadsOlderAndDamagedData) {
  // Data that does not start with 0x01 is the content itself.
  EXPECT_EQ(unframe_content(bytes_of("hello")).value(), bytes_of("hello"));
  EXPECT_EQ(unframe_content({}).value(), Bytes{});
  // These 27 bytes match no padded size, yet they read: the length field alone decides where the
  // content ends.
  Bytes hi = hex("0100000002") + bytes_of("hi") + Bytes(20, 0);
  EXPECT_EQ(unframe_content(hi).value(), bytes_of("hi"));
  EXPECT_EQ(crypto_error_text(unframe_content(hex("0100000009") + bytes_of("hi")).error()),
            "malformed message: frame length");
  EXPECT_EQ(crypto_error_text(unframe_content(hex("010000")).error()), "malformed message: frame");
  // The header is complete but nothing follows it. Adding 5 to this length in 32 bits would wrap
  // to 4 and seem to fit.
  EXPECT_EQ(crypto_error_text(unframe_content(hex("01ffffffff")).error()), "malformed message: frame length");
}

}  // namespace
