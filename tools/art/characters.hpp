// The two characters of the built-in stickers, each drawn in a 512 x 512 frame: the round
// mascot and the fox. A pose gives the face and where each paw is; props are drawn by the
// caller around the anchors the drawing reports.
#pragma once

#include <cairo.h>

#include "faces.hpp"
#include "shapes.hpp"

namespace melvok_art {

struct Arm {
  Point hand;
  bool behind = false;  // drawn behind the body
  bool hidden = false;
};

struct Pose {
  Face face;
  Arm left;   // the paw on the picture's left
  Arm right;
};

struct Anchors {
  FaceFrame face;
  Point head_top;
  Point left_shoulder, right_shoulder;
};

// Resting paw positions of each character.
Pose mascot_rest();
Pose fox_rest();

// The mascot: a round violet buddy with a leaf on top. Face and paws come from the pose.
Anchors draw_mascot(cairo_t* cr, const Pose& pose);
// The fox: big head with pointed ears, white muzzle, small body and a bushy tail.
Anchors draw_fox(cairo_t* cr, const Pose& pose);

// One paw (the round hand) of a character, drawn again on top of a held prop.
void draw_mascot_paw(cairo_t* cr, Point at);
void draw_fox_paw(cairo_t* cr, Point at);

Colour mascot_colour();
Colour fox_colour();

}  // namespace melvok_art
