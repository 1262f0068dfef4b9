// Cartoon faces: eyes, brows, mouth and cheeks, drawn around a face centre at a scale
// (1 = the size of the mascot's face).
#pragma once

#include <cairo.h>

#include "canvas.hpp"

namespace melvok_art {

enum class Eyes {
  Open,       // round dark eyes with a shine
  Joy,        // closed upward arcs: a smile of the eyes
  Shut,       // closed downward arcs: asleep or at peace
  Wide,       // large white eyes with small pupils
  Hearts,
  Stars,
  Wink,       // left open, right a joyful arc
  Squeeze,    // ">" "<" pressed shut with laughter
  Shades,     // sunglasses
  Teary,      // big shining eyes, wet at the rims
  Side,       // open, looking aside
  Up,         // open, looking up
  Half,       // half-lidded
  Monocle,    // right eye behind a monocle, left squinting
};

enum class Mouth {
  Smile,
  Grin,       // open smile with a tongue
  Laugh,      // wide open laugh
  O,          // small round "oh"
  Frown,
  Wobbly,     // uneasy wavy line
  Flat,
  Kiss,
  Smirk,
  Cat,        // the three-cornered mouth of a content animal
  Shout,      // open, angry
  Pout,       // tiny pressed mouth
  Tongue,     // small smile with the tongue out
};

enum class Brows { None, Up, Angry, Worried, OneUp };

struct Face {
  Eyes eyes = Eyes::Open;
  Mouth mouth = Mouth::Smile;
  Brows brows = Brows::None;
  double blush = 0.5;  // 0 none, 1 strong
};

struct FaceFrame {
  double cx = 0, cy = 0;   // between the eyes
  double scale = 1;
  double eye_gap = 58;     // from the centre to each eye, before scaling
  double mouth_drop = 62;  // from the eyes to the mouth, before scaling
};

void draw_face(cairo_t* cr, const Face& face, const FaceFrame& frame);

}  // namespace melvok_art
