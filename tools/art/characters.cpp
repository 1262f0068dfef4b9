/*
 * Paints the two characters from fixed coordinates, back to front; the pose changes just the face
 * and the arms. Each arm is painted either before the body or after the face, so a paw can come
 * from behind or cover the mouth. The face itself is left to draw_face(), placed by the FaceFrame
 * in the returned anchors. The paw functions finish the arms and also serve callers that need a
 * paw on top of a prop.
 */
#include "characters.hpp"

#include <cmath>

namespace melvok_art {

namespace {

const Colour kMascot = hex(0x8f7dff);
const Colour kMascotDark = hex(0x6d5be0);
const Colour kMascotBelly = hex(0xdcd5ff);
const Colour kLeaf = hex(0x6ad56a);
const Colour kFox = hex(0xf58a3a);
// The catalogue writes this value out again for the fox's special paw shapes, so change both
// together.
const Colour kFoxDark = hex(0x6b3f2a);
const Colour kCream = hex(0xfff6ea);

// All four shoulders lie inside their body's ellipse, so the root of an arm painted first is
// hidden by the body.
const Point kMascotShoulderL{124, 330};
const Point kMascotShoulderR{388, 330};
const Point kFoxShoulderL{186, 360};
const Point kFoxShoulderR{326, 360};

// A soft light spot on a round surface: a turned ellipse of white at the given opacity.
void shine(cairo_t* cr, double x, double y, double angle, double rx, double ry, double alpha) {
  // The origin moves to the spot's centre before the turn, so the angle tilts the ellipse without
  // shifting it.
  cairo_save(cr);
  cairo_translate(cr, x, y);
  cairo_rotate(cr, angle);
  ellipse_path(cr, 0, 0, rx, ry);
  cairo_set_source_rgba(cr, 1, 1, 1, alpha);
  cairo_fill(cr);
  cairo_restore(cr);
}

// A hidden arm loses its paw as well. The paw comes after the limb to cover the limb's end.
void mascot_arm(cairo_t* cr, Point shoulder, const Arm& arm) {
  if (arm.hidden) return;
  limb(cr, shoulder, arm.hand, 40, kMascot);
  draw_mascot_paw(cr, arm.hand);
}

void fox_arm(cairo_t* cr, Point shoulder, const Arm& arm) {
  if (arm.hidden) return;
  limb(cr, shoulder, arm.hand, 34, kFox);
  draw_fox_paw(cr, arm.hand);
}

// Adds the outline to the path without painting, so that draw_fox() can use the same curve to
// fill, to clip and to ink. The points mirror about x 256: 92 on the left answers to 420 on the
// right.
void fox_head_path(cairo_t* cr) {
  cairo_move_to(cr, 256, 338);
  cairo_curve_to(cr, 190, 338, 130, 312, 92, 274);
  cairo_curve_to(cr, 112, 262, 112, 250, 106, 232);
  cairo_curve_to(cr, 96, 170, 150, 112, 256, 110);
  cairo_curve_to(cr, 362, 112, 416, 170, 406, 232);
  cairo_curve_to(cr, 400, 250, 400, 262, 420, 274);
  cairo_curve_to(cr, 382, 312, 322, 338, 256, 338);
  cairo_close_path(cr);
}

void fox_ear(cairo_t* cr, double d) {
  // d = -1 for the left ear, 1 for the right.
  const double cx = 256;
  // d flips every offset from the centre line: the tip, at 128, lands at x 128 for the left ear
  // and 384 for the right.
  cairo_move_to(cr, cx + d * 40, 128);
  cairo_curve_to(cr, cx + d * 70, 90, cx + d * 110, 50, cx + d * 128, 42);
  cairo_curve_to(cr, cx + d * 142, 40, cx + d * 150, 60, cx + d * 148, 86);
  cairo_curve_to(cr, cx + d * 146, 130, cx + d * 138, 160, cx + d * 128, 186);
  cairo_close_path(cr);
  fill_and_outline(cr, kFox);
  cairo_move_to(cr, cx + d * 72, 128);
  cairo_curve_to(cr, cx + d * 92, 100, cx + d * 112, 76, cx + d * 126, 68);
  cairo_curve_to(cr, cx + d * 132, 80, cx + d * 130, 120, cx + d * 124, 150);
  cairo_close_path(cr);
  set_colour(cr, kFoxDark);
  cairo_fill(cr);
}

}  // namespace

Colour mascot_colour() { return kMascot; }
Colour fox_colour() { return kFox; }

// Both paws are about 197 from the body's centre, so draw_mascot() puts the resting arms behind
// the body.
Pose mascot_rest() {
  Pose p;
  p.left.hand = {92, 400};
  p.right.hand = {420, 400};
  return p;
}

Pose fox_rest() {
  Pose p;
  p.face.mouth = Mouth::Cat;
  p.left.hand = {166, 430};
  p.right.hand = {346, 430};
  return p;
}

// Has to be called after a prop to appear to hold it.
void draw_mascot_paw(cairo_t* cr, Point at) {
  ellipse_path(cr, at.x, at.y, 27, 27);
  fill_and_outline(cr, kMascot);
}

void draw_fox_paw(cairo_t* cr, Point at) {
  ellipse_path(cr, at.x, at.y, 24, 24);
  fill_and_outline(cr, kFoxDark);
}

// Returns fixed anchors that do not depend on the pose.
Anchors draw_mascot(cairo_t* cr, const Pose& pose) {
  Anchors a;
  a.face = FaceFrame{256, 272, 1.15, 58, 56};
  a.head_top = {256, 130};
  a.left_shoulder = kMascotShoulderL;
  a.right_shoulder = kMascotShoulderR;

  // A paw held out beside the round body comes from behind it; one on the body is in front.
  const auto behind = [](const Arm& arm) {
    // For example, a paw at (198, 420) is about 142 from the centre and lies in front, while one
    // at (76, 300) is about 180 away and goes behind.
    return arm.behind || std::hypot(arm.hand.x - 256, arm.hand.y - 290) > 150;
  };
  // The same test is repeated in the negative after the face, so each arm is painted once, in one
  // place or the other.
  if (behind(pose.left)) mascot_arm(cr, kMascotShoulderL, pose.left);
  if (behind(pose.right)) mascot_arm(cr, kMascotShoulderR, pose.right);
  // Feet.
  for (double x : {192.0, 320.0}) {
    // The feet's centres are level with the bottom of the body, at y 448, so the body painted
    // later covers their upper part.
    ellipse_path(cr, x, 448, 46, 26);
    fill_and_outline(cr, kMascotDark);
  }
  // The leaf on top.
  cairo_move_to(cr, 256, 136);
  // The stem starts at y 136, 4 below the top of the body, so the body hides its root.
  cairo_curve_to(cr, 254, 116, 258, 100, 266, 88);
  ink_line(cr, 8);
  cairo_move_to(cr, 264, 92);
  cairo_curve_to(cr, 270, 56, 310, 46, 332, 56);
  cairo_curve_to(cr, 322, 84, 294, 102, 264, 92);
  cairo_close_path(cr);
  fill_and_outline(cr, kLeaf, 7);
  cairo_move_to(cr, 272, 88);
  cairo_curve_to(cr, 288, 74, 304, 66, 318, 62);
  cairo_set_source_rgba(cr, 1, 1, 1, 0.6);
  cairo_set_line_width(cr, 4);
  cairo_stroke(cr);
  // Body with belly and a soft shine.
  ellipse_path(cr, 256, 290, 162, 158);
  fill_and_outline(cr, kMascot, kLine + 1);
  // The belly ellipse reaches down to y 480, past the body's end at 448. The clip trims it to the
  // body's curve, and the restore frees the face and arms from that clip.
  cairo_save(cr);
  ellipse_path(cr, 256, 290, 158, 154);
  cairo_clip(cr);
  ellipse_path(cr, 256, 410, 112, 70);
  set_colour(cr, kMascotBelly);
  cairo_fill(cr);
  cairo_restore(cr);
  shine(cr, 168, 190, -0.7, 34, 16, 0.45);

  draw_face(cr, pose.face, a.face);
  if (!behind(pose.left)) mascot_arm(cr, kMascotShoulderL, pose.left);
  if (!behind(pose.right)) mascot_arm(cr, kMascotShoulderR, pose.right);
  return a;
}

Anchors draw_fox(cairo_t* cr, const Pose& pose) {
  Anchors a;
  a.face = FaceFrame{256, 222, 1.05, 64, 66};
  a.head_top = {256, 110};
  a.left_shoulder = kFoxShoulderL;
  a.right_shoulder = kFoxShoulderR;

  // Tail, curling up on the right behind the body.
  cairo_move_to(cr, 318, 440);
  // The tail's outline is traced twice, here to paint it and below to clip its pale tip; an edit
  // to one must be made to the other.
  cairo_curve_to(cr, 400, 460, 480, 410, 476, 320);
  cairo_curve_to(cr, 474, 282, 452, 258, 430, 262);
  cairo_curve_to(cr, 440, 300, 420, 360, 330, 380);
  cairo_close_path(cr);
  fill_and_outline(cr, kFox);
  cairo_save(cr);
  cairo_move_to(cr, 318, 440);
  cairo_curve_to(cr, 400, 460, 480, 410, 476, 320);
  cairo_curve_to(cr, 474, 282, 452, 258, 430, 262);
  cairo_curve_to(cr, 440, 300, 420, 360, 330, 380);
  cairo_close_path(cr);
  cairo_clip(cr);
  ellipse_path(cr, 462, 280, 34, 40);
  set_colour(cr, kCream);
  cairo_fill(cr);
  cairo_restore(cr);

  // Arms flagged as behind go over the tail but under the body, ears and head.
  if (pose.left.behind) fox_arm(cr, kFoxShoulderL, pose.left);
  if (pose.right.behind) fox_arm(cr, kFoxShoulderR, pose.right);
  // Feet and body.
  for (double x : {212.0, 300.0}) {
    ellipse_path(cr, x, 468, 38, 22);
    fill_and_outline(cr, kFoxDark);
  }
  ellipse_path(cr, 256, 398, 100, 80);
  fill_and_outline(cr, kFox);
  ellipse_path(cr, 256, 410, 54, 52);
  set_colour(cr, kCream);
  cairo_fill(cr);

  // Ears, head and the white muzzle.
  fox_ear(cr, -1);
  // The ears precede the head, which covers their lower edges.
  fox_ear(cr, 1);
  fox_head_path(cr);
  fill_and_outline(cr, kFox, kLine + 1);
  cairo_save(cr);
  fox_head_path(cr);
  cairo_clip(cr);
  // The muzzle is drawn larger than the head, out to x 84 and 428 and down to y 360, and the clip
  // cuts it to the cheeks. Its upper edge dips to (256, 256), where the top of the nose meets it.
  cairo_move_to(cr, 84, 262);
  cairo_curve_to(cr, 140, 222, 214, 222, 256, 256);
  cairo_curve_to(cr, 298, 222, 372, 222, 428, 262);
  cairo_line_to(cr, 428, 360);
  cairo_line_to(cr, 84, 360);
  cairo_close_path(cr);
  set_colour(cr, kCream);
  cairo_fill(cr);
  cairo_restore(cr);
  // The clip follows the middle of the head's outline, so the cream has covered the inner half of
  // the ink; this stroke restores it.
  fox_head_path(cr);
  ink_line(cr, kLine + 1);
  // A light patch over the brow.
  shine(cr, 200, 150, -0.5, 26, 12, 0.35);

  draw_face(cr, pose.face, a.face);
  // The nose, between the eyes and the mouth.
  cairo_move_to(cr, 240, 262);
  cairo_curve_to(cr, 240, 254, 272, 254, 272, 262);
  cairo_curve_to(cr, 272, 270, 262, 278, 256, 278);
  cairo_curve_to(cr, 250, 278, 240, 270, 240, 262);
  cairo_close_path(cr);
  set_colour(cr, hex(0x2a2038));
  cairo_fill(cr);
  // Arms in front come last, so a paw may lie over the face, as for a covered eye.
  if (!pose.left.behind) fox_arm(cr, kFoxShoulderL, pose.left);
  if (!pose.right.behind) fox_arm(cr, kFoxShoulderR, pose.right);
  return a;
}

}  // namespace melvok_art
