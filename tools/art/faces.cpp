/*
 * Paints a face as blush, eyes, brows and mouth, in that order, on whatever is already on the
 * context. Positions are offsets from the FaceFrame's centre and lengths are multiplied by its
 * scale, which lets both characters share one set of expressions. The helpers paint one eye or
 * brow around a given centre, and their `left` flag mirrors the shape towards the nose. Angles
 * follow Cairo's y-down frame, where 0.5 pi points down and 1.5 pi up.
 */
#include "faces.hpp"

#include <cmath>

#include "shapes.hpp"

namespace melvok_art {

namespace {

// The fox's nose in characters.cpp uses the same value, written out there.
const Colour kEye = hex(0x2a2038);

// The look offsets are in face units before scaling and move the whole eye, highlights included: 6
// at scale 1.15 shifts it 6.9 to the right.
void eye_dot(cairo_t* cr, double x, double y, double s, double look_x = 0, double look_y = 0) {
  ellipse_path(cr, x + look_x * s, y + look_y * s, 15 * s, 19 * s);
  set_colour(cr, kEye);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 1, 1, 1);
  ellipse_path(cr, x + (look_x - 5) * s, y + (look_y - 7) * s, 5.5 * s, 5.5 * s);
  cairo_fill(cr);
  ellipse_path(cr, x + (look_x + 5) * s, y + (look_y + 7) * s, 2.5 * s, 2.5 * s);
  cairo_fill(cr);
}

void arc_eye(cairo_t* cr, double x, double y, double s, bool up) {
  cairo_new_sub_path(cr);
  if (up) {
    cairo_arc(cr, x, y + 6 * s, 16 * s, 1.15 * M_PI, 1.85 * M_PI);
  } else {
    cairo_arc_negative(cr, x, y - 6 * s, 16 * s, 0.85 * M_PI, 0.15 * M_PI);
  }
  ink_line(cr, 7 * s);
}

// The pupil is much smaller than the white, which makes the stare.
void wide_eye(cairo_t* cr, double x, double y, double s) {
  ellipse_path(cr, x, y, 22 * s, 26 * s);
  fill_and_outline(cr, hex(0xffffff), 6 * s);
  ellipse_path(cr, x, y + 2 * s, 8 * s, 9 * s);
  set_colour(cr, kEye);
  cairo_fill(cr);
}

void teary_eye(cairo_t* cr, double x, double y, double s) {
  ellipse_path(cr, x, y, 20 * s, 24 * s);
  set_colour(cr, kEye);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 1, 1, 1);
  ellipse_path(cr, x - 6 * s, y - 8 * s, 8 * s, 8 * s);
  cairo_fill(cr);
  ellipse_path(cr, x + 7 * s, y + 6 * s, 4 * s, 4 * s);
  cairo_fill(cr);
  ellipse_path(cr, x - 8 * s, y + 8 * s, 2.5 * s, 2.5 * s);
  cairo_fill(cr);
  // The wet lower rim.
  cairo_new_sub_path(cr);
  // The arc from 0.2 to 0.8 pi follows the underside of the eye, and comes last so that it lies
  // over the dark ellipse.
  cairo_arc(cr, x, y + 2 * s, 22 * s, 0.2 * M_PI, 0.8 * M_PI);
  cairo_set_source_rgba(cr, 0.48, 0.78, 1, 0.95);
  cairo_set_line_width(cr, 6 * s);
  cairo_stroke(cr);
}

// Draws '>' for the left eye and '<' for the right, so both points face the nose.
void squeeze_eye(cairo_t* cr, double x, double y, double s, bool left) {
  const double d = left ? 1 : -1;
  cairo_move_to(cr, x - d * 14 * s, y - 12 * s);
  cairo_line_to(cr, x + d * 12 * s, y);
  cairo_line_to(cr, x - d * 14 * s, y + 12 * s);
  ink_line(cr, 7 * s);
}

void half_eye(cairo_t* cr, double x, double y, double s) {
  cairo_save(cr);
  // The circle spans from 11 above the eye line to 19 below it. The rectangle starts at the line,
  // so just the part beneath the lid is filled.
  ellipse_path(cr, x, y + 4 * s, 15 * s, 15 * s);
  cairo_clip(cr);
  cairo_rectangle(cr, x - 20 * s, y, 40 * s, 30 * s);
  set_colour(cr, kEye);
  cairo_fill(cr);
  cairo_restore(cr);
  // The lid is 36 wide and the circle 30, so it is drawn after the restore, which stops the clip
  // from trimming its ends.
  cairo_move_to(cr, x - 18 * s, y);
  cairo_line_to(cr, x + 18 * s, y);
  ink_line(cr, 6 * s);
}

