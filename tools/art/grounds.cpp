// The built-in picture grounds: each is a vertical gradient, then the shapes of its scene
// (soft colour fields, hills, trees, peaks, water, clouds), then a fine luminance grain that
// keeps wide gradients from banding. Everything is placed relative to the picture's size, so
// the upright and the wide pictures show the same scene; the small things are scattered by
// a generator seeded from the key, so every build draws the same pictures.
#include "grounds.hpp"

#include <cairo.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>

#include "canvas.hpp"
#include "shapes.hpp"
#include "wallpapers.hpp"

namespace melvok_art {
namespace {

// A key picks one recipe, whose scene value chooses the branch in draw_scene and whose light or
// dark palette colours it. draw_scene paints back to front on one Canvas, so later shapes hide
// earlier ones, and the small helpers leave the cairo path empty for the next. Places come from
// one generator seeded by the key alone, so the light and dark styles of one size share their
// layout. Its numbers are taken in sequence: an extra or missing draw moves whatever is placed
// afterwards. The grain goes on last, straight into the pixels, and ground_jpeg then encodes the
// canvas.
enum class Scene { soft, night, stars, meadow, garden, fern, canopy, pines, peaks, snow, dunes, lake, shore, palms, clouds };

// Colours are 0xRRGGBB. top and bottom end the sky gradient; the roles of a, b and c depend on the
// scene: c is the moon in night, the snow caps in peaks and the palm leaves in palms.
struct Palette {
  std::uint32_t top, bottom, a, b, c;
};

struct Recipe {
  GroundPicture picture;
  Scene scene;
  Palette light, dark;
  double grain;  // luminance noise, in steps of 0-255 either way
};

// The order here is the order ground_pictures() hands out. The key also seeds the layout, so
// renaming a ground rearranges its scene. A ground marked single, such as night, carries the same
// palette twice, so the style asked for does not change its colours.
constexpr std::array kRecipes = {
    Recipe{{"melvok", false, true}, Scene::soft,
           {0xe9e4fb, 0xd8f1ee, 0xb9a7f0, 0x8fd6cc, 0xf6c8e0}, {0x17142b, 0x0f2326, 0x3b2f73, 0x1f5b57, 0x5a2748}, 3},
    Recipe{{"mint", false, true}, Scene::soft,
           {0xe3f6ec, 0xf3fbf6, 0xa8e3c4, 0xc9eedb, 0x8fd3b4}, {0x0e1f18, 0x132a21, 0x1f4a37, 0x18392b, 0x2b5e47}, 3},
    Recipe{{"sand", false, true}, Scene::soft,
           {0xf7ecd9, 0xfbf5ea, 0xe9cfa3, 0xf1dfbe, 0xdcbc88}, {0x211a10, 0x2a2216, 0x4a3a22, 0x3b2f1d, 0x5a4628}, 3},
    Recipe{{"sky", false, true}, Scene::soft,
           {0xdcecfb, 0xf2f8fe, 0xa9cff3, 0xc6e0f8, 0x8dbdec}, {0x0c1726, 0x101f33, 0x1c3a5e, 0x162d4a, 0x23476f}, 3},
    Recipe{{"dusk", false, true}, Scene::soft,
           {0xffd9c2, 0xe7d3f3, 0xffb38a, 0xc9a6e8, 0xff9fb0}, {0x1f1226, 0x2b1424, 0x5a2b4a, 0x3b2466, 0x70343a}, 3},
    Recipe{{"mist", false, false}, Scene::soft,
           {0xe8edf1, 0xf4f6f8, 0xd3dde5, 0xdfe6ec, 0xc8d4de}, {0x15191d, 0x1b2025, 0x2a3239, 0x232a30, 0x313a42}, 2},
    Recipe{{"fog", false, false}, Scene::soft,
           {0xeeeeec, 0xf7f7f5, 0xdcdcd8, 0xe6e6e2, 0xd2d2cd}, {0x181817, 0x1f1f1e, 0x2e2e2c, 0x262625, 0x363633}, 2},
    Recipe{{"night", true, true}, Scene::night,
           {0x070b1c, 0x1c2346, 0x141a36, 0x0b1024, 0xfff1b8}, {0x070b1c, 0x1c2346, 0x141a36, 0x0b1024, 0xfff1b8}, 3},
    Recipe{{"stars", false, true}, Scene::stars,
           {0x6f86d9, 0xe2c9f5, 0x8a7bd0, 0x6a5fb3, 0xfffbe0}, {0x05060f, 0x1d2142, 0x161a36, 0x0c0e21, 0xfff3b0}, 3},
    Recipe{{"meadow", false, true}, Scene::meadow,
           {0x9fd8fb, 0xeef9f1, 0x9ccf8e, 0x6ead62, 0xf7a1a0}, {0x0f1a2b, 0x2b3d55, 0x213f2f, 0x15291e, 0xe3bd63}, 3},
    Recipe{{"garden", false, true}, Scene::garden,
           {0xfbe6ef, 0xf4fbf0, 0xb5dba0, 0x86bf76, 0xf38cae}, {0x1d1422, 0x1a2a22, 0x28412f, 0x1a3021, 0xd86f94}, 3},
    Recipe{{"fern", false, true}, Scene::fern,
           {0xe6f4e2, 0xf6fbf3, 0x8cc487, 0x5f9e5e, 0xb9ddb0}, {0x0c1a10, 0x14251a, 0x2c5a34, 0x1d4326, 0x3d7447}, 3},
    Recipe{{"canopy", false, true}, Scene::canopy,
           {0xd8efd3, 0xf1f9ec, 0x7fbf74, 0x4f9a4d, 0xa8d69b}, {0x0a160d, 0x142418, 0x22482a, 0x17361d, 0x2f6339}, 3},
    Recipe{{"pines", false, true}, Scene::pines,
           {0xbfe0f2, 0xf2f7f6, 0x7fae97, 0x3f7a5e, 0xdfeee8}, {0x0b1622, 0x1c2c3a, 0x1d3a33, 0x112620, 0x9bb3c1}, 3},
    Recipe{{"peaks", false, true}, Scene::peaks,
           {0xa9d2f2, 0xeef6fb, 0x8c9fb8, 0x5f7591, 0xffffff}, {0x0a1220, 0x24324a, 0x34445e, 0x1e2a3d, 0xcdd8e6}, 3},
    Recipe{{"snow", false, true}, Scene::snow,
           {0x9cc7ef, 0xe8f2fb, 0xb7cde3, 0xffffff, 0xffffff}, {0x0e1b33, 0x2c3e63, 0x46597d, 0xaebfd8, 0xf4f7fb}, 3},
    Recipe{{"dunes", false, true}, Scene::dunes,
           {0xffd9a0, 0xfff2dc, 0xf0b86e, 0xdb9a4f, 0xfff1b0}, {0x1b1020, 0x4a2a2e, 0x6b4530, 0x4d301f, 0xf4d48a}, 3},
    Recipe{{"lake", false, true}, Scene::lake,
           {0xb3dbf5, 0xf1f8fb, 0x7f9fb5, 0x5d9cc4, 0xffffff}, {0x08121f, 0x1f3148, 0x2b3d52, 0x163049, 0xc9d7e4}, 3},
    Recipe{{"shore", false, true}, Scene::shore,
           {0x86c9f1, 0xfbeacb, 0x3f96c8, 0xf2d8a7, 0xffd166}, {0x071426, 0x1d3352, 0x0f2c4a, 0x3a3424, 0xf3d37a}, 3},
    Recipe{{"palms", false, true}, Scene::palms,
           {0xffc9a0, 0xfff0d8, 0x4aa3c9, 0xf0d3a0, 0x3d7d4b}, {0x120d24, 0x3d2740, 0x143350, 0x3a3022, 0x10261a}, 3},
    Recipe{{"clouds", false, true}, Scene::clouds,
           {0x8cc4f0, 0xdcedfb, 0xffffff, 0xf1f6fb, 0xd9e6f2}, {0x0d1524, 0x26354f, 0x4a5a75, 0x3b4a64, 0x2e3c55}, 3},
};

// Copies out the picture part of each recipe at compile time, because a span needs the
// GroundPicture values side by side and in a recipe they are interleaved with palettes.
constexpr std::array<GroundPicture, kRecipes.size()> pictures_of() {
  std::array<GroundPicture, kRecipes.size()> out{};
  for (std::size_t i = 0; i < kRecipes.size(); ++i) out[i] = kRecipes[i].picture;
  return out;
}
constexpr auto kPictures = pictures_of();

// Takes over the caller's reference to g and releases it. The context keeps its own reference
// while g is the source, so the caller must not use or destroy g afterwards.
void fill_all(cairo_t* cr, cairo_pattern_t* g, int w, int h) {
  cairo_rectangle(cr, 0, 0, w, h);
  cairo_set_source(cr, g);
  cairo_fill(cr);
  cairo_pattern_destroy(g);
}

void gradient(cairo_t* cr, Colour top, Colour bottom, int w, int h) {
  // The axis leans right by a quarter of the width, so the colour also shifts across the picture.
  // At 1200 x 1800 the top right corner is about 11% of the way to the bottom colour, at 2400 x
  // 1350 about 66%. Points past the ends take the end colour.
  cairo_pattern_t* g = cairo_pattern_create_linear(0, 0, w * 0.25, h);
  cairo_pattern_add_color_stop_rgb(g, 0, top.r, top.g, top.b);
  cairo_pattern_add_color_stop_rgb(g, 1, bottom.r, bottom.g, bottom.b);
  fill_all(cr, g, w, h);
}

// A round field of colour fading out to nothing at radius r.
void glow(cairo_t* cr, double cx, double cy, double r, Colour c, double strength) {
  cairo_pattern_t* g = cairo_pattern_create_radial(cx, cy, 0, cx, cy, r);
  cairo_pattern_add_color_stop_rgba(g, 0, c.r, c.g, c.b, strength);
  cairo_pattern_add_color_stop_rgba(g, 0.55, c.r, c.g, c.b, strength * 0.45);
  cairo_pattern_add_color_stop_rgba(g, 1, c.r, c.g, c.b, 0);
  // cairo_arc would join a line from any current point, so the path has to be empty on entry. The
  // colour reaches zero alpha at this same radius, which leaves no visible rim.
  cairo_arc(cr, cx, cy, r, 0, 2 * M_PI);
  cairo_set_source(cr, g);
  cairo_fill(cr);
  cairo_pattern_destroy(g);
}

// A band of rolling ground whose top waves about `level` (a fraction of the height).
void hills(cairo_t* cr, Colour fill, int w, int h, double level, double swing, double waves, double phase) {
  cairo_move_to(cr, 0, h);
  // Runs one step past the width so that the outline reaches the right edge even when w is not a
  // multiple of 8. For w = 1202 the last point is at 1208; stopping at w would end at 1200 and cut
  // the corner.
  for (int x = 0; x <= w + 8; x += 8) {
    const double t = static_cast<double>(x) / w;
    // The second, slower wave breaks the regular rhythm, and together they stray at most 1.35
    // times swing from the level. t is a share of the width, so a wide picture has as many waves
    // as an upright one, only longer.
    const double y = h * level + swing * (std::sin(phase + waves * 2 * M_PI * t) + 0.35 * std::sin(phase * 1.7 + waves * 5.1 * t));
    cairo_line_to(cr, x, y);
  }
  cairo_line_to(cr, w, h);
  cairo_close_path(cr);
  set_colour(cr, fill);
  cairo_fill(cr);
}

// Sharp peaks along a ridge: `count` of them, snow on their tips when `cap` has alpha.
void ridge(cairo_t* cr, Colour fill, Colour cap, int w, int h, double base, double tall, int count, std::mt19937& rng) {
  std::uniform_real_distribution<double> unit(0, 1);
  const double step = static_cast<double>(w) / count;
  // Starts at -1 and ends at count, which puts an extra peak beyond either edge so that slopes run
  // out of the picture instead of stopping short.
  for (int i = -1; i <= count; ++i) {
    const double cx = (i + 0.5) * step + (unit(rng) - 0.5) * step * 0.5;
    // A half width of 0.7 to 1.1 steps makes neighbouring peaks overlap as a rule, even though
    // each centre may shift by a quarter step either way.
    const double half = step * (0.7 + 0.4 * unit(rng));
    const double top = h * base - tall * (0.6 + 0.4 * unit(rng));
    // The feet go 2 pixels below the base line, into the band filled at the end, so no thin seam
    // shows between them.
    cairo_move_to(cr, cx - half, h * base + 2);
    cairo_line_to(cr, cx, top);
    cairo_line_to(cr, cx + half, h * base + 2);
    cairo_close_path(cr);
    set_colour(cr, fill);
    cairo_fill(cr);
    if (cap.a > 0) {
      const double k = 0.28;
      // The cap's outer corners lie 28% of the way down. Taking the same share of the half width
      // and of the height keeps them exactly on the straight slopes; the two points between them
      // make the ragged lower edge.
      cairo_move_to(cr, cx - half * k, top + (h * base - top) * k);
      cairo_line_to(cr, cx, top);
      cairo_line_to(cr, cx + half * k, top + (h * base - top) * k);
      cairo_line_to(cr, cx + half * k * 0.3, top + (h * base - top) * k * 0.8);
      cairo_line_to(cr, cx - half * k * 0.2, top + (h * base - top) * k * 1.05);
      cairo_close_path(cr);
      set_colour(cr, cap);
      cairo_fill(cr);
    }
  }
  // Fills from the base line to the bottom of the picture, so whatever should lie in front, such
  // as the lake's water, has to be drawn after the ridge.
  cairo_rectangle(cr, 0, h * base, w, h * (1 - base));
  set_colour(cr, fill);
  cairo_fill(cr);
}

void pine(cairo_t* cr, double x, double base, double height, Colour fill) {
  const double wdt = height * 0.42;
  for (int tier = 0; tier < 3; ++tier) {
    // For a height of 100 the tiers span 100 to 51, 78 to 33 and 56 to 15 above the base, each
    // wider than the one above. They overlap, and the trunk's top at 20 is hidden in the lowest
    // tier.
    const double top = base - height + tier * height * 0.22;
    const double bottom = base - height * 0.15 - (2 - tier) * height * 0.18;
    const double half = wdt * (0.55 + tier * 0.22);
    cairo_move_to(cr, x, top);
    cairo_line_to(cr, x + half, bottom);
    cairo_line_to(cr, x - half, bottom);
    cairo_close_path(cr);
  }
  cairo_rectangle(cr, x - height * 0.03, base - height * 0.2, height * 0.06, height * 0.2);
  // The tiers and trunk are filled as one path. All wind the same way, so under cairo's default
  // winding rule their overlaps stay solid.
  set_colour(cr, fill);
  cairo_fill(cr);
}

void cloud(cairo_t* cr, double cx, double cy, double size, Colour fill) {
  // Each puff is an x offset, a y offset and a radius in units of size. The cloud reaches 1.35
  // sizes to either side, 1 size up and 0.7 down.
  const double puffs[][3] = {{-0.9, 0.1, 0.45}, {-0.35, -0.2, 0.6}, {0.3, -0.3, 0.7}, {0.9, 0.05, 0.45}, {0, 0.2, 0.5}};
  for (const auto& p : puffs) {
    // Without a new sub-path cairo would draw a line from one circle to the next. Filling all five
    // at once keeps a translucent cloud even where puffs overlap.
    cairo_new_sub_path(cr);
    cairo_arc(cr, cx + p[0] * size, cy + p[1] * size, p[2] * size, 0, 2 * M_PI);
  }
  set_colour(cr, fill);
  cairo_fill(cr);
}

// A curved frond: a stem with paired leaflets shrinking to its tip.
void frond(cairo_t* cr, double x, double y, double length, double angle, double bend, Colour fill) {
  const int leaves = 14;
  for (int i = 0; i < leaves; ++i) {
    const double t = static_cast<double>(i) / leaves;
    const double a = angle + bend * t;
    // The leaflets turn by the full bend up to t, but their place is found with half of it: on an
    // evenly curving line, the straight line from the root points halfway between the first and
    // the current direction.
    const double px = x + std::cos(angle + bend * t * 0.5) * length * t;
    const double py = y + std::sin(angle + bend * t * 0.5) * length * t;
    // Leaflets shrink from 16% of the frond's length at the root to about 4% at the last one,
    // where t is 13/14.
    const double leaf = length * 0.16 * (1 - t * 0.8);
    for (int side : {-1, 1}) {
      cairo_save(cr);
      cairo_translate(cr, px, py);
      cairo_rotate(cr, a + side * 1.0);
      cairo_scale(cr, leaf, leaf * 0.32);
      // In the scaled space this circle runs from 0 to 1 along x, so the leaflet becomes a slim
      // ellipse with one end on the stem and its body pointing away.
      cairo_arc(cr, 0.5, 0, 0.5, 0, 2 * M_PI);
      // Restoring drops the transform but not the path, so the ellipse keeps its shape when it is
      // filled below.
      cairo_restore(cr);
      set_colour(cr, fill);
      cairo_fill(cr);
    }
  }
}

void palm(cairo_t* cr, double x, double base, double height, double lean, Colour trunk, Colour leaves) {
  // lean is a share of the height: a palm 300 tall with a lean of 0.12 has its crown 36 to the
  // right of its foot, and a negative lean puts it to the left.
  const double tx = x + lean * height;
  const double ty = base - height;
  cairo_move_to(cr, x - height * 0.03, base);
  cairo_curve_to(cr, x, base - height * 0.5, tx - lean * height * 0.2, ty + height * 0.2, tx - height * 0.015, ty);
  cairo_line_to(cr, tx + height * 0.015, ty);
  cairo_curve_to(cr, tx - lean * height * 0.15, ty + height * 0.2, x + height * 0.05, base - height * 0.5, x + height * 0.03, base);
  cairo_close_path(cr);
  set_colour(cr, trunk);
  cairo_fill(cr);
  for (int i = 0; i < 6; ++i) {
    // Six fronds fan out around straight up, from -1.375 to 1.375 radians. The left three bend
    // left and the right three bend right, so all droop outwards.
    const double a = -M_PI / 2 + (i - 2.5) * 0.55;
    frond(cr, tx, ty, height * 0.45, a, (i < 3 ? -1 : 1) * 0.9, leaves);
  }
}

void grain(Canvas& canvas, double amount, unsigned seed) {
  if (amount <= 0) return;
  cairo_surface_t* surface = canvas.surface();
  // Pending drawing must reach the pixel memory before it is read directly; mark_dirty at the end
  // tells cairo that the pixels have changed behind its back.
  cairo_surface_flush(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  std::mt19937 rng(seed);
  // The amount is cut to a whole number, so 3 gives -3 to 3 and anything below 1 gives no noise.
  std::uniform_int_distribution<int> noise(-static_cast<int>(amount), static_cast<int>(amount));
  for (int y = 0; y < canvas.height(); ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::size_t>(y) * stride);
    for (int x = 0; x < canvas.width(); ++x) {
      // One value serves all three channels of a pixel, so the grain changes brightness and not
      // hue, except where a channel is clamped: 254 + 3 stays at 255.
      const int n = noise(rng);
      std::uint32_t px = row[x];
      // Alpha is forced to opaque, which suits these pictures because the gradient has covered the
      // whole canvas.
      std::uint32_t out = 0xFF000000u;
      for (int shift : {16, 8, 0}) {
        const int v = std::clamp(static_cast<int>((px >> shift) & 0xFF) + n, 0, 255);
        out |= static_cast<std::uint32_t>(v) << shift;
      }
      row[x] = out;
    }
  }
  cairo_surface_mark_dirty(surface);
}

// The 32-bit FNV-1a hash; unsigned overflow is part of it. The cast keeps a char with its high bit
// set from being sign-extended. Both the layout and the grain depend on this value.
unsigned seed_of(std::string_view key) {
  unsigned h = 2166136261u;
  for (char c : key) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  return h;
}

void draw_scene(Canvas& canvas, const Recipe& r, bool dark) {
  cairo_t* cr = canvas.cr();
  const int w = canvas.width();
  const int h = canvas.height();
  const Palette& p = dark ? r.dark : r.light;
  const Colour top = hex(p.top), bottom = hex(p.bottom), a = hex(p.a), b = hex(p.b), c = hex(p.c);
  std::mt19937 rng(seed_of(r.picture.key));
  std::uniform_real_distribution<double> unit(0, 1);
  // Small things are sized for a shorter side of 400 pixels and scaled from there: s is 3 at 1200
  // x 1800 and 3.375 at 2400 x 1350.
  const double s = std::min(w, h) / 400.0;
  const double big = std::max(w, h);
  gradient(cr, top, bottom, w, h);

  switch (r.scene) {
    case Scene::soft: {
      // Large overlapping fields; their places depend on the shape only through w and h.
      const Colour fields[] = {a, b, c, a, c, b};
      for (int i = 0; i < 6; ++i) {
        glow(cr, w * unit(rng), h * unit(rng), big * (0.35 + 0.3 * unit(rng)), fields[i], dark ? 0.55 : 0.7);
      }
      break;
    }
    case Scene::night:
    case Scene::stars: {
      // Stars keep to the upper 60% of the picture, above the hills that start around 80%.
      std::uniform_real_distribution<double> ux(0, w), uy(0, h * 0.6);
      // The count follows the area, which keeps the density even: 240 stars at 1200 x 1800, 360 at
      // 2400 x 1350.
      const int count = static_cast<int>(w * h / 9000.0);
      for (int i = 0; i < count; ++i) {
        ellipse_path(cr, ux(rng), uy(rng), (0.6 + 1.4 * unit(rng)) * s, (0.6 + 1.4 * unit(rng)) * s);
        set_colour(cr, hex(p.c, 0.4 + 0.6 * unit(rng)));
        cairo_fill(cr);
      }
      for (int i = 0; i < 14; ++i) {
        sparkle_path(cr, ux(rng), uy(rng), (8 + 10 * unit(rng)) * s);
        set_colour(cr, c);
        cairo_fill(cr);
      }
      if (r.scene == Scene::night) {
        glow(cr, w * 0.72, h * 0.2, 90 * s, c, 0.25);
        cairo_new_sub_path(cr);
        // The crescent's outer edge runs the long way round through the left side; the smaller
        // arc, shifted up and to the right, runs back the other way. Filling between them leaves
        // the moon open to the upper right.
        cairo_arc(cr, w * 0.72, h * 0.2, 34 * s, 0.45 * M_PI, 1.95 * M_PI);
        cairo_arc_negative(cr, w * 0.72 + 15 * s, h * 0.2 - 8 * s, 27 * s, 1.82 * M_PI, 0.62 * M_PI);
        cairo_close_path(cr);
        set_colour(cr, c);
        cairo_fill(cr);
      } else {
        glow(cr, w * 0.3, h * 0.35, big * 0.4, hex(0xb48cff), dark ? 0.25 : 0.35);
      }
      // The farther hills come first and the nearer, lower ones cover their foot. A phase of 0 to
      // 6 is nearly a full turn, so the waves can start almost anywhere.
      hills(cr, a, w, h, 0.8, 16 * s, 1.4, unit(rng) * 6);
      hills(cr, b, w, h, 0.88, 10 * s, 2.3, unit(rng) * 6);
      break;
    }
    case Scene::meadow:
    case Scene::garden: {
      glow(cr, w * 0.75, h * 0.3, big * 0.35, hex(0xfff3c4), dark ? 0.12 : 0.5);
      hills(cr, a, w, h, 0.6, 24 * s, 1.3, unit(rng) * 6);
      hills(cr, b, w, h, 0.74, 16 * s, 2.1, unit(rng) * 6);
      const int count = static_cast<int>(w / (r.scene == Scene::garden ? 22 * s : 30 * s));
      for (int i = 0; i < count; ++i) {
        const double x = w * unit(rng);
        // Flower centres start at 80% of the height to stay on the front hill. Its crest dips to
        // at most about 79.4% at 2400 x 1350, so a larger swing or a lower level there would leave
        // flowers in front of the hill behind.
        const double y = h * (0.8 + 0.18 * unit(rng));
        if (r.scene == Scene::garden) {
          draw_star(cr, x, y, (9 + 6 * unit(rng)) * s, c);
        } else {
          ellipse_path(cr, x, y, 4 * s, 4 * s);
          set_colour(cr, c);
          cairo_fill(cr);
        }
      }
      break;
    }
    case Scene::fern: {
      glow(cr, w * 0.5, h * 0.45, big * 0.5, c, 0.45);
      for (int i = 0; i < 9; ++i) {
        const bool left = i % 2 == 0;
        const double y = h * unit(rng);
        // Fronds start 10 pixels outside the picture to hide their roots. The angles and bends of
        // the right side mirror those of the left, so both sides reach inwards and curve up.
        frond(cr, left ? -10.0 : w + 10.0, y, (140 + 120 * unit(rng)) * s, left ? -0.3 : M_PI + 0.3,
              left ? -0.7 : 0.7, i % 3 == 0 ? b : a);
      }
      break;
    }
    case Scene::canopy: {
      // Crowns close over the top and rise from the bottom; light falls between them.
      glow(cr, w * 0.5, h * 0.5, big * 0.4, hex(0xfff7d6), dark ? 0.1 : 0.45);
      const int count = static_cast<int>(w / (55 * s)) + 2;
      for (int edge = 0; edge < 2; ++edge) {
        for (int i = 0; i < count; ++i) {
          // Dividing by count - 1 spreads the crowns from edge to edge; the 2 added to count keeps
          // this divisor above zero. At a width of 1200 there are 9 crowns, 150 pixels apart
          // before the random shift.
          const double x = w * (i + unit(rng) * 0.6) / (count - 1);
          const double y = edge == 0 ? h * 0.05 * unit(rng) : h * (1 - 0.05 * unit(rng));
          cloud(cr, x, y, (50 + 30 * unit(rng)) * s, i % 2 ? a : b);
        }
      }
      break;
    }
    case Scene::pines: {
      hills(cr, c, w, h, 0.55, 18 * s, 1.1, unit(rng) * 6);
      // Built from back to front: pale hills, far trees, their ground, near trees, their ground.
      // Trees share the colour of the ground drawn after them, so their feet merge into it.
      const int far = static_cast<int>(w / (26 * s));
      for (int i = 0; i < far; ++i) pine(cr, w * unit(rng), h * (0.62 + 0.04 * unit(rng)), (70 + 40 * unit(rng)) * s, a);
      hills(cr, a, w, h, 0.68, 10 * s, 1.8, unit(rng) * 6);
      const int near = static_cast<int>(w / (45 * s));
      for (int i = 0; i < near; ++i) pine(cr, w * unit(rng), h * (0.84 + 0.08 * unit(rng)), (120 + 60 * unit(rng)) * s, b);
      hills(cr, b, w, h, 0.9, 6 * s, 2.0, unit(rng) * 6);
      break;
    }
    case Scene::peaks: {
      // The floor of 3 takes effect in upright pictures: 1200 / 480 gives 2, raised to 3, while
      // 2400 / 540 gives 4.
      ridge(cr, a, c, w, h, 0.62, 170 * s, std::max(3, w / static_cast<int>(160 * s)), rng);
      // The nearer ridge passes a cap with zero alpha, which makes ridge() skip the snow.
      ridge(cr, b, hex(0, 0), w, h, 0.78, 90 * s, std::max(4, w / static_cast<int>(110 * s)), rng);
      break;
    }
    case Scene::snow: {
      hills(cr, a, w, h, 0.6, 30 * s, 1.2, unit(rng) * 6);
      hills(cr, b, w, h, 0.76, 18 * s, 2.0, unit(rng) * 6);
      // Flakes are drawn after the hills and over the full height, so they also fall in front of
      // the ground.
      const int flakes = static_cast<int>(w * h / 6000.0);
      for (int i = 0; i < flakes; ++i) {
        ellipse_path(cr, w * unit(rng), h * unit(rng), (1.5 + 2.5 * unit(rng)) * s, (1.5 + 2.5 * unit(rng)) * s);
        set_colour(cr, hex(p.c, 0.5 + 0.5 * unit(rng)));
        cairo_fill(cr);
      }
      break;
    }
    case Scene::dunes: {
      glow(cr, w * 0.7, h * 0.28, 110 * s, c, 0.8);
      ellipse_path(cr, w * 0.7, h * 0.28, 34 * s, 34 * s);
      set_colour(cr, c);
      cairo_fill(cr);
      for (int i = 0; i < 4; ++i) {
        // Each nearer dune sits lower, swings less and has more waves, while the mix share goes 0,
        // 1/3, 2/3, 1.
        hills(cr, mix(a, b, i / 3.0), w, h, 0.55 + i * 0.1, (30 - i * 4) * s, 0.8 + i * 0.3, unit(rng) * 6);
      }
      break;
    }
    case Scene::lake:
    case Scene::shore:
    case Scene::palms: {
      const double horizon = r.scene == Scene::lake ? 0.55 : 0.6;
      if (r.scene == Scene::lake) {
        ridge(cr, a, c, w, h, horizon, 120 * s, std::max(3, w / static_cast<int>(150 * s)), rng);
      } else {
        // The sun's centre is 5% of the height above the horizon. With a radius of 30 * s it just
        // touches the water at 1200 x 1800, and at 2400 x 1350 the water covers its lower part.
        // Palms need a fixed sun colour because c is taken by the leaves.
        glow(cr, w * 0.35, h * (horizon - 0.05), 130 * s, r.scene == Scene::palms ? hex(0xffd166) : c, 0.8);
        ellipse_path(cr, w * 0.35, h * (horizon - 0.05), 30 * s, 30 * s);
        set_colour(cr, r.scene == Scene::palms ? hex(0xffd166) : c);
        cairo_fill(cr);
      }
      const Colour water = r.scene == Scene::lake ? b : a;
      // The water has to follow the ridge or the sun, because it covers what reaches below the
      // horizon.
      cairo_rectangle(cr, 0, h * horizon, w, h * (1 - horizon));
      set_colour(cr, water);
      cairo_fill(cr);
      // Light lines on the water.
      for (int i = 0; i < static_cast<int>(w * h / 40000.0); ++i) {
        const double y = h * (horizon + (1 - horizon) * unit(rng));
        const double x = w * unit(rng);
        cairo_rectangle(cr, x, y, (20 + 60 * unit(rng)) * s, 1.5 * s);
        set_colour(cr, hex(0xffffff, dark ? 0.12 : 0.35));
        cairo_fill(cr);
      }
      // The beach comes after the light lines and hides those that fall on it.
      if (r.scene != Scene::lake) hills(cr, b, w, h, 0.86, 12 * s, 1.1, unit(rng) * 6);
      if (r.scene == Scene::palms) {
        const Colour trunk = dark ? hex(0x1b1410) : hex(0x8a5a3a);
        palm(cr, w * 0.12, h * 0.95, 300 * s, 0.12, trunk, c);
        palm(cr, w * 0.86, h * 0.97, 250 * s, -0.15, trunk, c);
        // The third palm fills the open middle of a wide picture; an upright one has only the two
        // at the sides.
        if (w > h) palm(cr, w * 0.62, h * 0.96, 200 * s, 0.08, trunk, c);
      }
      break;
    }
    case Scene::clouds: {
      // s squared cancels the picture's size, so the count depends on its shape alone: 7 clouds at
      // 1200 x 1800 and 8 at 2400 x 1350.
      const int count = static_cast<int>(w * h / (90000.0 * s * s)) + 5;
      for (int i = 0; i < count; ++i) {
        const double size = (30 + 50 * unit(rng)) * s;
        const Colour fill = i % 3 == 0 ? a : (i % 3 == 1 ? b : c);
        // This cloud is fully transparent and leaves no mark, but it takes two numbers from the
        // generator, so removing it would move the visible clouds.
        cloud(cr, w * unit(rng), h * unit(rng), size, hex(0, 0));
        cairo_new_path(cr);
        cloud(cr, w * unit(rng), h * unit(rng), size, Colour{fill.r, fill.g, fill.b, dark ? 0.6 : 0.85});
      }
      break;
    }
  }
  // The seed also takes in the style and the width, so the light, dark, upright and wide pictures
  // of one key get different noise. Grain must come last, or the shapes would cover it.
  grain(canvas, r.grain, seed_of(r.picture.key) ^ (dark ? 0x9e3779b9u : 0u) ^ static_cast<unsigned>(w));
}

}  // namespace

// The span points at a constant with static storage, so it stays valid for the whole run.
std::span<const GroundPicture> ground_pictures() { return kPictures; }

// Each call paints the picture afresh, and quality affects only the encoding. A caller that
// retries at a lower quality to meet a size limit therefore gets the same scene again.
std::string ground_jpeg(std::string_view key, bool dark, int width, int height, int quality) {
  for (const auto& r : kRecipes) {
    if (r.picture.key != key) continue;
    Canvas canvas(width, height);
    draw_scene(canvas, r, dark);
    return jpeg_encode(canvas, quality);
  }
  // Reached only when no recipe has exactly this key. Nothing is returned after it, so the
  // function relies on die() not coming back.
  die("no built-in ground named " + std::string(key));
}

}  // namespace melvok_art
