/*
 * Builds Cairo paths from a position and a size and paints them as outlined cartoon props. The
 * path helpers append a closed subpath to the context's current path, and the drawing functions
 * then fill and stroke it, which empties the path for the next part. Parts are painted back to
 * front, so a later part hides the ends and seams of an earlier one. The cairo_t is the only
 * shared state: a path left pending by a caller would be painted with the next shape, and colour
 * and line width stay changed unless a function saves and restores them. Angles turn clockwise,
 * since y grows downwards.
 */
#include "shapes.hpp"

#include <cmath>
#include <random>

namespace melvok_art {

Colour ink() { return hex(0x33264a); }

void fill_and_outline(cairo_t* cr, Colour fill, double line) { fill_and_outline(cr, fill, ink(), line); }

// The fill keeps the path so that the stroke can follow the same edge. A stroke is centred on its
// path: with a line of 8, 4 units cover the rim of the fill and 4 lie outside, so the painted
// shape is 8 units wider and higher than its path.
void fill_and_outline(cairo_t* cr, Colour fill, Colour line_colour, double line) {
  set_colour(cr, fill);
  cairo_fill_preserve(cr);
  set_colour(cr, line_colour);
  cairo_set_line_width(cr, line);
  cairo_stroke(cr);
}

// Adds a unit circle under a scaled matrix. The matrix is restored before anyone strokes,
// otherwise the pen would be stretched too and the outline would vary in width; the path itself
// survives the restore. Both radii must be nonzero, because a zero scale puts the context into an
// error state.
void ellipse_path(cairo_t* cr, double cx, double cy, double rx, double ry) {
  cairo_save(cr);
  cairo_translate(cr, cx, cy);
  cairo_scale(cr, rx, ry);
  // Without a new subpath, cairo_arc would draw a straight line from the last point of an earlier
  // shape to the start of this circle.
  cairo_new_sub_path(cr);
  cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
  cairo_close_path(cr);
  cairo_restore(cr);
}

// Four quarter circles, clockwise from the top right corner. The straight sides are not drawn
// explicitly: cairo_arc joins its start to the current point with a line. Keep r at or below half
// of the shorter side, or the corner centres cross over; at exactly half the width of an upright
// box the result is a capsule, as in draw_microphone.
void rounded_rect_path(cairo_t* cr, double x, double y, double w, double h, double r) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 1.5 * M_PI);
  cairo_close_path(cr);
}

// Runs from the bottom tip up the left lobe to the dip, then down the mirrored right lobe. With
// size 320, s is 160, so the tip lies 152 below cy and the dip 72 above it. To keep the heart
// symmetric, change the x offsets of both halves together.
void heart_path(cairo_t* cr, double cx, double cy, double size) {
  const double s = size / 2;
  cairo_new_sub_path(cr);
  cairo_move_to(cr, cx, cy + s * 0.95);
  cairo_curve_to(cr, cx - s * 0.25, cy + s * 0.7, cx - s * 1.05, cy + s * 0.25, cx - s * 1.0, cy - s * 0.3);
  cairo_curve_to(cr, cx - s * 0.95, cy - s * 0.85, cx - s * 0.2, cy - s * 0.95, cx, cy - s * 0.45);
  cairo_curve_to(cr, cx + s * 0.2, cy - s * 0.95, cx + s * 0.95, cy - s * 0.85, cx + s * 1.0, cy - s * 0.3);
  cairo_curve_to(cr, cx + s * 1.05, cy + s * 0.25, cx + s * 0.25, cy + s * 0.7, cx, cy + s * 0.95);
  cairo_close_path(cr);
}

// Places 2 * points corners at equal angles, alternating between the two radii, starting straight
// up at -90 degrees. Five points give ten corners 36 degrees apart. The turn is in radians,
// clockwise when positive.
void star_path(cairo_t* cr, double cx, double cy, double outer, double inner, int points, double turn) {
  cairo_new_sub_path(cr);
  for (int i = 0; i < points * 2; ++i) {
    const double a = -M_PI / 2 + turn + M_PI * i / points;
    // Even corners are the tips, odd ones the notches. The first cairo_line_to acts as a move,
    // since the new subpath has no current point yet.
    const double r = i % 2 == 0 ? outer : inner;
    cairo_line_to(cr, cx + r * std::cos(a), cy + r * std::sin(a));
  }
  cairo_close_path(cr);
}

