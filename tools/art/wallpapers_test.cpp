// The served wallpapers' pictures: every scene decodes as a JPEG of the size asked for, the
// dark style is darker than the light one, and the same seed draws the same picture.
#include <gtest/gtest.h>
#include <jpeglib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "wallpapers.hpp"

namespace {

struct Decoded {
  int width = 0, height = 0;
  double mean = 0;  // of all samples, 0-255
};

Decoded decode(const std::string& bytes) {
  jpeg_decompress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  jpeg_read_header(&info, TRUE);
  jpeg_start_decompress(&info);
  Decoded out{static_cast<int>(info.output_width), static_cast<int>(info.output_height), 0};
  std::vector<unsigned char> row(info.output_width * info.output_components);
  double sum = 0;
  while (info.output_scanline < info.output_height) {
    JSAMPROW rows[1] = {row.data()};
    jpeg_read_scanlines(&info, rows, 1);
    for (unsigned char v : row) sum += v;
  }
  out.mean = sum / (static_cast<double>(row.size()) * info.output_height);
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return out;
}

}  // namespace

TEST(Wallpapers, ScenesInBothStyles) {
  for (const char* scene : {"hills", "snow", "sea", "stars", "city", "meadow"}) {
    const std::string light = melvok_art::wallpaper_jpeg(scene, false, 180, 320, 3);
    const std::string dark = melvok_art::wallpaper_jpeg(scene, true, 180, 320, 3);
    ASSERT_GE(light.size(), 3u);
    EXPECT_EQ(light.substr(0, 3), "\xFF\xD8\xFF") << scene;
    const Decoded l = decode(light), d = decode(dark);
    EXPECT_EQ(l.width, 180) << scene;
    EXPECT_EQ(l.height, 320) << scene;
    EXPECT_LT(d.mean + 30, l.mean) << scene << ": the dark style is darker";
    EXPECT_EQ(melvok_art::wallpaper_jpeg(scene, true, 180, 320, 3), dark) << scene;
  }
  const Decoded wide = decode(melvok_art::wallpaper_jpeg("snow", false, 320, 180, 1));
  EXPECT_EQ(wide.width, 320);
  EXPECT_EQ(wide.height, 180);
}
