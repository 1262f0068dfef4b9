#include "badge.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ft.h>
#include <hb.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "canvas.hpp"

namespace melvok_art {

struct EmojiFont::Impl {
  FT_Library lib = nullptr;
  FT_Face face = nullptr;
  hb_font_t* hb = nullptr;
};

EmojiFont::EmojiFont(const std::string& path) : impl_(new Impl) {
  if (FT_Init_FreeType(&impl_->lib) != 0) die("FreeType did not start");
  if (FT_New_Face(impl_->lib, path.c_str(), 0, &impl_->face) != 0) die("cannot open the font " + path);
  // Colour bitmap fonts come in fixed sizes: take the largest.
  if (impl_->face->num_fixed_sizes > 0) {
    int best = 0;
    for (int i = 1; i < impl_->face->num_fixed_sizes; ++i) {
      if (impl_->face->available_sizes[i].height > impl_->face->available_sizes[best].height) best = i;
    }
    FT_Select_Size(impl_->face, best);
  } else {
    FT_Set_Pixel_Sizes(impl_->face, 0, 128);
  }
  impl_->hb = hb_ft_font_create_referenced(impl_->face);
}

EmojiFont::~EmojiFont() {
  hb_font_destroy(impl_->hb);
  FT_Done_Face(impl_->face);
  FT_Done_FreeType(impl_->lib);
  delete impl_;
}

void EmojiFont::draw(cairo_t* cr, const std::string& emoji, double cx, double cy, double size) {
  hb_buffer_t* buffer = hb_buffer_create();
  hb_buffer_add_utf8(buffer, emoji.data(), static_cast<int>(emoji.size()), 0, -1);
  hb_buffer_guess_segment_properties(buffer);
  hb_shape(impl_->hb, buffer, nullptr, 0);
  unsigned int count = 0;
  const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
  const FT_UInt glyph = count > 0 ? info[0].codepoint : 0;
  hb_buffer_destroy(buffer);
  if (glyph == 0) die("the emoji font has no picture for " + emoji);
  if (FT_Load_Glyph(impl_->face, glyph, FT_LOAD_COLOR) != 0) die("cannot load the picture of " + emoji);
  if (FT_Render_Glyph(impl_->face->glyph, FT_RENDER_MODE_NORMAL) != 0) die("cannot render " + emoji);
  const FT_Bitmap& bm = impl_->face->glyph->bitmap;
  if (bm.pixel_mode != FT_PIXEL_MODE_BGRA || bm.width == 0 || bm.rows == 0) die("no colour picture for " + emoji);

  // FreeType's BGRA is premultiplied, byte order B, G, R, A: Cairo's ARGB32 on little-endian.
  const int w = static_cast<int>(bm.width);
  const int h = static_cast<int>(bm.rows);
  cairo_surface_t* glyph_surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  unsigned char* dst = cairo_image_surface_get_data(glyph_surface);
  const int stride = cairo_image_surface_get_stride(glyph_surface);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const unsigned char* p = bm.buffer + y * bm.pitch + x * 4;
      const std::uint32_t word = (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) |
                                 (std::uint32_t{p[1]} << 8) | std::uint32_t{p[0]};
      std::memcpy(dst + y * stride + x * 4, &word, 4);
    }
  }
  cairo_surface_mark_dirty(glyph_surface);

  const double scale = size / std::max(w, h);
  cairo_save(cr);
  cairo_translate(cr, cx - w * scale / 2, cy - h * scale / 2);
  cairo_scale(cr, scale, scale);
  cairo_set_source_surface(cr, glyph_surface, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BEST);
  cairo_paint(cr);
  cairo_restore(cr);
  cairo_surface_destroy(glyph_surface);
}

void draw_badge(cairo_t* cr, EmojiFont& font, const std::string& emoji, double cx, double cy, double radius) {
  cairo_save(cr);
  cairo_new_path(cr);
  cairo_arc(cr, cx, cy + radius * 0.08, radius, 0, 2 * M_PI);
  cairo_set_source_rgba(cr, 0.1, 0.05, 0.2, 0.18);
  cairo_fill(cr);
  cairo_arc(cr, cx, cy, radius, 0, 2 * M_PI);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_fill_preserve(cr);
  cairo_set_line_width(cr, radius * 0.06);
  cairo_set_source_rgba(cr, 0.17, 0.13, 0.25, 0.18);
  cairo_stroke(cr);
  font.draw(cr, emoji, cx, cy, radius * 1.3);
  cairo_restore(cr);
}

}  // namespace melvok_art