void brow(cairo_t* cr, double x, double y, double s, double inner_raise, bool left) {
  // inner_raise > 0 lifts the end near the nose (worried); < 0 lowers it (angry).
  const double d = left ? 1 : -1;
  // The outer end stays at y and the inner end moves. As y grows downwards, a raise of 11 is
  // subtracted to lift it, and -12 lowers it.
  cairo_move_to(cr, x - d * 16 * s, y);
  cairo_line_to(cr, x + d * 16 * s, y - inner_raise * s);
  ink_line(cr, 7 * s);
}

}  // namespace

// Expects the head to be painted already. An enum value without a case in one of the switches
// leaves that part of the face undrawn and raises no error.
void draw_face(cairo_t* cr, const Face& face, const FaceFrame& f) {
  const double s = f.scale;
  // eye_gap is the distance from the centre line to one eye, not from eye to eye.
  const double lx = f.cx - f.eye_gap * s;
  const double rx = f.cx + f.eye_gap * s;
  const double y = f.cy;

  // Zero has to be skipped, because the opacity starts at 0.3: a blush of 0.1 gives 0.34 and a
  // full blush 0.7.
  if (face.blush > 0) {
    for (double x : {lx - 14 * s, rx + 14 * s}) {
      ellipse_path(cr, x, y + 34 * s, 22 * s, 13 * s);
      cairo_set_source_rgba(cr, 1.0, 0.45, 0.55, 0.3 + 0.4 * face.blush);
      cairo_fill(cr);
    }
  }

  switch (face.eyes) {
    case Eyes::Open:
      eye_dot(cr, lx, y, s);
      eye_dot(cr, rx, y, s);
      break;
    case Eyes::Joy:
      arc_eye(cr, lx, y, s, true);
      arc_eye(cr, rx, y, s, true);
      break;
    case Eyes::Shut:
      arc_eye(cr, lx, y, s, false);
      arc_eye(cr, rx, y, s, false);
      break;
    case Eyes::Wide:
      wide_eye(cr, lx, y, s);
      wide_eye(cr, rx, y, s);
      break;
    case Eyes::Hearts:
      draw_heart(cr, lx, y + 2 * s, 46 * s, hex(0xff3d6e));
      draw_heart(cr, rx, y + 2 * s, 46 * s, hex(0xff3d6e));
      break;
    case Eyes::Stars:
      draw_star(cr, lx, y, 50 * s, hex(0xffc93c));
      draw_star(cr, rx, y, 50 * s, hex(0xffc93c));
      break;
    case Eyes::Wink:
      // The open eye is the one on the picture's left.
      eye_dot(cr, lx, y, s);
      arc_eye(cr, rx, y, s, true);
      break;
    case Eyes::Squeeze:
      squeeze_eye(cr, lx, y, s, true);
      squeeze_eye(cr, rx, y, s, false);
      break;
    case Eyes::Shades: {
      // Both frames and the bridge are gathered into one path and stroked together; the lenses
      // then cover the ends of the bridge.
      for (double x : {lx, rx}) {
        rounded_rect_path(cr, x - 32 * s, y - 20 * s, 64 * s, 40 * s, 16 * s);
      }
      cairo_move_to(cr, lx + 30 * s, y - 8 * s);
      cairo_curve_to(cr, f.cx - 8 * s, y - 16 * s, f.cx + 8 * s, y - 16 * s, rx - 30 * s, y - 8 * s);
      set_colour(cr, ink());
      cairo_set_line_width(cr, 7 * s);
      cairo_stroke_preserve(cr);
      // The stroke kept its path. Dropping it here stops the bridge and both frames from being
      // filled along with the first lens.
      cairo_new_path(cr);
      for (double x : {lx, rx}) {
        rounded_rect_path(cr, x - 32 * s, y - 20 * s, 64 * s, 40 * s, 16 * s);
        fill_and_outline(cr, hex(0x1f1a2e), 6 * s);
        cairo_move_to(cr, x - 20 * s, y - 8 * s);
        cairo_line_to(cr, x - 8 * s, y - 12 * s);
        cairo_set_source_rgba(cr, 1, 1, 1, 0.7);
        cairo_set_line_width(cr, 5 * s);
        cairo_stroke(cr);
      }
      break;
    }
    case Eyes::Teary:
      teary_eye(cr, lx, y, s);
      teary_eye(cr, rx, y, s);
      break;
    case Eyes::Side:
      eye_dot(cr, lx, y, s, 6, 0);
      eye_dot(cr, rx, y, s, 6, 0);
      break;
    case Eyes::Up:
      eye_dot(cr, lx, y, s, 4, -5);
      eye_dot(cr, rx, y, s, 4, -5);
      break;
    case Eyes::Half:
      half_eye(cr, lx, y, s);
      half_eye(cr, rx, y, s);
      break;
    // The eye behind the glass is a tenth larger, as if magnified, and the monocle is painted over
    // it.
    case Eyes::Monocle:
      squeeze_eye(cr, lx, y, s, true);
      eye_dot(cr, rx, y, s * 1.1);
      draw_monocle(cr, rx, y, 30 * s);
      break;
  }

  // The brow line is 34 above the eyes; the cases below shift from it.
  const double by = y - 34 * s;
  switch (face.brows) {
    case Brows::None:
      break;
    case Brows::Up:
      for (double x : {lx, rx}) {
        // Starts a fresh sub-path for each brow, so that the single stroke after the loop does not
        // join the two across the nose.
        cairo_new_sub_path(cr);
        cairo_arc(cr, x, by + 6 * s, 16 * s, 1.2 * M_PI, 1.8 * M_PI);
      }
      ink_line(cr, 7 * s);
      break;
    case Brows::Angry:
      brow(cr, lx, by + 4 * s, s, -12, true);
      brow(cr, rx, by + 4 * s, s, -12, false);
      break;
    case Brows::Worried:
      brow(cr, lx, by + 2 * s, s, 11, true);
      brow(cr, rx, by + 2 * s, s, 11, false);
      break;
    case Brows::OneUp:
      // The left brow dips by just 4 at its inner end. The right one arches to 24 above the brow
      // line, against 10 for Brows::Up, which makes the two sides clearly uneven.
      brow(cr, lx, by + 4 * s, s, -4, true);
      cairo_new_sub_path(cr);
      cairo_arc(cr, rx, by - 6 * s, 18 * s, 1.2 * M_PI, 1.8 * M_PI);
      ink_line(cr, 7 * s);
      break;
  }

  const double mx = f.cx;
  // The mouth hangs from the eye line by mouth_drop, so moving the frame's centre carries the
  // whole face along.
  const double my = y + f.mouth_drop * s;
  switch (face.mouth) {
    case Mouth::Smile:
      cairo_new_sub_path(cr);
      // The lowest point of this arc is 6 below the mouth's centre; Mouth::Tongue repeats the
      // curve and has to follow any change.
      cairo_arc_negative(cr, mx, my - 16 * s, 22 * s, 0.85 * M_PI, 0.15 * M_PI);
      ink_line(cr, 7 * s);
      break;
    case Mouth::Grin:
    case Mouth::Laugh: {
      // Grin and laugh share one shape, and just the half width and the height differ.
      const double w = face.mouth == Mouth::Laugh ? 36 * s : 26 * s;
      const double h = face.mouth == Mouth::Laugh ? 38 * s : 26 * s;
      cairo_move_to(cr, mx - w, my - 10 * s);
      // A cubic whose two control points are equally deep reaches three quarters of that depth, so
      // the mouth opens 0.975 of h: about 25 for a grin.
      cairo_curve_to(cr, mx - w, my - 10 * s + h * 1.3, mx + w, my - 10 * s + h * 1.3, mx + w, my - 10 * s);
      cairo_close_path(cr);
      fill_and_outline(cr, hex(0x7a2740), 6 * s);
      cairo_save(cr);
      // The same outline again, now as a clip. The tongue's ellipse extends to 1.37 of h, well
      // past the bottom of the mouth, and is cut to the opening.
      cairo_move_to(cr, mx - w, my - 10 * s);
      cairo_curve_to(cr, mx - w, my - 10 * s + h * 1.3, mx + w, my - 10 * s + h * 1.3, mx + w, my - 10 * s);
      cairo_close_path(cr);
      cairo_clip(cr);
      ellipse_path(cr, mx, my - 10 * s + h * 0.95, w * 0.6, h * 0.42);
      cairo_set_source_rgb(cr, 1.0, 0.5, 0.6);
      cairo_fill(cr);
      cairo_restore(cr);
      break;
    }
    case Mouth::O:
      ellipse_path(cr, mx, my, 13 * s, 16 * s);
      fill_and_outline(cr, hex(0x7a2740), 6 * s);
      break;
    case Mouth::Frown:
      cairo_new_sub_path(cr);
      // The centre lies below the mouth, so the visible arc is the top of the circle and its
      // corners turn down.
      cairo_arc(cr, mx, my + 18 * s, 20 * s, 1.2 * M_PI, 1.8 * M_PI);
      ink_line(cr, 7 * s);
      break;
    case Mouth::Wobbly:
      cairo_move_to(cr, mx - 24 * s, my);
      cairo_curve_to(cr, mx - 16 * s, my - 10 * s, mx - 8 * s, my - 10 * s, mx, my);
      cairo_curve_to(cr, mx + 8 * s, my + 10 * s, mx + 16 * s, my + 10 * s, mx + 24 * s, my);
      ink_line(cr, 6 * s);
      break;
    case Mouth::Flat:
      cairo_move_to(cr, mx - 18 * s, my);
      cairo_line_to(cr, mx + 18 * s, my);
      ink_line(cr, 7 * s);
      break;
    case Mouth::Kiss:
      // Two bumps to the right that meet at the centre, like a small '3'.
      cairo_move_to(cr, mx - 4 * s, my - 16 * s);
      cairo_curve_to(cr, mx + 14 * s, my - 16 * s, mx + 14 * s, my - 2 * s, mx, my);
      cairo_curve_to(cr, mx + 14 * s, my + 2 * s, mx + 14 * s, my + 16 * s, mx - 4 * s, my + 16 * s);
      ink_line(cr, 7 * s);
      break;
    case Mouth::Smirk:
      cairo_move_to(cr, mx - 20 * s, my + 2 * s);
      cairo_curve_to(cr, mx - 6 * s, my + 10 * s, mx + 12 * s, my + 6 * s, mx + 24 * s, my - 8 * s);
      ink_line(cr, 7 * s);
      break;
    case Mouth::Cat:
      cairo_new_sub_path(cr);
      // Running from pi down to 0 in the negative direction passes the bottom of each circle. The
      // two arcs touch at mx and form a 'w'.
      cairo_arc_negative(cr, mx - 11 * s, my - 6 * s, 11 * s, M_PI, 0);
      cairo_new_sub_path(cr);
      cairo_arc_negative(cr, mx + 11 * s, my - 6 * s, 11 * s, M_PI, 0);
      ink_line(cr, 6 * s);
      break;
    case Mouth::Shout:
      // The flat edge is at the bottom and the curve peaks about 8.5 above the centre, so the
      // teeth, whose top is at 6 above, fit just beneath it.
      cairo_move_to(cr, mx - 26 * s, my + 14 * s);
      cairo_curve_to(cr, mx - 22 * s, my - 16 * s, mx + 22 * s, my - 16 * s, mx + 26 * s, my + 14 * s);
      cairo_close_path(cr);
      fill_and_outline(cr, hex(0x7a2740), 6 * s);
      cairo_rectangle(cr, mx - 14 * s, my - 6 * s, 28 * s, 7 * s);
      cairo_set_source_rgb(cr, 1, 1, 1);
      cairo_fill(cr);
      break;
    case Mouth::Pout:
      ellipse_path(cr, mx, my, 9 * s, 6 * s);
      fill_and_outline(cr, hex(0x7a2740), 5 * s);
      break;
    case Mouth::Tongue:
      cairo_save(cr);
      // The tongue starts above the lowest point of the smile, which is inked afterwards and
      // crosses it, so the tongue seems to come out of the mouth.
      rounded_rect_path(cr, mx - 2 * s, my - 4 * s, 20 * s, 26 * s, 10 * s);
      fill_and_outline(cr, hex(0xff7a90), 5 * s);
      cairo_restore(cr);
      cairo_new_sub_path(cr);
      cairo_arc_negative(cr, mx, my - 16 * s, 22 * s, 0.85 * M_PI, 0.15 * M_PI);
      ink_line(cr, 7 * s);
      break;
  }
}

}  // namespace melvok_art
