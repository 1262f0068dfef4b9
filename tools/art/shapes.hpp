// Shapes and small props drawn with paths, in the outlined cartoon style of the pictures.
// Path functions only build a path; draw_* functions fill and outline it.
#pragma once

#include <cairo.h>

#include "canvas.hpp"

namespace melvok_art {

struct Point {
  double x = 0, y = 0;
};

// The outline colour and width of the pictures.
inline constexpr double kLine = 8.0;
Colour ink();

// Fills the current path and draws its outline; the path is used up.
void fill_and_outline(cairo_t* cr, Colour fill, double line = kLine);
void fill_and_outline(cairo_t* cr, Colour fill, Colour line_colour, double line);

void ellipse_path(cairo_t* cr, double cx, double cy, double rx, double ry);
void rounded_rect_path(cairo_t* cr, double x, double y, double w, double h, double r);
// A heart whose width is about `size`, its top dip at (cx, cy - size/4).
void heart_path(cairo_t* cr, double cx, double cy, double size);
void star_path(cairo_t* cr, double cx, double cy, double outer, double inner, int points, double turn = 0);
// A four-pointed sparkle with concave sides.
void sparkle_path(cairo_t* cr, double cx, double cy, double size);
// A drop pointing up, its round end of radius r centred at (cx, cy).
void drop_path(cairo_t* cr, double cx, double cy, double r);

// A thick limb: a capsule from `a` to `b`, filled with `fill`, outlined.
void limb(cairo_t* cr, Point a, Point b, double width, Colour fill);
// A line of the outline colour (for mouths, brows, marks).
void ink_line(cairo_t* cr, double width);

void draw_heart(cairo_t* cr, double cx, double cy, double size, Colour fill);
void draw_star(cairo_t* cr, double cx, double cy, double size, Colour fill);
void draw_sparkle(cairo_t* cr, double cx, double cy, double size, Colour fill);
void draw_tear(cairo_t* cr, double cx, double cy, double r);
void draw_sweat(cairo_t* cr, double cx, double cy, double r);
// The cartoon "cross of veins" mark of anger.
void draw_anger_mark(cairo_t* cr, double cx, double cy, double size);
// Short strokes fanning out from a point, as of a motion or a shout.
void draw_burst(cairo_t* cr, double cx, double cy, double inner, double outer, double from_deg, double to_deg,
                int count, double width = 7);
// Curved motion marks beside a waving hand.
void draw_wave_marks(cairo_t* cr, double cx, double cy, double size, bool left);
// Three dots rising to a thought cloud.
void draw_thought(cairo_t* cr, double x, double y, double size);
void draw_music_note(cairo_t* cr, double x, double y, double size, Colour fill);
void draw_confetti(cairo_t* cr, unsigned seed, int count, double x0, double y0, double x1, double y1);

void draw_cup(cairo_t* cr, double cx, double cy, double size);
void draw_moon(cairo_t* cr, double cx, double cy, double r);
void draw_sunrise(cairo_t* cr, double cx, double horizon, double r);
void draw_cake(cairo_t* cr, double cx, double base, double width);
void draw_gift(cairo_t* cr, double cx, double cy, double size);
void draw_trophy(cairo_t* cr, double cx, double cy, double size);
void draw_handset(cairo_t* cr, double cx, double cy, double size, double turn_deg);
void draw_laptop(cairo_t* cr, double cx, double base, double width);
void draw_microphone(cairo_t* cr, double cx, double cy, double size);
void draw_party_hat(cairo_t* cr, double tip_x, double tip_y, double base_x, double base_y, double width);
void draw_night_cap(cairo_t* cr, double cx, double cy, double width);
void draw_sleep_bubble(cairo_t* cr, double cx, double cy, double r);
void draw_monocle(cairo_t* cr, double cx, double cy, double r);
void draw_headphones(cairo_t* cr, double cx, double cy, double rx, double ry);

}  // namespace melvok_art