void sparkle_path(cairo_t* cr, double cx, double cy, double size) {
  const double s = size / 2;
  // Both control points of each side share one spot near the centre, which pulls the side inwards.
  // For size 230, s is 115 and k about 21; a larger factor makes the sparkle fatter.
  const double k = s * 0.18;
  cairo_new_sub_path(cr);
  cairo_move_to(cr, cx, cy - s);
  cairo_curve_to(cr, cx + k, cy - k, cx + k, cy - k, cx + s, cy);
  cairo_curve_to(cr, cx + k, cy + k, cx + k, cy + k, cx, cy + s);
  cairo_curve_to(cr, cx - k, cy + k, cx - k, cy + k, cx - s, cy);
  cairo_curve_to(cr, cx - k, cy - k, cx - k, cy - k, cx, cy - s);
  cairo_close_path(cr);
}

// The tip stands 2.1 r above the centre and the whole drop is 3.1 r high. The right side ends at
// (cx + r, cy), just where the lower half circle starts, so the arc adds no joining line.
void drop_path(cairo_t* cr, double cx, double cy, double r) {
  cairo_new_sub_path(cr);
  cairo_move_to(cr, cx, cy - r * 2.1);
  cairo_curve_to(cr, cx + r * 0.4, cy - r * 1.3, cx + r, cy - r * 0.8, cx + r, cy);
  cairo_arc(cr, cx, cy, r, 0, M_PI);
  cairo_curve_to(cr, cx - r, cy - r * 0.8, cx - r * 0.4, cy - r * 1.3, cx, cy - r * 2.1);
  cairo_close_path(cr);
}

// Strokes one line twice: a wide ink stroke, then a narrower one in the fill colour on top,
// leaving kLine of ink on each side. A width of 40 gives 56 under 40. The round caps reach beyond
// both end points by half the stroke width, and the restore keeps the cap style from leaking to
// the caller.
void limb(cairo_t* cr, Point a, Point b, double width, Colour fill) {
  cairo_save(cr);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_move_to(cr, a.x, a.y);
  cairo_line_to(cr, b.x, b.y);
  set_colour(cr, ink());
  cairo_set_line_width(cr, width + kLine * 2);
  cairo_stroke_preserve(cr);
  set_colour(cr, fill);
  cairo_set_line_width(cr, width);
  cairo_stroke(cr);
  cairo_restore(cr);
}

// Strokes whatever path has been collected, so several separate lines can be built first and inked
// in one call. The cap style is the one currently set on the context.
void ink_line(cairo_t* cr, double width) {
  set_colour(cr, ink());
  cairo_set_line_width(cr, width);
  cairo_stroke(cr);
}

// The outline grows with the heart but never drops below 4: size 320 gives 22.4, while size 50
// would give 3.5 and is raised to 4.
void draw_heart(cairo_t* cr, double cx, double cy, double size, Colour fill) {
  heart_path(cr, cx, cy, size);
  fill_and_outline(cr, fill, std::max(4.0, size * 0.07));
  // A shine on the upper left lobe.
  cairo_save(cr);
  cairo_set_source_rgba(cr, 1, 1, 1, 0.7);
  ellipse_path(cr, cx - size * 0.24, cy - size * 0.18, size * 0.09, size * 0.06);
  cairo_fill(cr);
  cairo_restore(cr);
}

// The inner radius is 1 / 2.2 of the outer one: size 330 gives 165 and 75, with an outline of
// about 23.
void draw_star(cairo_t* cr, double cx, double cy, double size, Colour fill) {
  star_path(cr, cx, cy, size / 2, size / 4.4, 5);
  fill_and_outline(cr, fill, std::max(4.0, size * 0.07));
}

// The outline is 8 percent of the size with a floor of 3, which takes over below size 37.5.
void draw_sparkle(cairo_t* cr, double cx, double cy, double size, Colour fill) {
  sparkle_path(cr, cx, cy, size);
  fill_and_outline(cr, fill, std::max(3.0, size * 0.08));
}

// Here r is the radius of the round end, not half of the height. The outline is thick for the
// size, 7 for r = 20, with a floor of 3. The shine is placed inside the round end, left of and
// above its centre.
void draw_tear(cairo_t* cr, double cx, double cy, double r) {
  drop_path(cr, cx, cy, r);
  fill_and_outline(cr, hex(0x7cc8ff), std::max(3.0, r * 0.35));
  cairo_set_source_rgba(cr, 1, 1, 1, 0.85);
  ellipse_path(cr, cx - r * 0.35, cy - r * 0.2, r * 0.22, r * 0.32);
  cairo_fill(cr);
}

void draw_sweat(cairo_t* cr, double cx, double cy, double r) {
  cairo_save(cr);
  // Moving the origin to the drop first makes it turn about its own centre. 0.35 radians is about
  // 20 degrees clockwise, so the tip leans to the right.
  cairo_translate(cr, cx, cy);
  cairo_rotate(cr, 0.35);
  draw_tear(cr, 0, 0, r);
  cairo_restore(cr);
}

