// The drawn built-in stickers: every sticker of the list has its picture, a 512 x 512 WebP
// with an alpha channel on a transparent background, small enough to pack, and no two
// pictures are the same or nearly the same when shrunk.
#include <webp/decode.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Listed {
  std::string id;  // set/key
  fs::path file;
};

std::vector<Listed> listed() {
  std::ifstream in(MELVOK_STICKER_LIST);
  std::vector<Listed> out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string set, key, emoji;
    words >> set >> key >> emoji;
    out.push_back({set + "/" + key, fs::path(MELVOK_STICKER_PICTURES) / set / (key + ".webp")});
  }
  return out;
}

std::string bytes_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The picture decoded to straight RGBA.
std::vector<std::uint8_t> decode(const std::string& bytes, int& w, int& h) {
  std::uint8_t* rgba = WebPDecodeRGBA(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), &w, &h);
  if (rgba == nullptr) return {};
  std::vector<std::uint8_t> out(rgba, rgba + static_cast<std::size_t>(w) * h * 4);
  WebPFree(rgba);
  return out;
}

// The picture shrunk to 32 x 32 cells of premultiplied colour and alpha, 0..255.
constexpr int kCells = 32;
std::vector<double> shrink(const std::vector<std::uint8_t>& rgba, int w, int h) {
  std::vector<double> cells(kCells * kCells * 4, 0.0);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * w + x) * 4];
      double* c = &cells[((y * kCells / h) * kCells + x * kCells / w) * 4];
      const double a = p[3] / 255.0;
      for (int k = 0; k < 3; ++k) c[k] += p[k] * a;
      c[3] += p[3];
    }
  }
  const double per_cell = static_cast<double>(w) * h / (kCells * kCells);
  for (double& v : cells) v /= per_cell;
  return cells;
}

double mean_difference(const std::vector<double>& a, const std::vector<double>& b) {
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) sum += std::abs(a[i] - b[i]);
  return sum / static_cast<double>(a.size());
}

TEST(StickerPictures, EveryListedStickerIsA512SquareWebpWithAlpha) {
  const auto list = listed();
  ASSERT_EQ(list.size(), 40u);
  for (const auto& s : list) {
    SCOPED_TRACE(s.id);
    ASSERT_TRUE(fs::is_regular_file(s.file)) << s.file;
    const std::string bytes = bytes_of(s.file);
    EXPECT_LE(bytes.size(), 60u * 1024u);
    WebPBitstreamFeatures features;
    ASSERT_EQ(WebPGetFeatures(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), &features),
              VP8_STATUS_OK);
    EXPECT_EQ(features.width, 512);
    EXPECT_EQ(features.height, 512);
    EXPECT_TRUE(features.has_alpha);
    EXPECT_FALSE(features.has_animation);

    int w = 0;
    int h = 0;
    const auto rgba = decode(bytes, w, h);
    ASSERT_EQ(rgba.size(), 512u * 512u * 4u);
    // The background is clear (the corners) and the figure covers a good part of the frame.
    for (const auto& [x, y] : std::array<std::pair<int, int>, 3>{{{0, 0}, {511, 0}, {0, 511}}}) {
      EXPECT_EQ(rgba[(static_cast<std::size_t>(y) * 512 + x) * 4 + 3], 0) << x << "," << y;
    }
    std::size_t opaque = 0;
    std::size_t clear = 0;
    for (std::size_t i = 3; i < rgba.size(); i += 4) {
      opaque += rgba[i] == 255;
      clear += rgba[i] == 0;
    }
    EXPECT_GT(opaque, 512u * 512u / 3);
    EXPECT_GT(clear, 512u * 512u / 10);
  }
}

TEST(StickerPictures, TheFolderHoldsTheListedPicturesAlone) {
  std::set<fs::path> want;
  for (const auto& s : listed()) want.insert(s.file);
  std::set<fs::path> got;
  for (const auto& e : fs::recursive_directory_iterator(MELVOK_STICKER_PICTURES)) {
    if (e.is_regular_file()) got.insert(e.path());
  }
  EXPECT_EQ(got, want);
}

TEST(StickerPictures, NoTwoAreEqualOrNearlyEqual) {
  const auto list = listed();
  std::vector<std::string> bytes;
  std::vector<std::vector<double>> small;
  for (const auto& s : list) {
    bytes.push_back(bytes_of(s.file));
    int w = 0;
    int h = 0;
    const auto rgba = decode(bytes.back(), w, h);
    ASSERT_FALSE(rgba.empty()) << s.id;
    small.push_back(shrink(rgba, w, h));
  }
  // Two pictures of one character differ in face, paws and props: a mean difference of a
  // shrunk cell's channel (0..255) of about 5 and more. A copy with another badge alone
  // stays well under 1.
  const double least = 2.0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    for (std::size_t j = i + 1; j < list.size(); ++j) {
      EXPECT_NE(bytes[i], bytes[j]) << list[i].id << " and " << list[j].id;
      EXPECT_GT(mean_difference(small[i], small[j]), least) << list[i].id << " and " << list[j].id;
    }
  }
}

}  // namespace
