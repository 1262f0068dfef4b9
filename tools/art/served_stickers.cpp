/*
 * Builds the sticker packs in memory: each table entry pairs a key and an emoji with a drawing
 * callback, which runs on a fresh canvas and ends as WebP bytes. The callbacks work in 512-unit
 * frame coordinates, and one helper scales them to the asked size, so a drawing never deals with
 * pixels. Nothing is kept between calls, so a second call draws the packs again.
 */
#include "served_stickers.hpp"

#include <cairo.h>

#include <functional>

#include "canvas.hpp"
#include "shapes.hpp"
#include "webp_out.hpp"

namespace melvok_art {
namespace {

// The figures are drawn in a 512 x 512 frame and scaled to the picture's size.
constexpr double kFrame = 512;
// In frame units like the figures, so it shrinks with them: at size 160 the border is 12 * 160 /
// 512 = 3.75 pixels.
constexpr double kBorder = 12;
constexpr float kQuality = 80;

using Figure = std::function<void(cairo_t*)>;

struct Entry {
  const char* key;
  const char* emoji;
  Figure draw;
};

// The scale holds for the callback alone; the border is converted to pixels by hand for cut_out.
// The size must be above zero, as Cairo rejects a zero scale.
std::string picture(int size, const Figure& draw) {
  Canvas figure(size, size);
  cairo_save(figure.cr());
  cairo_scale(figure.cr(), size / kFrame, size / kFrame);
  draw(figure.cr());
  cairo_restore(figure.cr());
  Canvas out = cut_out(figure, kBorder * size / kFrame, hex(0xffffff));
  return webp_encode(out, kQuality);
}

ServedStickerPack pack(std::string id, std::vector<std::pair<std::string, std::string>> title,
                       const std::vector<Entry>& entries, int size) {
  ServedStickerPack out{std::move(id), std::move(title), {}};
  for (const Entry& e : entries) out.stickers.push_back({e.key, e.emoji, picture(size, e.draw)});
  return out;
}

}  // namespace

std::vector<ServedStickerPack> served_sticker_packs(int size) {
  std::vector<ServedStickerPack> packs;
  packs.push_back(pack("night", {{"en", "Night sky"}, {"de", "Nachthimmel"}, {"fr", "Ciel de nuit"}},
                       {
                           {"star", "⭐", [](cairo_t* cr) { draw_star(cr, 256, 260, 330, hex(0xffd54a)); }},
                           {"moon", "🌙",
                            [](cairo_t* cr) {
                              draw_moon(cr, 256, 256, 150);
                              draw_sparkle(cr, 400, 130, 70, hex(0xfff3b0));
                            }},
                           {"sparkles", "✨",
                            [](cairo_t* cr) {
                              draw_sparkle(cr, 220, 280, 230, hex(0xffe27a));
                              draw_sparkle(cr, 380, 140, 110, hex(0xb9a4ff));
                              draw_sparkle(cr, 390, 390, 80, hex(0x8fd3ff));
                            }},
                       },
                       size));
  // The second number has no single meaning here: draw_cake takes the y of the cake's bottom edge
  // (420), the other shapes a centre.
  packs.push_back(pack("treats", {{"", "Treats"}},
                       {
                           {"tea", "☕", [](cairo_t* cr) { draw_cup(cr, 256, 280, 300); }},
                           {"cake", "🎂", [](cairo_t* cr) { draw_cake(cr, 256, 420, 320); }},
                           {"present", "🎁", [](cairo_t* cr) { draw_gift(cr, 256, 270, 300); }},
                           {"love", "❤️", [](cairo_t* cr) { draw_heart(cr, 256, 270, 320, hex(0xf0506e)); }},
                       },
                       size));
  return packs;
}

}  // namespace melvok_art