void draw_anger_mark(cairo_t* cr, double cx, double cy, double size) {
  cairo_save(cr);
  cairo_translate(cr, cx, cy);
  const double s = size / 2;
  const double g = s * 0.22;
  // One curve bending towards the centre is repeated at quarter turns. Each restore undoes the
  // rotation but keeps the path, so the four curves are stroked together afterwards. For size 100
  // the first runs from (11, -50) to (50, -11), which leaves a gap between neighbouring curves.
  for (int q = 0; q < 4; ++q) {
    cairo_save(cr);
    cairo_rotate(cr, q * M_PI / 2);
    cairo_move_to(cr, g, -s);
    cairo_curve_to(cr, g, -g * 1.2, g * 1.2, -g, s, -g);
    cairo_restore(cr);
  }
  cairo_set_source_rgb(cr, 0.93, 0.2, 0.25);
  cairo_set_line_width(cr, size * 0.16);
  cairo_stroke(cr);
  cairo_restore(cr);
}

// Spreads the strokes evenly with both end angles included: three strokes from -60 to 60 degrees
// stand at -60, 0 and 60. Zero degrees points right and positive angles turn downwards.
void draw_burst(cairo_t* cr, double cx, double cy, double inner, double outer, double from_deg, double to_deg,
                int count, double width) {
  for (int i = 0; i < count; ++i) {
    // A single stroke takes the middle of the range, which also avoids dividing by count - 1 = 0.
    const double t = count == 1 ? 0.5 : static_cast<double>(i) / (count - 1);
    const double a = (from_deg + (to_deg - from_deg) * t) * M_PI / 180;
    cairo_move_to(cr, cx + inner * std::cos(a), cy + inner * std::sin(a));
    cairo_line_to(cr, cx + outer * std::cos(a), cy + outer * std::sin(a));
  }
  ink_line(cr, width);
}

void draw_wave_marks(cairo_t* cr, double cx, double cy, double size, bool left) {
  const double mid = left ? M_PI : 0;
  for (int i = 0; i < 2; ++i) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, cx, cy, size * (0.55 + 0.35 * i), mid - 0.55, mid + 0.55);
  }
  ink_line(cr, 7);
}

// The point (x, y) is the centre of the smallest bubble; the larger bubble and the cloud climb
// from there to the upper right.
void draw_thought(cairo_t* cr, double x, double y, double size) {
  const Colour white = hex(0xffffff);
  ellipse_path(cr, x, y, size * 0.09, size * 0.09);
  fill_and_outline(cr, white, 5);
  ellipse_path(cr, x + size * 0.2, y - size * 0.2, size * 0.14, size * 0.14);
  fill_and_outline(cr, white, 5);
  // The cloud: overlapping round lobes, outlined as one.
  const double cx = x + size * 0.55;
  const double cy = y - size * 0.6;
  // Each row holds a lobe's x offset, y offset and radius as fractions of size, measured from the
  // cloud's centre.
  const double lobes[][3] = {{-0.28, 0.05, 0.22}, {-0.1, -0.14, 0.25}, {0.16, -0.12, 0.24},
                             {0.3, 0.06, 0.2},    {0.08, 0.14, 0.22},  {-0.14, 0.16, 0.2}};
  for (const auto& l : lobes) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, cx + l[0] * size, cy + l[1] * size, l[2] * size, 0, 2 * M_PI);
  }
  set_colour(cr, ink());
  cairo_set_line_width(cr, 10);
  // The stroke comes before the fill, the reverse of fill_and_outline. The white then covers the
  // ink lines where lobes cross inside the cloud, and the outer 5 of the 10 units remain as one
  // outline. The circles all run the same way round, so overlaps fill without holes.
  cairo_stroke_preserve(cr);
  set_colour(cr, white);
  cairo_fill(cr);
  // Three dots of thinking inside.
  for (int i = -1; i <= 1; ++i) {
    ellipse_path(cr, cx + i * size * 0.14, cy + size * 0.01, size * 0.035, size * 0.035);
  }
  set_colour(cr, hex(0x9a8fb5));
  cairo_fill(cr);
}

