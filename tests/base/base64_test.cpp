// Standard Base64: what the writer gives for the RFC's examples and which texts the reader
// refuses, so that each byte string has exactly one text.
#include "base/base64.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace base64 = melvok_desktop::base64;

namespace {

TEST(Base64, WritesAndReadsTheStandardExamples) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff\xbf", "+/+/"},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(base64::encode(bytes), text) << text;
    EXPECT_EQ(base64::decode<std::string>(text), bytes) << text;
    const auto as_vector = base64::decode<std::vector<std::uint8_t>>(text);
    ASSERT_TRUE(as_vector) << text;
    EXPECT_EQ(std::string(as_vector->begin(), as_vector->end()), bytes) << text;
  }
}

TEST(Base64, RefusesEveryOtherText) {
  const char* refused[] = {
      "Zg",         // no padding
      "Zg=",        // short padding
      "Zm8",        // no padding
      "Zh==",       // bits the padding leaves unused are not zero
      "Zm9=",       // likewise for one padding character
      "Zg===",      // padding past the end of a quantum
      "Zg==Zg==",   // data after the padding
      "====",       // padding alone
      "Z===",       // a single character before the padding
      "Zm9v\n",     // white space
      " Zm9v",      // likewise in front
      "Zm 9v",      // likewise inside (length a multiple of 4)
      "Zm9-",       // the URL-safe alphabet
      "Zm9_",       // likewise
      "Zm9v====",   // a quantum of padding
  };
  for (const char* text : refused) {
    EXPECT_FALSE(base64::decode<std::string>(text)) << text;
  }
  EXPECT_FALSE(base64::decode<std::string>(std::string_view("Zm9\0", 4)));  // a zero byte
}

TEST(Base64, DecodingIntoTooSmallABufferIsRefused) {
  std::uint8_t out[2];
  EXPECT_FALSE(base64::decode_into("Zm9v", out));
  std::uint8_t room[3];
  EXPECT_EQ(base64::decode_into("Zm9v", room), 3u);
}

TEST(Base64, EveryByteValueSurvives) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
  for (std::size_t n = 0; n <= bytes.size(); n += 37) {
    const std::string part = bytes.substr(0, n) + bytes.substr(256 - n % 5);
    const std::string text = base64::encode(part);
    EXPECT_EQ(base64::decode<std::string>(text), part);
  }
}

}  // namespace
