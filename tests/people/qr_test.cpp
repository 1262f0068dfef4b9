// QR codes made from texts and read back out of grey pictures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "people/qr/qr.hpp"
#include "people/qr_picture.hpp"

namespace {

using melvok_desktop::people::QrRows;
using melvok_desktop::people::qr_read_luma;
using melvok_desktop::people::qr_rows;
using melvok_test::GreyPicture;
using melvok_test::qr_draw;
using melvok_test::qr_picture;
using melvok_test::qr_side;

// A linking code's text as the waiting computer shows it.
const std::string kLinkText =
    "melvok://link?v=1&id=3f2b9c4e-8a1d-4e6f-9b0c-5d7e1a2b3c4d&s=q9Xz-3Lm_Pw7RtYb2Nc8Vg"
    "&c=Hk4_pR2x-Lq9Wm3Zt7Yb1Nc5Vg8Jd0Fs6Ea2Ou4Ix9K";

QrRows rows_of(const std::string& text) {
  auto rows = qr_rows(text);
  EXPECT_TRUE(rows.has_value()) << (rows ? "" : rows.error());
  return rows ? *rows : QrRows{};
}

std::optional<std::string> read(const GreyPicture& p) { return qr_read_luma(p.width, p.height, p.luma); }

TEST(QrRows, AreASquareOfModulesWithFinderAndTimingPatterns) {
  const QrRows rows = rows_of(kLinkText);
  const std::size_t n = rows.size();
  ASSERT_GE(n, 21u);
  EXPECT_EQ((n - 17) % 4, 0u);
  for (const auto& row : rows) {
    ASSERT_EQ(row.size(), n);
    EXPECT_EQ(row.find_first_not_of("01"), std::string::npos) << row;
  }
  // Finder patterns in three corners: a dark 7 × 7 ring around a dark 3 × 3 core, set apart
  // by a light separator; none in the bottom right.
  const auto finder_at = [&](std::size_t top, std::size_t left) {
    for (std::size_t y = 0; y < 7; ++y) {
      for (std::size_t x = 0; x < 7; ++x) {
        const bool ring = y == 0 || y == 6 || x == 0 || x == 6;
        const bool core = y >= 2 && y <= 4 && x >= 2 && x <= 4;
        if (rows[top + y][left + x] != ((ring || core) ? '1' : '0')) return false;
      }
    }
    return true;
  };
  EXPECT_TRUE(finder_at(0, 0));
  EXPECT_TRUE(finder_at(0, n - 7));
  EXPECT_TRUE(finder_at(n - 7, 0));
  EXPECT_FALSE(finder_at(n - 7, n - 7));
  EXPECT_EQ(rows[7].substr(0, 8), "00000000");
  // The timing patterns run along row 6 and column 6 between the finders.
  for (std::size_t i = 8; i < n - 8; ++i) {
    EXPECT_EQ(rows[6][i], i % 2 == 0 ? '1' : '0') << i;
    EXPECT_EQ(rows[i][6], i % 2 == 0 ? '1' : '0') << i;
  }
}

TEST(QrRows, TakeTheSmallestVersionAtLevelMWithShortestSegments) {
  struct Case {
    const char* what;
    std::string text;
    std::size_t width;
  };
  // Version 1 at level M holds 34 digits, 20 alphanumeric characters or 14 bytes (level L
  // would hold 41, 25 and 17; level Q 27, 16 and 11).
  const Case cases[] = {
      {"34 digits", std::string(34, '7'), 21},
      {"35 digits", std::string(35, '7'), 25},
      {"20 alphanumeric", "ABCDEFGHIJ KLMNOPQR$", 21},
      {"21 alphanumeric", "ABCDEFGHIJ KLMNOPQR$Z", 25},
      {"14 bytes", "abcdefghijklmn", 21},
      {"15 bytes", "abcdefghijklmno", 25},
      // One byte then 30 digits: 134 bits in two segments (version 2); as 31 bytes it
      // would need version 3.
      {"byte and numeric segments", "a" + std::string(30, '1'), 25},
      {"the empty text", "", 21},
      {"2331 bytes, the most version 40 holds", std::string(2331, 'a'), 177},
      {"5596 digits, the most version 40 holds", std::string(5596, '9'), 177},
  };
  for (const auto& c : cases) {
    auto rows = qr_rows(c.text);
    ASSERT_TRUE(rows.has_value()) << c.what << ": " << rows.error();
    EXPECT_EQ(rows->size(), c.width) << c.what;
    EXPECT_EQ(rows->front().size(), c.width) << c.what;
  }
}

TEST(QrRows, RefuseWhatTheyCannotEncode) {
  struct Case {
    const char* what;
    std::string text;
    const char* error;
  };
  const Case cases[] = {
      {"2332 bytes", std::string(2332, 'a'), "data too long"},
      {"5597 digits", std::string(5597, '9'), "data too long"},
      {"a NUL inside", std::string("melvok\0link", 11), "invalid character"},
  };
  for (const auto& c : cases) {
    auto rows = qr_rows(c.text);
    ASSERT_FALSE(rows.has_value()) << c.what;
    EXPECT_EQ(rows.error(), c.error) << c.what;
  }
}

TEST(QrReadLuma, ReadsBackWhatQrRowsMade) {
  struct Case {
    const char* what;
    std::string text;
    int scale;
    std::uint64_t width, height;  // 0: just the symbol and its quiet zone
    std::uint64_t left, top;
    std::uint8_t dark, light;
  };
  std::string longest;
  while (longest.size() < 2048) longest += "melvok-" + std::to_string(longest.size()) + ";";
  longest.resize(2048);
  const Case cases[] = {
      {"a link code in a 1024 x 1024 picture", kLinkText, 6, 1024, 1024, 341, 341, 0, 255},
      {"a link code at two pixels a module", kLinkText, 2, 0, 0, 0, 0, 0, 255},
      {"a link code in low contrast, off centre", kLinkText, 4, 800, 600, 37, 301, 70, 190},
      {"a safety code",
       "melvok-sn1:0b6f2a8e-1c4d-4f7a-9e3b-2d5c6a7b8e9f:7d1e3f5a-2b4c-4d6e-8f0a-1b2c3d4e5f6a:"
       "123456789012345678901234567890123456789012345678901234567890",
       3, 0, 0, 0, 0, 0, 255},
      {"UTF-8 text", "Grüße aus Köln 👋 — 你好, мир", 4, 0, 0, 0, 0, 0, 255},
      {"capitals and small letters kept apart", "https://melvok.app/c#AbCdEfGhIjKlMnOp_-12", 4, 0, 0, 0, 0, 0, 255},
      {"2048 bytes, the longest text given", longest, 3, 0, 0, 0, 0, 0, 255},
  };
  for (const auto& c : cases) {
    const QrRows rows = rows_of(c.text);
    GreyPicture picture = c.width == 0 ? qr_picture(rows, c.scale) : GreyPicture(c.width, c.height, c.light);
    if (c.width != 0) {
      ASSERT_LE(c.left + qr_side(rows, c.scale), c.width) << c.what;
      qr_draw(picture, rows, c.left, c.top, c.scale, c.dark, c.light);
    }
    EXPECT_EQ(read(picture), std::optional<std::string>(c.text)) << c.what;
  }
}

TEST(QrReadLuma, GivesNoneForPicturesWithoutAText) {
  std::vector<std::pair<const char*, GreyPicture>> cases;
  cases.emplace_back("white", GreyPicture(300, 300, 255));
  cases.emplace_back("black", GreyPicture(300, 300, 0));
  GreyPicture noise(300, 300);
  std::uint32_t state = 12345;
  for (auto& b : noise.luma) {
    state = state * 1664525u + 1013904223u;
    b = static_cast<std::uint8_t>(state >> 24);
  }
  cases.emplace_back("noise", std::move(noise));
  // Bytes that are not UTF-8, and a text one byte longer than the reader gives.
  cases.emplace_back("a code of bytes that are not UTF-8", qr_picture(rows_of("\xff\xfe melvok \xc3\x28"), 4));
  cases.emplace_back("a code of 2049 bytes", qr_picture(rows_of(std::string(2049, 'x')), 3));
  for (const auto& [what, picture] : cases) EXPECT_EQ(read(picture), std::nullopt) << what;
}

TEST(QrReadLuma, SkipsACodeThatIsNotTextForOneThatIs) {
  const QrRows binary = rows_of("\xff\xfe\xfd\xfc binary");
  const QrRows text = rows_of(kLinkText);
  const std::uint64_t a = qr_side(binary, 4), b = qr_side(text, 4);
  GreyPicture picture(a + b, std::max(a, b));
  qr_draw(picture, binary, 0, 0, 4);
  qr_draw(picture, text, a, 0, 4);
  EXPECT_EQ(read(picture), std::optional<std::string>(kLinkText));
}

TEST(QrReadLuma, RefusesASizeThatDoesNotMatchItsBytes) {
  // A readable code in a picture whose width is a power of two, so that a height 2^56 rows
  // too tall makes a width × height that wraps around to the very number of bytes.
  GreyPicture picture(256, 240);
  qr_draw(picture, rows_of(kLinkText), 10, 4, 4);
  ASSERT_EQ(read(picture), std::optional<std::string>(kLinkText));
  const std::span<const std::uint8_t> all(picture.luma);

  struct Case {
    const char* what;
    std::uint64_t width, height;
    std::span<const std::uint8_t> bytes;
  };
  const std::vector<std::uint8_t> narrow(20 * 240, 255), low(256 * 20, 255);
  const Case cases[] = {
      {"one byte short", 256, 240, all.first(all.size() - 1)},
      {"one byte over", 256, 239, all},
      {"width and height swapped past the bytes", 240, 257, all},
      {"width × height wraps around to the bytes", 256, 240 + (std::uint64_t{1} << 56), all},
      {"no bytes at all", 256, 240, {}},
      {"a width of 20", 20, 240, narrow},
      {"a height of 20", 256, 20, low},
  };
  for (const auto& c : cases) EXPECT_EQ(qr_read_luma(c.width, c.height, c.bytes), std::nullopt) << c.what;
}

}  // namespace