// The point (x, y) is the centre of the note's head, and the whole note tilts about it by 20
// degrees to the left.
void draw_music_note(cairo_t* cr, double x, double y, double size, Colour fill) {
  cairo_save(cr);
  cairo_translate(cr, x, y);
  cairo_rotate(cr, -0.35);
  ellipse_path(cr, 0, 0, size * 0.26, size * 0.19);
  cairo_move_to(cr, size * 0.22, -size * 0.05);
  cairo_line_to(cr, size * 0.22, -size * 0.9);
  // The stem and flag stay an open subpath; the fill closes it with a straight line back to the
  // stem's foot, so the area between them is coloured too.
  cairo_curve_to(cr, size * 0.4, -size * 0.75, size * 0.6, -size * 0.7, size * 0.55, -size * 0.45);
  set_colour(cr, fill);
  cairo_set_line_width(cr, size * 0.1);
  cairo_stroke_preserve(cr);
  cairo_fill(cr);
  cairo_restore(cr);
}

// The same seed and bounds repeat the same pieces with the same standard library, which keeps a
// picture stable between runs. Position and angle are drawn in separate statements, so their order
// is fixed; swapping them changes the scatter. The bounds limit the centres, so a piece can stick
// out beyond them, and need x0 <= x1 and y0 <= y1.
void draw_confetti(cairo_t* cr, unsigned seed, int count, double x0, double y0, double x1, double y1) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> ux(x0, x1);
  std::uniform_real_distribution<double> uy(y0, y1);
  std::uniform_real_distribution<double> turn(0, M_PI);
  const Colour colours[] = {hex(0xff5c8a), hex(0xffc93c), hex(0x4fd1c5), hex(0x7c6cff), hex(0x6ad56a)};
  for (int i = 0; i < count; ++i) {
    const double x = ux(rng);
    const double y = uy(rng);
    const double a = turn(rng);
    cairo_save(cr);
    cairo_translate(cr, x, y);
    cairo_rotate(cr, a);
    // Indexes 0, 3, 6 and so on become dots, the rest bars. With five colours, the pairing of
    // shape and colour repeats after 15 pieces.
    if (i % 3 == 0) {
      ellipse_path(cr, 0, 0, 7, 7);
    } else {
      rounded_rect_path(cr, -11, -4.5, 22, 9, 3);
    }
    fill_and_outline(cr, colours[i % 5], 3.5);
    cairo_restore(cr);
  }
}

// The centre is that of the cup's body without steam. For size 300 at cy = 280 the body runs from
// 152.5 to 407.5 and the steam rises to 2.5, so there is hardly any room left above in a 512
// frame.
void draw_cup(cairo_t* cr, double cx, double cy, double size) {
  const double w = size;
  const double h = size * 0.85;
  const double top = cy - h / 2;
  // Steam.
  for (int i = -1; i <= 1; i += 2) {
    const double sx = cx + i * w * 0.15;
    cairo_move_to(cr, sx, top - w * 0.12);
    cairo_curve_to(cr, sx - w * 0.12, top - w * 0.25, sx + w * 0.12, top - w * 0.35, sx, top - w * 0.5);
  }
  cairo_set_source_rgba(cr, 0.55, 0.5, 0.65, 0.9);
  cairo_set_line_width(cr, w * 0.07);
  cairo_stroke(cr);
  // Handle.
  cairo_new_sub_path(cr);
  // A half circle open to the left, whose ends disappear under the body painted next. For w = 300
  // the ink is 50 wide and the white 36, which leaves an edge of 7 on each side.
  cairo_arc(cr, cx + w * 0.48, cy - h * 0.02, w * 0.2, -M_PI / 2, M_PI / 2);
  set_colour(cr, ink());
  cairo_set_line_width(cr, w * 0.14 + kLine);
  cairo_stroke_preserve(cr);
  set_colour(cr, hex(0xffffff));
  cairo_set_line_width(cr, w * 0.12);
  cairo_stroke(cr);
  // Body of the cup, wider at the top.
  cairo_move_to(cr, cx - w / 2, top);
  cairo_line_to(cr, cx + w / 2, top);
  cairo_curve_to(cr, cx + w / 2, top + h * 0.7, cx + w * 0.3, top + h, cx, top + h);
  cairo_curve_to(cr, cx - w * 0.3, top + h, cx - w / 2, top + h * 0.7, cx - w / 2, top);
  cairo_close_path(cr);
  fill_and_outline(cr, hex(0xffffff), 6);
  // A band and the coffee.
  ellipse_path(cr, cx, top, w / 2, w * 0.1);
  fill_and_outline(cr, hex(0x7a4a2c), 6);
  ellipse_path(cr, cx - w * 0.05, cy + h * 0.12, w * 0.1, w * 0.09);
  cairo_set_source_rgb(cr, 1, 0.45, 0.55);
  heart_path(cr, cx, cy + h * 0.1, w * 0.26);
  cairo_fill(cr);
}

