// Picture types read from the first bytes.
#include "files/image_mime.hpp"

#include <gtest/gtest.h>

#include <string>

namespace melvok_desktop::files {
namespace {

std::optional<std::string_view> sniff(const std::string& bytes) {
  // The length comes from the string, so zero bytes inside a header count like any others.
  return image_mime_sniff({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

TEST(ImageMimeSniff, KnowsThePictureTypesByTheirFirstBytes) {
  using namespace std::string_literals;
  // The `s` suffix keeps embedded zeros; without it the ftyp cases would end before their first
  // byte. Their literals are split after \x1c because the f of ftyp would be read as another hex
  // digit.
  const struct {
    std::string bytes;
    const char* mime;  // nullptr: not a known picture
  } cases[] = {
      {"\xFF\xD8\xFF\xE0\x00\x10JFIF"s, "image/jpeg"},
      {"\x89PNG\r\n\x1A\n\0\0\0\rIHDR"s, "image/png"},
      {"GIF89a\x01\0"s, "image/gif"},
      {"GIF87a"s, "image/gif"},
      {"RIFF\x24\0\0\0WEBPVP8 "s, "image/webp"},
      {"RIFF\x24\0\0\0WEBPVP8L"s, "image/webp"},
      {"BM\x3a\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0"s, "image/bmp"},
      {"\0\0\0\x1c" "ftypavif\0\0\0\0"s, "image/avif"},
      {""s, nullptr},
      {"\xFF\xD8"s, nullptr},           // cut off
      {"\x89PNG\r\n\x1A"s, nullptr},    // cut off
      {"RIFF\x24\0\0\0WAVEfmt "s, nullptr},  // a sound
      {"BMW is a car maker, right?"s, nullptr},
      {"\0\0\0\x1c" "ftypisom\0\0\0\0"s, nullptr},  // a video
      {"%PDF-1.7"s, nullptr},
      {"<svg xmlns=\"http://www.w3.org/2000/svg\"/>"s, nullptr},
  };
  for (const auto& c : cases) {
    auto got = sniff(c.bytes);
    if (c.mime == nullptr) {
      // The refused cases show that a beginning is not enough: BMW starts with BM, and WAVE shares
      // RIFF with WEBP.
      EXPECT_FALSE(got) << c.bytes;
    } else {
      // ASSERT stops the test here, since reading an empty optional below would be undefined.
      ASSERT_TRUE(got) << c.mime;
      EXPECT_EQ(*got, c.mime);
    }
  }
}

}  // namespace
}  // namespace melvok_desktop::files
