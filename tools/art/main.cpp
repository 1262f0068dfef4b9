// Build-time painter of the program's own pictures.
//
//   melvok-art stickers LIST FONT OUT_DIR SHEET
//     draws every sticker of LIST ("set key emoji" a line) as OUT_DIR/<set>/<key>.webp:
//     512 x 512 with a transparent background, the figure on a white cut-out border and the
//     sticker's emoji from the colour emoji font FONT as a badge in the lower right corner.
//     SHEET is a PNG contact sheet of all of them, for looking them over.
//
//   melvok-art grounds UPRIGHT_DIR WIDE_DIR
//     draws the built-in picture grounds as JPEG: every one upright into UPRIGHT_DIR and
//     those with a wide form into WIDE_DIR, <key>-light.jpg and <key>-dark.jpg each (<key>.jpg
//     for a ground with one style), each within the byte limit of a ground.
#include <cairo.h>

#include <cmath>
#include <filesystem>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "badge.hpp"
#include "canvas.hpp"
#include "catalogue.hpp"
#include "grounds.hpp"
#include "webp_out.hpp"

namespace {

namespace fs = std::filesystem;
using namespace melvok_art;

constexpr int kSize = 512;
constexpr double kBorder = 12;
constexpr float kQuality = 90;
constexpr std::size_t kMaxBytes = 60 * 1024;

Canvas sticker(const StickerEntry& e, EmojiFont& font) {
  Canvas figure(kSize, kSize);
  if (!draw_sticker_figure(figure.cr(), e.set, e.key)) die("no drawing for the sticker " + e.set + "/" + e.key);
  Canvas out = cut_out(figure, kBorder, hex(0xffffff));
  draw_badge(out.cr(), font, e.emoji, 446, 446, 50);
  return out;
}

void contact_sheet(const std::vector<StickerEntry>& list, std::vector<Canvas>& pictures, const std::string& path) {
  const int columns = 8;
  const int cell = 256;
  const int rows = static_cast<int>((list.size() + columns - 1) / columns);
  Canvas sheet(columns * cell, rows * cell);
  cairo_t* cr = sheet.cr();
  // A light checker shows where the pictures are transparent.
  for (int y = 0; y < rows * cell; y += 32) {
    for (int x = 0; x < columns * cell; x += 32) {
      const bool dark = ((x + y) / 32) % 2 == 1;
      cairo_set_source_rgb(cr, dark ? 0.88 : 0.95, dark ? 0.89 : 0.95, dark ? 0.92 : 0.97);
      cairo_rectangle(cr, x, y, 32, 32);
      cairo_fill(cr);
    }
  }
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    cairo_save(cr);
    cairo_translate(cr, static_cast<double>(i % columns) * cell, static_cast<double>(i / columns) * cell);
    cairo_scale(cr, static_cast<double>(cell) / kSize, static_cast<double>(cell) / kSize);
    cairo_surface_flush(pictures[i].surface());
    cairo_set_source_surface(cr, pictures[i].surface(), 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_paint(cr);
    cairo_restore(cr);
  }
  sheet.write_png(path);
}

int stickers(const std::string& list_path, const std::string& font_path, const fs::path& out_dir,
             const std::string& sheet_path) {
  const auto list = read_sticker_list(list_path);
  EmojiFont font(font_path);
  std::vector<Canvas> pictures;
  pictures.reserve(list.size());
  std::size_t total = 0;
  for (const auto& e : list) {
    pictures.push_back(sticker(e, font));
    const std::string bytes = webp_encode(pictures.back(), kQuality);
    if (bytes.size() > kMaxBytes) {
      die(e.set + "/" + e.key + " takes " + std::to_string(bytes.size()) + " bytes, over " + std::to_string(kMaxBytes));
    }
    fs::create_directories(out_dir / e.set);
    write_whole((out_dir / e.set / (e.key + ".webp")).string(), bytes);
    total += bytes.size();
  }
  // Pictures of stickers no longer listed would still be packed: they go.
  std::set<fs::path> wanted;
  for (const auto& e : list) wanted.insert(out_dir / e.set / (e.key + ".webp"));
  std::vector<fs::path> stale;
  for (const auto& f : fs::recursive_directory_iterator(out_dir)) {
    if (!f.is_directory() && !wanted.contains(f.path())) stale.push_back(f.path());
  }
  for (const auto& f : stale) fs::remove(f);
  contact_sheet(list, pictures, sheet_path);
  std::cout << "melvok-art: " << list.size() << " stickers, " << total << " bytes\n";
  return 0;
}

// Writes one ground picture, lowering the quality until it fits the limit.
std::size_t write_ground(const fs::path& path, std::string_view key, bool dark, const int (&size)[2]) {
  for (int quality = 86; quality >= 50; quality -= 4) {
    const std::string bytes = ground_jpeg(key, dark, size[0], size[1], quality);
    if (bytes.size() <= kGroundMaxBytes) {
      write_whole(path.string(), bytes);
      return bytes.size();
    }
  }
  die(path.string() + " does not fit in " + std::to_string(kGroundMaxBytes) + " bytes");
}

int grounds(const fs::path& upright, const fs::path& wide) {
  std::size_t total = 0;
  std::size_t count = 0;
  for (const fs::path& dir : {upright, wide}) {
    // Only what is drawn now is packed: earlier pictures go first.
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  for (const auto& g : ground_pictures()) {
    const std::string key(g.key);
    for (int folder = 0; folder < 2; ++folder) {
      if (folder == 1 && !g.wide) continue;
      const fs::path& dir = folder == 0 ? upright : wide;
      const auto& size = folder == 0 ? kGroundUpright : kGroundWide;
      if (g.single) {
        total += write_ground(dir / (key + ".jpg"), g.key, true, size);
        ++count;
      } else {
        total += write_ground(dir / (key + "-light.jpg"), g.key, false, size);
        total += write_ground(dir / (key + "-dark.jpg"), g.key, true, size);
        count += 2;
      }
    }
  }
  std::cout << "melvok-art: " << count << " ground pictures, " << total << " bytes\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 5 && args[0] == "stickers") return stickers(args[1], args[2], args[3], args[4]);
  if (args.size() == 3 && args[0] == "grounds") return grounds(args[1], args[2]);
  std::cerr << "usage: melvok-art stickers LIST FONT OUT_DIR SHEET | grounds UPRIGHT_DIR WIDE_DIR\n";
  return 2;
}