void draw_moon(cairo_t* cr, double cx, double cy, double r) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, cx, cy, r, 0.45 * M_PI, 1.95 * M_PI);
  // The crescent's inner edge is part of a smaller circle shifted to the upper right, followed
  // backwards. cairo_arc would go forwards and take the other side of that circle. The two arcs do
  // not meet, so short straight lines join them at the horns.
  cairo_arc_negative(cr, cx + r * 0.45, cy - r * 0.25, r * 0.78, 1.82 * M_PI, 0.62 * M_PI);
  cairo_close_path(cr);
  fill_and_outline(cr, hex(0xffd84a), 7);
}

// The sun is a half disc standing on y = horizon. The rays sit in the middle of nine 20 degree
// slices, from 190 to 350 degrees, so none lies flat on the horizon. Their length and gap are
// fixed units and do not grow with r.
void draw_sunrise(cairo_t* cr, double cx, double horizon, double r) {
  cairo_save(cr);
  // Rays.
  for (int i = 0; i < 9; ++i) {
    const double a = M_PI + M_PI * (i + 0.5) / 9;
    cairo_move_to(cr, cx + (r + 18) * std::cos(a), horizon + (r + 18) * std::sin(a));
    cairo_line_to(cr, cx + (r + 52) * std::cos(a), horizon + (r + 52) * std::sin(a));
  }
  cairo_set_source_rgb(cr, 1.0, 0.62, 0.2);
  cairo_set_line_width(cr, 14);
  cairo_stroke(cr);
  cairo_new_sub_path(cr);
  cairo_arc(cr, cx, horizon, r, M_PI, 2 * M_PI);
  cairo_close_path(cr);
  cairo_pattern_t* g = cairo_pattern_create_linear(0, horizon - r, 0, horizon);
  cairo_pattern_add_color_stop_rgb(g, 0, 1.0, 0.85, 0.3);
  cairo_pattern_add_color_stop_rgb(g, 1, 1.0, 0.55, 0.25);
  cairo_set_source(cr, g);
  cairo_fill_preserve(cr);
  // Only this function's reference is dropped; the context holds its own for as long as the
  // gradient is its source.
  cairo_pattern_destroy(g);
  set_colour(cr, ink());
  cairo_set_line_width(cr, 7);
  cairo_stroke(cr);
  cairo_restore(cr);
}

void draw_cake(cairo_t* cr, double cx, double base, double width) {
  const double w = width;
  const double tier = w * 0.32;
  // Lower tier.
  rounded_rect_path(cr, cx - w / 2, base - tier, w, tier, 12);
  fill_and_outline(cr, hex(0xffd9a8), 7);
  // Upper tier with icing drips.
  const double uw = w * 0.72;
  const double utop = base - tier * 2;
  rounded_rect_path(cr, cx - uw / 2, utop, uw, tier, 12);
  fill_and_outline(cr, hex(0xffd9a8), 7);
  for (double top : {utop, base - tier}) {
    // The exact comparison works because the loop value is a copy of utop.
    const double ww = top == utop ? uw : w;
    cairo_move_to(cr, cx - ww / 2 + 4, top + 4);
    const int drips = 5;
    for (int i = 0; i < drips; ++i) {
      const double x0 = cx - ww / 2 + 4 + (ww - 8) * i / drips;
      const double x1 = cx - ww / 2 + 4 + (ww - 8) * (i + 1) / drips;
      // Each drip takes a fifth of the tier's width: one curve down to its middle, a second up to
      // its right end. That end is the next drip's x0, so the icing edge has no breaks.
      cairo_curve_to(cr, x0, top + tier * 0.5, (x0 + x1) / 2, top + tier * 0.5, (x0 + x1) / 2, top + tier * 0.25);
      cairo_curve_to(cr, (x0 + x1) / 2, top + tier * 0.4, x1, top + tier * 0.4, x1, top + 4);
    }
    cairo_line_to(cr, cx - ww / 2 + 4, top + 4);
    cairo_close_path(cr);
    fill_and_outline(cr, hex(0xff7fa8), 5);
  }
  // Berries and the candle with its flame.
  for (int i = -1; i <= 1; ++i) {
    ellipse_path(cr, cx + i * w * 0.3, base - tier * 0.35, 8, 8);
    fill_and_outline(cr, hex(0xe8344f), 4);
  }
  rounded_rect_path(cr, cx - 9, utop - 52, 18, 52, 5);
  fill_and_outline(cr, hex(0x8fd3ff), 5);
  drop_path(cr, cx, utop - 66, 10);
  fill_and_outline(cr, hex(0xffc23c), 4);
}

