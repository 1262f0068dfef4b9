// Scenes for the served wallpapers: a sky in a vertical gradient, layered ground shapes and a
// scatter of small props, in light and dark colours. Drawn on a Cairo surface and written as
// baseline JPEG through libjpeg.
#include "wallpapers.hpp"

#include <cairo.h>
#include <jpeglib.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "canvas.hpp"
#include "shapes.hpp"

namespace melvok_art {
namespace {

struct Palette {
  Colour sky_top, sky_bottom, far, near, accent;
};

Palette palette_of(std::string_view scene, bool dark) {
  if (scene == "snow") {
    return dark ? Palette{hex(0x0e1b33), hex(0x2c3e63), hex(0x46597d), hex(0xc9d6ea), hex(0xf4f7fb)}
                : Palette{hex(0x9cc7ef), hex(0xe8f2fb), hex(0xb7cde3), hex(0xffffff), hex(0xffffff)};
  }
  if (scene == "sea") {
    return dark ? Palette{hex(0x061425), hex(0x17304f), hex(0x0d2a47), hex(0x0a1f36), hex(0xf3d37a)}
                : Palette{hex(0x7fc4f0), hex(0xfbe6c2), hex(0x3d8fc4), hex(0x2a6f9e), hex(0xffd166)};
  }
  if (scene == "stars") {
    return dark ? Palette{hex(0x05060f), hex(0x1b1f3b), hex(0x151833), hex(0x0b0d1f), hex(0xfff3b0)}
                : Palette{hex(0x5a6fd1), hex(0xd7b8f3), hex(0x7b6bc2), hex(0x51479a), hex(0xfff8d6)};
  }
  if (scene == "city") {
    return dark ? Palette{hex(0x0d0f1e), hex(0x3a2b4f), hex(0x24223a), hex(0x15152a), hex(0xffd66b)}
                : Palette{hex(0xffb88c), hex(0xffe6c7), hex(0x9a8fb5), hex(0x6d6591), hex(0xfff1a8)};
  }
  if (scene == "meadow") {
    return dark ? Palette{hex(0x0f1a2b), hex(0x2d4057), hex(0x1f3b2c), hex(0x142a1e), hex(0xe9c46a)}
                : Palette{hex(0x8ed1fc), hex(0xe9f7ef), hex(0x8cc084), hex(0x5a9a52), hex(0xf28482)};
  }
  return dark ? Palette{hex(0x101827), hex(0x2b3a55), hex(0x344766), hex(0x22314d), hex(0xf6e27f)}
              : Palette{hex(0x9fd3f5), hex(0xf7fbff), hex(0x9cc6a5), hex(0x6fa57c), hex(0xffe08a)};
}

void sky(cairo_t* cr, const Palette& p, int w, int h) {
  cairo_pattern_t* g = cairo_pattern_create_linear(0, 0, 0, h);
  cairo_pattern_add_color_stop_rgba(g, 0, p.sky_top.r, p.sky_top.g, p.sky_top.b, 1);
  cairo_pattern_add_color_stop_rgba(g, 1, p.sky_bottom.r, p.sky_bottom.g, p.sky_bottom.b, 1);
  cairo_rectangle(cr, 0, 0, w, h);
  cairo_set_source(cr, g);
  cairo_fill(cr);
  cairo_pattern_destroy(g);
}

// A band of rolling ground whose top waves about `level` (a fraction of the height).
void hills(cairo_t* cr, Colour fill, int w, int h, double level, double swing, double waves, double phase) {
  cairo_move_to(cr, 0, h);
  for (int x = 0; x <= w; x += 8) {
    const double y = h * level + swing * std::sin(phase + waves * 2 * M_PI * x / w);
    cairo_line_to(cr, x, y);
  }
  cairo_line_to(cr, w, h);
  cairo_close_path(cr);
  set_colour(cr, fill);
  cairo_fill(cr);
}

void skyline(cairo_t* cr, Colour fill, Colour windows, int w, int h, std::mt19937& rng) {
  std::uniform_real_distribution<double> width(0.06, 0.14), height(0.15, 0.45);
  double x = 0;
  while (x < w) {
    const double bw = width(rng) * w;
    const double bh = height(rng) * h;
    cairo_rectangle(cr, x, h - bh, bw - 4, bh);
    set_colour(cr, fill);
    cairo_fill(cr);
    for (double wy = h - bh + 12; wy < h - 12; wy += 22) {
      for (double wx = x + 8; wx < x + bw - 16; wx += 16) {
        if (rng() % 3 == 0) continue;
        cairo_rectangle(cr, wx, wy, 6, 9);
        set_colour(cr, mix(fill, windows, 0.8));
        cairo_fill(cr);
      }
    }
    x += bw;
  }
}

}  // namespace

std::string wallpaper_jpeg(std::string_view scene, bool dark, int width, int height, unsigned seed, int quality) {
  Canvas canvas(width, height);
  cairo_t* cr = canvas.cr();
  const Palette p = palette_of(scene, dark);
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> ux(0, width), uy(0, height * 0.55), unit(0, 1);
  const double s = std::min(width, height) / 400.0;
  sky(cr, p, width, height);

  if (scene == "stars") {
    for (int i = 0; i < 40; ++i) draw_sparkle(cr, ux(rng), uy(rng), (6 + 10 * unit(rng)) * s, p.accent);
    draw_moon(cr, width * 0.72, height * 0.2, 38 * s);
    hills(cr, p.far, width, height, 0.82, 14 * s, 1.5, unit(rng) * 6);
  } else if (scene == "city") {
    draw_sunrise(cr, width * 0.5, height * 0.62, 70 * s);
    skyline(cr, p.far, p.accent, width, height, rng);
  } else if (scene == "sea") {
    draw_sunrise(cr, width * 0.3, height * 0.55, 60 * s);
    hills(cr, p.far, width, height, 0.58, 6 * s, 6, 0);
    hills(cr, p.near, width, height, 0.72, 9 * s, 4, 1.3);
  } else if (scene == "snow") {
    hills(cr, p.far, width, height, 0.6, 30 * s, 1.2, unit(rng) * 6);
    hills(cr, p.near, width, height, 0.75, 18 * s, 2.0, unit(rng) * 6);
    for (int i = 0; i < 60; ++i) {
      ellipse_path(cr, ux(rng), unit(rng) * height, 3 * s, 3 * s);
      set_colour(cr, p.accent);
      cairo_fill(cr);
    }
  } else if (scene == "meadow") {
    hills(cr, p.far, width, height, 0.62, 22 * s, 1.4, unit(rng) * 6);
    hills(cr, p.near, width, height, 0.74, 14 * s, 2.2, unit(rng) * 6);
    for (int i = 0; i < 24; ++i) {
      draw_heart(cr, ux(rng), height * (0.8 + 0.18 * unit(rng)), 14 * s, p.accent);
    }
  } else {
    draw_sunrise(cr, width * 0.7, height * 0.7, 50 * s);
    hills(cr, p.far, width, height, 0.66, 20 * s, 1.3, unit(rng) * 6);
    hills(cr, p.near, width, height, 0.8, 12 * s, 2.5, unit(rng) * 6);
  }
  return jpeg_encode(canvas, quality);
}

std::string jpeg_encode(Canvas& canvas, int quality) {
  const int w = canvas.width();
  const int h = canvas.height();
  const unsigned char* pixels = canvas.data();
  const int stride = canvas.stride();

  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* out = nullptr;
  unsigned long out_size = 0;
  jpeg_mem_dest(&info, &out, &out_size);
  info.image_width = static_cast<JDIMENSION>(w);
  info.image_height = static_cast<JDIMENSION>(h);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  std::vector<unsigned char> row(static_cast<std::size_t>(w) * 3);
  while (info.next_scanline < info.image_height) {
    // Cairo's ARGB32 in native (little-endian) order: B, G, R, A; opaque here.
    const auto* src = reinterpret_cast<const std::uint32_t*>(pixels + static_cast<std::size_t>(info.next_scanline) * stride);
    for (int x = 0; x < w; ++x) {
      const std::uint32_t px = src[x];
      row[x * 3 + 0] = static_cast<unsigned char>((px >> 16) & 0xFF);
      row[x * 3 + 1] = static_cast<unsigned char>((px >> 8) & 0xFF);
      row[x * 3 + 2] = static_cast<unsigned char>(px & 0xFF);
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::string bytes(reinterpret_cast<const char*>(out), out_size);
  std::free(out);
  return bytes;
}

}  // namespace melvok_art