// Loops, box, lid, ribbon and knot are painted in this order, so the lid hides the box's upper
// edge and the knot the place where the loops meet.
void draw_gift(cairo_t* cr, double cx, double cy, double size) {
  const double s = size;
  // Bow loops.
  for (int d = -1; d <= 1; d += 2) {
    cairo_save(cr);
    cairo_translate(cr, cx + d * s * 0.16, cy - s * 0.45);
    // The opposite signs mirror the tilt, so the outer end of each loop droops.
    cairo_rotate(cr, d * 0.5);
    ellipse_path(cr, 0, 0, s * 0.18, s * 0.11);
    fill_and_outline(cr, hex(0xffc93c), 6);
    cairo_restore(cr);
  }
  rounded_rect_path(cr, cx - s / 2, cy - s * 0.2, s, s * 0.65, 10);
  fill_and_outline(cr, hex(0x7c6cff), 7);
  rounded_rect_path(cr, cx - s * 0.56, cy - s * 0.38, s * 1.12, s * 0.22, 8);
  fill_and_outline(cr, hex(0x9d90ff), 7);
  // The ribbon starts at the lid's top and is 0.83 s high, which ends it level with the box's
  // bottom at cy + 0.45 s. For size 300 at cy = 270 that is 156 to 405.
  cairo_rectangle(cr, cx - s * 0.09, cy - s * 0.38, s * 0.18, s * 1.03 - s * 0.2);
  fill_and_outline(cr, hex(0xffc93c), 6);
  ellipse_path(cr, cx, cy - s * 0.43, s * 0.08, s * 0.07);
  fill_and_outline(cr, hex(0xffb01f), 6);
}

void draw_trophy(cairo_t* cr, double cx, double cy, double size) {
  const double s = size;
  const Colour gold = hex(0xffc93c);
  // Handles.
  for (int d = -1; d <= 1; d += 2) {
    cairo_new_sub_path(cr);
    // Full rings centred on the ends of the rim; the cup painted next covers their inner parts.
    // kLine is added once here, so 4 units of ink show on each side, not 8 as in limb.
    cairo_arc(cr, cx + d * s * 0.42, cy - s * 0.22, s * 0.15, 0, 2 * M_PI);
    set_colour(cr, ink());
    cairo_set_line_width(cr, s * 0.09 + kLine);
    cairo_stroke_preserve(cr);
    set_colour(cr, gold);
    cairo_set_line_width(cr, s * 0.09);
    cairo_stroke(cr);
  }
  // Cup.
  cairo_move_to(cr, cx - s * 0.42, cy - s * 0.45);
  cairo_line_to(cr, cx + s * 0.42, cy - s * 0.45);
  cairo_curve_to(cr, cx + s * 0.42, cy, cx + s * 0.2, cy + s * 0.12, cx, cy + s * 0.12);
  cairo_curve_to(cr, cx - s * 0.2, cy + s * 0.12, cx - s * 0.42, cy, cx - s * 0.42, cy - s * 0.45);
  cairo_close_path(cr);
  fill_and_outline(cr, gold, 7);
  // Stem and base.
  rounded_rect_path(cr, cx - s * 0.07, cy + s * 0.1, s * 0.14, s * 0.18, 4);
  fill_and_outline(cr, hex(0xf0a800), 6);
  // The base begins slightly above the stem's lower end, 0.26 s against 0.28 s, and so covers the
  // seam.
  rounded_rect_path(cr, cx - s * 0.27, cy + s * 0.26, s * 0.54, s * 0.16, 8);
  fill_and_outline(cr, hex(0xa0673c), 6);
  star_path(cr, cx, cy - s * 0.2, s * 0.14, s * 0.06, 5);
  cairo_set_source_rgb(cr, 1, 0.97, 0.8);
  cairo_fill(cr);
}

// The turn is in degrees, clockwise about the centre. At 0 the grip arches over the top with a cup
// at each end; the cups come last and hide the grip's cut ends.
void draw_handset(cairo_t* cr, double cx, double cy, double size, double turn_deg) {
  cairo_save(cr);
  cairo_translate(cr, cx, cy);
  cairo_rotate(cr, turn_deg * M_PI / 180);
  const double s = size;
  // A classic receiver: two rounded cups joined by a curved grip.
  cairo_move_to(cr, -s * 0.45, -s * 0.1);
  cairo_curve_to(cr, -s * 0.3, -s * 0.45, s * 0.3, -s * 0.45, s * 0.45, -s * 0.1);
  set_colour(cr, ink());
  cairo_set_line_width(cr, s * 0.2 + kLine * 2);
  cairo_stroke_preserve(cr);
  set_colour(cr, hex(0xff5c6c));
  cairo_set_line_width(cr, s * 0.2);
  cairo_stroke(cr);
  for (int d = -1; d <= 1; d += 2) {
    rounded_rect_path(cr, d * s * 0.45 - s * 0.16, -s * 0.12, s * 0.32, s * 0.22, s * 0.09);
    fill_and_outline(cr, hex(0xff5c6c), 7);
  }
  cairo_restore(cr);
}

// The base is near the slab's lower edge: for width 200 the slab runs from base - 12 to base + 4
// and the screen from base - 118 to base - 8, so the slab overlaps the screen's foot.
void draw_laptop(cairo_t* cr, double cx, double base, double width) {
  const double w = width;
  const double h = w * 0.55;
  // The screen, seen from behind, with a round logo-less mark.
  rounded_rect_path(cr, cx - w * 0.42, base - h - w * 0.04, w * 0.84, h, 12);
  fill_and_outline(cr, hex(0xb9c2d6), 7);
  ellipse_path(cr, cx, base - h / 2 - w * 0.04, w * 0.07, w * 0.07);
  cairo_set_source_rgba(cr, 1, 1, 1, 0.8);
  cairo_fill(cr);
  // The base.
  rounded_rect_path(cr, cx - w / 2, base - w * 0.06, w, w * 0.08, 6);
  fill_and_outline(cr, hex(0x8e98b0), 7);
}

// The stand starts at cy + 0.35 s, exactly the lowest point of the holder arc, so moving one means
// moving the other.
void draw_microphone(cairo_t* cr, double cx, double cy, double size) {
  const double s = size;
  // Stand.
  cairo_move_to(cr, cx, cy + s * 0.35);
  cairo_line_to(cr, cx, cy + s * 0.75);
  ink_line(cr, 10);
  rounded_rect_path(cr, cx - s * 0.25, cy + s * 0.72, s * 0.5, s * 0.12, 6);
  fill_and_outline(cr, hex(0x6b6f85), 6);
  // Holder arc.
  cairo_new_sub_path(cr);
  cairo_arc(cr, cx, cy + s * 0.05, s * 0.3, 0.1 * M_PI, 0.9 * M_PI);
  ink_line(cr, 9);
  // Capsule head with grille lines.
  rounded_rect_path(cr, cx - s * 0.19, cy - s * 0.55, s * 0.38, s * 0.75, s * 0.19);
  fill_and_outline(cr, hex(0xcfd5e6), 7);
  for (int i = 0; i < 3; ++i) {
    const double y = cy - s * 0.32 + i * s * 0.16;
    cairo_move_to(cr, cx - s * 0.12, y);
    cairo_line_to(cr, cx + s * 0.12, y);
  }
  set_colour(cr, hex(0x8a90a8));
  cairo_set_line_width(cr, 5);
  cairo_stroke(cr);
}

void draw_party_hat(cairo_t* cr, double tip_x, double tip_y, double base_x, double base_y, double width) {
  const double dx = base_x - tip_x;
  const double dy = base_y - tip_y;
  const double len = std::hypot(dx, dy);
  // Half of the base width, at right angles to the axis, so the hat can lean in any direction. A
  // tip at (100, 40), a base at (100, 140) and width 80 give n = (-40, 0) and corners at x = 60
  // and 140. Tip and base must differ, or len is 0 and the division fails.
  const double nx = -dy / len * width / 2;
  const double ny = dx / len * width / 2;
  cairo_move_to(cr, tip_x, tip_y);
  cairo_line_to(cr, base_x + nx, base_y + ny);
  cairo_curve_to(cr, base_x + nx * 0.3 + dx * 0.05, base_y + ny * 0.3 + dy * 0.05, base_x - nx * 0.3 + dx * 0.05,
                 base_y - ny * 0.3 + dy * 0.05, base_x - nx, base_y - ny);
  cairo_close_path(cr);
  fill_and_outline(cr, hex(0xff5c8a), 7);
  // Stripes across the cone, clipped to it.
  cairo_save(cr);
  // The cone is built again because the outline used up its path. The stripes are drawn twice as
  // wide as the base and cut by the clip, and the restore lifts the clip before the pompom.
  cairo_move_to(cr, tip_x, tip_y);
  cairo_line_to(cr, base_x + nx, base_y + ny);
  cairo_line_to(cr, base_x - nx, base_y - ny);
  cairo_close_path(cr);
  cairo_clip(cr);
  for (double t : {0.35, 0.7}) {
    const double px = tip_x + dx * t;
    const double py = tip_y + dy * t;
    cairo_move_to(cr, px + nx * 2, py + ny * 2);
    cairo_line_to(cr, px - nx * 2, py - ny * 2);
  }
  cairo_set_source_rgb(cr, 1.0, 0.86, 0.3);
  cairo_set_line_width(cr, width * 0.12);
  cairo_stroke(cr);
  cairo_restore(cr);
  ellipse_path(cr, tip_x, tip_y, width * 0.13, width * 0.13);
  fill_and_outline(cr, hex(0xffc93c), 6);
}

// The brim sits around y = cy, from cy - 0.06 w to cy + 0.1 w. It is painted over the cap's lower
// edge, and the pompom over the tip that flops to the right.
void draw_night_cap(cairo_t* cr, double cx, double cy, double width) {
  const double w = width;
  cairo_move_to(cr, cx - w / 2, cy);
  cairo_curve_to(cr, cx - w * 0.4, cy - w * 0.55, cx + w * 0.2, cy - w * 0.7, cx + w * 0.62, cy - w * 0.3);
  cairo_curve_to(cr, cx + w * 0.3, cy - w * 0.35, cx + w * 0.35, cy - w * 0.1, cx + w / 2, cy);
  cairo_close_path(cr);
  fill_and_outline(cr, hex(0x5b6ee1), 7);
  rounded_rect_path(cr, cx - w * 0.55, cy - w * 0.06, w * 1.1, w * 0.16, w * 0.08);
  fill_and_outline(cr, hex(0xffffff), 7);
  ellipse_path(cr, cx + w * 0.64, cy - w * 0.28, w * 0.09, w * 0.09);
  fill_and_outline(cr, hex(0xffffff), 6);
}

// Fill and rim are both translucent, so what was painted before shows through; draw the bubble
// after the face behind it. The short arc is a shine on the upper left.
void draw_sleep_bubble(cairo_t* cr, double cx, double cy, double r) {
  ellipse_path(cr, cx, cy, r, r);
  cairo_set_source_rgba(cr, 0.7, 0.88, 1.0, 0.75);
  cairo_fill_preserve(cr);
  cairo_set_source_rgba(cr, 0.35, 0.55, 0.85, 0.9);
  cairo_set_line_width(cr, 5);
  cairo_stroke(cr);
  cairo_new_sub_path(cr);
  cairo_arc(cr, cx, cy, r * 0.65, 1.1 * M_PI, 1.45 * M_PI);
  cairo_set_source_rgba(cr, 1, 1, 1, 0.9);
  cairo_set_line_width(cr, 5);
  cairo_stroke(cr);
}

// The cord starts at 0.7 r in both directions, about 0.99 r from the centre, so the rim painted
// later covers its end. The lens is 35 percent opaque. The rim is 9 of gold with 3 of ink along
// its middle, leaving 3 of gold on each side.
void draw_monocle(cairo_t* cr, double cx, double cy, double r) {
  cairo_move_to(cr, cx + r * 0.7, cy + r * 0.7);
  cairo_curve_to(cr, cx + r * 1.1, cy + r * 1.6, cx + r * 0.4, cy + r * 2.0, cx + r * 0.9, cy + r * 2.6);
  cairo_set_source_rgb(cr, 0.85, 0.65, 0.2);
  cairo_set_line_width(cr, 4);
  cairo_stroke(cr);
  ellipse_path(cr, cx, cy, r, r);
  cairo_set_source_rgba(cr, 0.8, 0.92, 1.0, 0.35);
  cairo_fill_preserve(cr);
  cairo_set_source_rgb(cr, 0.85, 0.65, 0.2);
  cairo_set_line_width(cr, 9);
  cairo_stroke_preserve(cr);
  set_colour(cr, ink());
  cairo_set_line_width(cr, 3);
  cairo_stroke(cr);
}

void draw_headphones(cairo_t* cr, double cx, double cy, double rx, double ry) {
  cairo_save(cr);
  cairo_translate(cr, cx, cy);
  cairo_scale(cr, rx, ry);
  cairo_new_sub_path(cr);
  cairo_arc(cr, 0, 0, 1, M_PI * 1.05, M_PI * 1.95);
  // Restored before the strokes so that the band keeps an even width when rx and ry differ.
  cairo_restore(cr);
  set_colour(cr, ink());
  cairo_set_line_width(cr, 26);
  cairo_stroke_preserve(cr);
  set_colour(cr, hex(0x3c3f58));
  cairo_set_line_width(cr, 14);
  cairo_stroke(cr);
  for (int d = -1; d <= 1; d += 2) {
    // The pads have a fixed size and are centred on cx - rx and cx + rx. Painted last, they cover
    // the band's ends, which for ry = 150 lie about 23 above cy, while the pads reach up to 50.
    rounded_rect_path(cr, cx + d * rx - 24, cy - 50, 48, 88, 22);
    fill_and_outline(cr, hex(0xff5c8a), 7);
  }
}

}  // namespace melvok_art
