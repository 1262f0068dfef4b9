/*
 * Reads the sticker list into checked entries, and paints one sticker's figure from hard-coded
 * poses and props. The two halves share no state: the reader does not ask whether a drawing
 * exists, and draw_sticker_figure() answers that with false. A figure starts from its character's
 * resting pose, gets a face and new paw positions, and is painted among its props. Cairo lays
 * later shapes over earlier ones, so the order of calls in a branch decides what stands behind the
 * character, what it holds and which paw grips it.
 */
#include "catalogue.hpp"

#include <array>
#include <cmath>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "canvas.hpp"
#include "characters.hpp"
#include "shapes.hpp"

namespace melvok_art {

namespace {

// Compares plain ASCII ranges, so the locale has no say, and capitals, '-', '/' and the bytes of
// non-ASCII letters are refused.
bool key_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }

// Accepts 1 to 32 characters. read_sticker_list() relies on '/' being refused here when it joins
// set and key into one string.
bool valid_name(const std::string& s) {
  if (s.empty() || s.size() > 32) return false;
  for (char c : s) {
    if (!key_char(c)) return false;
  }
  return true;
}

using Draw = std::function<void(cairo_t*)>;

// These are filled by calls to hex() at run time, so the static initialisers of another source
// file must not count on them.
const Colour kPink = hex(0xff4f7b);
const Colour kGold = hex(0xffc93c);
const Colour kSky = hex(0x8fd3ff);
const Colour kWhite = hex(0xffffff);

void hearts_around(cairo_t* cr) {
  draw_heart(cr, 86, 150, 54, kPink);
  draw_heart(cr, 430, 118, 44, hex(0xff7aa2));
  draw_heart(cr, 456, 226, 34, kPink);
}

void sparkles_around(cairo_t* cr) {
  draw_sparkle(cr, 84, 132, 50, kGold);
  draw_sparkle(cr, 438, 110, 40, kGold);
  draw_sparkle(cr, 70, 250, 28, kWhite);
}

// A thumb up over a closed paw.
void thumb_up(cairo_t* cr, Point at, Colour fill) {
  // The shapes below use local coordinates with the origin in the fist, so thumb and fist turn
  // together: 0.12 radians is about 7 degrees, clockwise because y grows downwards.
  cairo_save(cr);
  cairo_translate(cr, at.x, at.y);
  cairo_rotate(cr, 0.12);
  // The thumb spans y -62 to -6 and the fist starts at -16, so the fist, painted second, hides the
  // thumb's lower end.
  rounded_rect_path(cr, -12, -62, 26, 56, 13);
  fill_and_outline(cr, fill);
  rounded_rect_path(cr, -34, -16, 66, 56, 22);
  fill_and_outline(cr, fill);
  for (int i = 0; i < 2; ++i) {
    cairo_move_to(cr, -30, 0 + i * 14);
    cairo_line_to(cr, 0, 0 + i * 14);
  }
  ink_line(cr, 5);
  cairo_restore(cr);
}

// The "okay" paw: thumb and finger joined in a ring, three fingers up.
void okay_paw(cairo_t* cr, Point at, Colour fill) {
  // Each finger tip lies 62 from the paw's centre, turned from straight up: -0.1 puts it about 6
  // to the left and 62 up, 0.5 about 30 to the right and 54 up. The palm comes afterwards and
  // covers the finger roots.
  for (double turn : {-0.1, 0.2, 0.5}) {
    limb(cr, at, {at.x + 62 * std::sin(turn), at.y - 62 * std::cos(turn)}, 17, fill);
  }
  ellipse_path(cr, at.x, at.y, 30, 28);
  fill_and_outline(cr, fill);
  // Without a new sub-path, a current point left in the path would be joined to the start of the
  // arc by a straight line.
  cairo_new_sub_path(cr);
  cairo_arc(cr, at.x - 34, at.y - 26, 19, 0, 2 * M_PI);
  // The ring is one circle stroked twice: a wide ink stroke, then a 14 wide stroke in the paw's
  // colour on the kept path, which leaves kLine of ink showing on both the inner and the outer
  // edge.
  set_colour(cr, ink());
  cairo_set_line_width(cr, 14 + 2 * kLine);
  cairo_stroke_preserve(cr);
  set_colour(cr, fill);
  cairo_set_line_width(cr, 14);
  cairo_stroke(cr);
}

// Paints the mascot for one key. An unknown key falls through to the last branch and returns false
// before anything is drawn. A paw that a branch does not move stays where mascot_rest() put it.
bool mascot_sticker(cairo_t* cr, const std::string& key) {
  Pose p = mascot_rest();
  // A reference into the pose: assigning f replaces all of the pose's face, so it has to happen
  // before draw_mascot() is given p.
  Face& f = p.face;
  if (key == "hello") {
    f = {Eyes::Open, Mouth::Grin, Brows::None, 0.6};
    // This paw is about 215 from the body's centre, past the limit of 150 in draw_mascot(), so the
    // arm comes out from behind the body without setting `behind`.
    p.right.hand = {438, 176};
    draw_mascot(cr, p);
    draw_wave_marks(cr, 438, 176, 70, false);
    draw_sparkle(cr, 86, 150, 44, kGold);
  } else if (key == "happy") {
    f = {Eyes::Joy, Mouth::Grin, Brows::None, 1.0};
    p.left.hand = {76, 300};
    p.right.hand = {436, 300};
    draw_mascot(cr, p);
    sparkles_around(cr);
  } else if (key == "laugh") {
    f = {Eyes::Squeeze, Mouth::Laugh, Brows::None, 0.9};
    // About 142 from the body's centre, inside the limit of 150, so both paws are painted on top
    // of the belly.
    p.left.hand = {198, 420};
    p.right.hand = {314, 420};
    draw_mascot(cr, p);
    draw_tear(cr, 136, 250, 15);
    draw_tear(cr, 376, 250, 15);
    draw_tear(cr, 106, 226, 10);
    draw_tear(cr, 406, 226, 10);
    draw_burst(cr, 256, 290, 195, 228, -160, -110, 3);
    draw_burst(cr, 256, 290, 195, 228, -70, -20, 3);
  } else if (key == "love") {
    f = {Eyes::Hearts, Mouth::Smile, Brows::None, 1.0};
    p.left.hand = {150, 348};
    p.right.hand = {362, 348};
    draw_mascot(cr, p);
    hearts_around(cr);
  } else if (key == "cool") {
    f = {Eyes::Shades, Mouth::Smirk, Brows::None, 0.2};
    p.left.hand = {112, 430};
    p.right.hand = {432, 250};
    draw_mascot(cr, p);
    // A glint on the upper outer corner of the right lens, so it has to follow draw_mascot().
    draw_sparkle(cr, 350, 240, 34, kWhite);
    draw_sparkle(cr, 456, 160, 36, kGold);
  } else if (key == "thinking") {
    f = {Eyes::Up, Mouth::Wobbly, Brows::OneUp, 0.3};
    p.right.hand = {302, 360};
    draw_mascot(cr, p);
    draw_thought(cr, 356, 178, 130);
  } else if (key == "sleepy") {
    f = {Eyes::Shut, Mouth::Pout, Brows::None, 0.4};
    p.left.hand = {170, 430};
    p.right.hand = {342, 430};
    draw_mascot(cr, p);
    cairo_save(cr);
    // Moving the origin to the cap's place and drawing it at (0, 0) makes the cap tilt about its
    // own anchor; turning the whole frame first would swing it away from the head.
    cairo_translate(cr, 206, 150);
    cairo_rotate(cr, -0.28);
    draw_night_cap(cr, 0, 0, 190);
    cairo_restore(cr);
    draw_sleep_bubble(cr, 300, 332, 26);
    draw_moon(cr, 440, 112, 40);
    draw_star(cr, 392, 60, 26, kGold);
    draw_star(cr, 470, 200, 20, kGold);
  } else if (key == "surprised") {
    f = {Eyes::Wide, Mouth::O, Brows::Up, 0.3};
    p.left.hand = {122, 258};
    p.right.hand = {390, 258};
    draw_mascot(cr, p);
    draw_burst(cr, 256, 290, 196, 236, -150, -30, 5, 8);
  } else if (key == "sad") {
    f = {Eyes::Shut, Mouth::Frown, Brows::Worried, 0.0};
    // These paws are 146 from the body's centre, close to the limit for lying in front. At y 437
    // the distance would be about 151 and both would slip behind the body.
    p.left.hand = {222, 432};
    p.right.hand = {290, 432};
    draw_mascot(cr, p);
    // A small rain cloud over the head.
    const double lobes[][3] = {{380, 110, 30}, {412, 94, 36}, {446, 112, 28}};
    // All three circles go into one path, so that the stroke and the fill below treat them as a
    // single shape.
    for (const auto& l : lobes) {
      cairo_new_sub_path(cr);
      cairo_arc(cr, l[0], l[1], l[2], 0, 2 * M_PI);
    }
    // Stroking before filling matters: the fill covers the inner half of the 14 wide line and the
    // arcs where the circles overlap, which leaves one cloud outline 7 wide.
    set_colour(cr, ink());
    cairo_set_line_width(cr, 14);
    cairo_stroke_preserve(cr);
    set_colour(cr, hex(0xb8bfd6));
    cairo_fill(cr);
    draw_tear(cr, 392, 178, 8);
    draw_tear(cr, 428, 192, 8);
  } else if (key == "cry") {
    f = {Eyes::Teary, Mouth::Wobbly, Brows::Worried, 0.5};
    p.left.hand = {136, 372};
    p.right.hand = {376, 372};
    draw_mascot(cr, p);
    for (double x : {180.0, 332.0}) {
      cairo_move_to(cr, x, 292);
      cairo_curve_to(cr, x - 4, 320, x + 4, 350, x, 380);
      // The same pale blue as the wet rim of teary_eye() in faces.cpp; change both to keep the
      // tears matching.
      cairo_set_source_rgba(cr, 0.48, 0.78, 1, 0.9);
      cairo_set_line_width(cr, 16);
      cairo_stroke(cr);
    }
    draw_tear(cr, 168, 400, 13);
    draw_tear(cr, 344, 404, 13);
  } else if (key == "angry") {
    f = {Eyes::Open, Mouth::Shout, Brows::Angry, 0.0};
    p.left.hand = {110, 286};
    p.right.hand = {402, 286};
    draw_mascot(cr, p);
    cairo_save(cr);
    // This ellipse is 8 smaller each way than the mascot's body (162 by 158), which keeps the red
    // tint off the ink outline.
    ellipse_path(cr, 256, 290, 154, 150);
    cairo_clip(cr);
    // The flush fades downwards from the top of the body: opacity 0.45 at y 132, about 0.22 at y
    // 216 and none from y 300 on, since a Cairo gradient holds its end colour past the last stop.
    cairo_pattern_t* g = cairo_pattern_create_linear(0, 132, 0, 300);
    cairo_pattern_add_color_stop_rgba(g, 0, 1, 0.25, 0.3, 0.45);
    cairo_pattern_add_color_stop_rgba(g, 1, 1, 0.25, 0.3, 0);
    cairo_set_source(cr, g);
    cairo_paint(cr);
    // The context holds its own reference to the source pattern, so this gives up just the one
    // from creation.
    cairo_pattern_destroy(g);
    // Lifts the clip; the anger mark and the steam lie mostly or wholly outside the ellipse and
    // would be cut away.
    cairo_restore(cr);
    draw_anger_mark(cr, 372, 176, 56);
    // Puffs of steam beside the head.
    for (double d : {-1.0, 1.0}) {
      // d mirrors the puffs about x 256: the large ones sit at 66 and 446, the small ones at 44
      // and 468.
      ellipse_path(cr, 256 + d * 190, 150, 22, 18);
      ellipse_path(cr, 256 + d * 212, 122, 16, 13);
      set_colour(cr, hex(0xdfe3ee));
      cairo_fill_preserve(cr);
      ink_line(cr, 5);
    }
  } else if (key == "shy") {
    f = {Eyes::Side, Mouth::Wobbly, Brows::Worried, 1.0};
    p.left.hand = {236, 388};
    p.right.hand = {282, 380};
    draw_mascot(cr, p);
    draw_heart(cr, 426, 150, 40, hex(0xff7aa2));
    draw_heart(cr, 458, 96, 26, hex(0xff7aa2));
  } else if (key == "party") {
    f = {Eyes::Joy, Mouth::Grin, Brows::None, 0.8};
    p.left.hand = {78, 186};
    p.right.hand = {434, 186};
    // Painted before the mascot, so the pieces that meet the body pass behind it.
    draw_confetti(cr, 7, 16, 30, 30, 482, 260);
    draw_mascot(cr, p);
    draw_party_hat(cr, 218, 22, 238, 142, 100);
    draw_music_note(cr, 448, 300, 54, hex(0x7c6cff));
  } else if (key == "thumbsup") {
    f = {Eyes::Wink, Mouth::Grin, Brows::None, 0.6};
    p.right.hand = {420, 280};
    draw_mascot(cr, p);
    // Covers most of the plain paw that draw_mascot() has just left at the end of the arm at (420,
    // 280).
    thumb_up(cr, {424, 262}, mascot_colour());
    draw_sparkle(cr, 456, 160, 40, kGold);
    draw_sparkle(cr, 80, 170, 30, kGold);
  } else if (key == "shh") {
    f = {Eyes::Side, Mouth::Pout, Brows::Up, 0.4};
    p.left.hand = {244, 350};
    draw_mascot(cr, p);
    // A finger up across the lips.
    rounded_rect_path(cr, 244, 282, 22, 72, 11);
    fill_and_outline(cr, mascot_colour(), 7);
    // The finger reaches down to y 354. A second paw painted over that end makes the finger appear
    // to grow out of it.
    draw_mascot_paw(cr, {250, 362});
    draw_sparkle(cr, 90, 150, 36, kGold);
  } else if (key == "onair") {
    f = {Eyes::Joy, Mouth::Grin, Brows::None, 0.7};
    p.left.hand = {178, 400};
    p.right.hand = {336, 392};
    draw_mascot(cr, p);
    draw_headphones(cr, 256, 290, 170, 176);
    draw_microphone(cr, 280, 382, 110);
    draw_mascot_paw(cr, {256, 400});
    draw_music_note(cr, 80, 150, 52, hex(0xff5c8a));
    draw_music_note(cr, 446, 96, 44, hex(0x4fb8e8));
  } else {
    return false;
  }
  return true;
}

// Works like mascot_sticker(), with one difference to remember: draw_fox() ignores how far out a
// paw is, so an arm goes behind the body when its `behind` flag is set and not otherwise. Each
// branch also replaces the cat mouth that fox_rest() supplies.
bool fox_sticker(cairo_t* cr, const std::string& key) {
  Pose p = fox_rest();
  Face& f = p.face;
  if (key == "thanks") {
    f = {Eyes::Shut, Mouth::Cat, Brows::None, 0.7};
    // The paws are 48 wide and their centres 24 apart, so they overlap by half and look pressed
    // together, the right one on top.
    p.left.hand = {244, 336};
    p.right.hand = {268, 336};
    draw_fox(cr, p);
    draw_sparkle(cr, 80, 170, 44, kGold);
    draw_sparkle(cr, 440, 140, 36, kGold);
    draw_heart(cr, 76, 300, 34, kPink);
  } else if (key == "sorry") {
    f = {Eyes::Teary, Mouth::Frown, Brows::Worried, 0.8};
    p.left.hand = {234, 424};
    p.right.hand = {280, 420};
    cairo_save(cr);
    // Move, turn, move back: the fox leans about 7 degrees to the left around (256, 470), so its
    // feet stay put while the top of the head, 360 higher, shifts about 43. The sweat drops come
    // after the restore and are placed in the upright frame.
    cairo_translate(cr, 256, 470);
    cairo_rotate(cr, -0.12);
    cairo_translate(cr, -256, -470);
    draw_fox(cr, p);
    cairo_restore(cr);
    draw_sweat(cr, 388, 150, 16);
    draw_sweat(cr, 420, 196, 11);
  } else if (key == "ok") {
    f = {Eyes::Wink, Mouth::Cat, Brows::None, 0.6};
    p.right.hand = {410, 246};
    draw_fox(cr, p);
    // The colour repeats kFoxDark from characters.cpp, which has no accessor; the two must match
    // or this paw differs from the other one.
    okay_paw(cr, {410, 250}, hex(0x6b3f2a));
    draw_sparkle(cr, 90, 150, 40, kGold);
  } else if (key == "no") {
    f = {Eyes::Open, Mouth::Flat, Brows::Angry, 0.0};
    // The left paw goes to the right side and the right paw to the left, so the arms cross at
    // about (256, 330), with the right arm on top.
    p.left.hand = {334, 296};
    p.right.hand = {178, 296};
    draw_fox(cr, p);
    draw_burst(cr, 256, 316, 150, 186, 150, 210, 3, 8);
    draw_burst(cr, 256, 316, 150, 186, -30, 30, 3, 8);
  } else if (key == "please") {
    f = {Eyes::Teary, Mouth::Smile, Brows::Worried, 1.0};
    p.left.hand = {240, 326};
    p.right.hand = {272, 326};
    draw_fox(cr, p);
    draw_sparkle(cr, 70, 160, 46, kGold);
    draw_sparkle(cr, 448, 150, 40, kSky);
    draw_sparkle(cr, 92, 330, 28, kSky);
  } else if (key == "wow") {
    f = {Eyes::Stars, Mouth::Laugh, Brows::None, 0.7};
    p.left.hand = {100, 250};
    p.right.hand = {412, 250};
    draw_fox(cr, p);
    draw_burst(cr, 256, 240, 200, 240, -160, -20, 6, 8);
    draw_sparkle(cr, 60, 360, 34, kGold);
  } else if (key == "lol") {
    f = {Eyes::Squeeze, Mouth::Laugh, Brows::None, 0.9};
    p.left.hand = {110, 440};
    p.right.hand = {380, 330};
    cairo_save(cr);
    cairo_translate(cr, 256, 300);
    cairo_rotate(cr, -0.32);
    cairo_translate(cr, -256, -300);
    draw_fox(cr, p);
    // These two tears are inside the turned frame and tilt with the head: (162, 200) ends up near
    // (135, 235). The pair after the restore uses untilted positions.
    draw_tear(cr, 162, 200, 14);
    draw_tear(cr, 350, 200, 14);
    cairo_restore(cr);
    draw_burst(cr, 90, 462, 20, 56, 190, 290, 3, 7);
    draw_tear(cr, 110, 170, 11);
    draw_tear(cr, 378, 120, 11);
  } else if (key == "facepalm") {
    f = {Eyes::Shut, Mouth::Wobbly, Brows::Worried, 0.2};
    p.right.hand = {276, 208};
    draw_fox(cr, p);
    // A broad back of the paw over the smaller round one, in the same brown, lying across the eye
    // line at y 222.
    ellipse_path(cr, 276, 206, 46, 38);
    fill_and_outline(cr, hex(0x6b3f2a));
    draw_sweat(cr, 152, 170, 17);
  } else if (key == "shrug") {
    f = {Eyes::Half, Mouth::Smirk, Brows::OneUp, 0.2};
    p.left.hand = {100, 318};
    p.right.hand = {412, 318};
    draw_fox(cr, p);
    for (double x : {100.0, 412.0}) {
      // Separate sub-paths let one ink_line() stroke both arcs with no line running between the
      // paws. In Cairo's y-down frame 1.25 to 1.75 pi passes over the top.
      cairo_new_sub_path(cr);
      cairo_arc(cr, x, 318, 48, 1.25 * M_PI, 1.75 * M_PI);
    }
    ink_line(cr, 6);
  } else if (key == "goodmorning") {
    f = {Eyes::Joy, Mouth::Grin, Brows::None, 0.8};
    p.left.hand = {100, 150};
    // The arm rises beside the head; left in front, it would be painted across the cheek.
    p.left.behind = true;
    draw_sunrise(cr, 414, 196, 62);
    draw_fox(cr, p);
    draw_sparkle(cr, 70, 300, 30, kGold);
  } else if (key == "goodnight") {
    f = {Eyes::Shut, Mouth::Cat, Brows::None, 0.5};
    p.left.hand = {200, 420};
    p.right.hand = {312, 420};
    draw_moon(cr, 90, 104, 50);
    draw_star(cr, 440, 80, 30, kGold);
    draw_star(cr, 470, 170, 20, kGold);
    draw_fox(cr, p);
    cairo_save(cr);
    cairo_translate(cr, 300, 126);
    cairo_rotate(cr, 0.3);
    draw_night_cap(cr, 0, 0, 170);
    cairo_restore(cr);
    draw_sleep_bubble(cr, 300, 298, 22);
  } else if (key == "coffee") {
    f = {Eyes::Joy, Mouth::Cat, Brows::None, 0.9};
    p.left.hand = {192, 372};
    p.right.hand = {312, 380};
    draw_fox(cr, p);
    draw_cup(cr, 256, 372, 110);
    // The cup has just been painted over both paws; bringing back the left one alone puts it in
    // front of the cup while the right stays beneath.
    draw_fox_paw(cr, {194, 376});
  } else if (key == "onmyway") {
    f = {Eyes::Open, Mouth::Grin, Brows::Up, 0.5};
    p.left.hand = {150, 300};
    p.right.hand = {372, 420};
    for (int i = 0; i < 3; ++i) {
      // Speed lines at y 230, 300 and 370, each starting 12 further right. They stay level because
      // the fox's lean is applied after them.
      const double y = 230 + i * 70;
      cairo_move_to(cr, 22 + i * 12, y);
      cairo_line_to(cr, 80 + i * 12, y);
    }
    ink_line(cr, 9);
    cairo_save(cr);
    // Leans the fox about 9 degrees to the right around a point near its feet.
    cairo_translate(cr, 256, 420);
    cairo_rotate(cr, 0.16);
    cairo_translate(cr, -256, -420);
    draw_fox(cr, p);
    cairo_restore(cr);
    draw_sweat(cr, 140, 150, 14);
    // Dust puffs behind the feet.
    for (const auto& puff : {std::array<double, 3>{96, 470, 20}, std::array<double, 3>{60, 448, 14}}) {
      // The puffs are a little flatter than circles: a radius of 20 across gives 16 down.
      ellipse_path(cr, puff[0], puff[1], puff[2], puff[2] * 0.8);
      set_colour(cr, hex(0xe4dccf));
      cairo_fill_preserve(cr);
      ink_line(cr, 5);
    }
  } else if (key == "busy") {
    f = {Eyes::Half, Mouth::Flat, Brows::Worried, 0.1};
    p.left.hand = {190, 424};
    p.right.hand = {322, 424};
    draw_fox(cr, p);
    draw_laptop(cr, 256, 486, 280);
    // The laptop may cover the paws of the pose, so they are painted again on top of it, slightly
    // further out and lower.
    draw_fox_paw(cr, {180, 436});
    draw_fox_paw(cr, {332, 436});
    draw_sweat(cr, 398, 158, 15);
    draw_sweat(cr, 434, 200, 11);
  } else if (key == "call") {
    f = {Eyes::Side, Mouth::Grin, Brows::None, 0.6};
    p.right.hand = {394, 262};
    draw_fox(cr, p);
    draw_handset(cr, 394, 216, 110, -70);
    draw_fox_paw(cr, {394, 262});
    draw_wave_marks(cr, 440, 190, 40, false);
  } else if (key == "birthday") {
    f = {Eyes::Joy, Mouth::Grin, Brows::None, 0.8};
    p.left.hand = {156, 440};
    p.right.hand = {356, 440};
    draw_confetti(cr, 5, 14, 24, 24, 488, 200);
    draw_fox(cr, p);
    draw_party_hat(cr, 196, 20, 226, 124, 90);
    draw_cake(cr, 256, 490, 210);
  } else if (key == "gift") {
    f = {Eyes::Open, Mouth::Grin, Brows::Up, 0.8};
    p.left.hand = {180, 396};
    p.right.hand = {332, 396};
    draw_fox(cr, p);
    draw_gift(cr, 256, 386, 140);
    // Within 5 of the pose's paws, so the new circles almost hide the old ones while gripping the
    // box from the front.
    draw_fox_paw(cr, {182, 400});
    draw_fox_paw(cr, {330, 400});
    draw_sparkle(cr, 84, 170, 40, kGold);
    draw_sparkle(cr, 444, 150, 34, kGold);
  } else if (key == "hug") {
    f = {Eyes::Joy, Mouth::Grin, Brows::None, 1.0};
    p.left.hand = {84, 296};
    p.right.hand = {428, 296};
    draw_fox(cr, p);
    draw_heart(cr, 96, 170, 44, kPink);
    draw_heart(cr, 432, 150, 36, hex(0xff7aa2));
  } else if (key == "heart") {
    f = {Eyes::Joy, Mouth::Smile, Brows::None, 1.0};
    p.left.hand = {176, 386};
    p.right.hand = {336, 386};
    draw_fox(cr, p);
    draw_heart(cr, 256, 396, 190, hex(0xff3d6e));
    draw_fox_paw(cr, {176, 386});
    draw_fox_paw(cr, {336, 386});
    draw_sparkle(cr, 80, 170, 36, kWhite);
  } else if (key == "kiss") {
    f = {Eyes::Wink, Mouth::Kiss, Brows::None, 1.0};
    p.right.hand = {334, 318};
    draw_fox(cr, p);
    draw_heart(cr, 424, 236, 56, kPink);
    draw_heart(cr, 462, 156, 34, hex(0xff7aa2));
  } else if (key == "bravo") {
    f = {Eyes::Joy, Mouth::Grin, Brows::None, 0.8};
    p.left.hand = {238, 380};
    p.right.hand = {276, 368};
    draw_fox(cr, p);
    draw_burst(cr, 257, 372, 58, 92, 165, 215, 3, 7);
    draw_burst(cr, 257, 372, 58, 92, -35, 15, 3, 7);
    draw_sparkle(cr, 86, 170, 44, kGold);
    draw_sparkle(cr, 430, 150, 44, kGold);
  } else if (key == "win") {
    f = {Eyes::Joy, Mouth::Laugh, Brows::None, 0.8};
    p.left.hand = {196, 118};
    p.right.hand = {316, 118};
    // Both raised arms pass behind the head; otherwise they would run across the face.
    p.left.behind = true;
    p.right.behind = true;
    draw_confetti(cr, 23, 18, 20, 140, 492, 320);
    draw_fox(cr, p);
    draw_trophy(cr, 256, 76, 130);
    // The paws return in front of the trophy, 18 higher than the arms' own ends.
    draw_fox_paw(cr, {196, 100});
    draw_fox_paw(cr, {316, 100});
  } else if (key == "hmm") {
    f = {Eyes::Monocle, Mouth::Flat, Brows::OneUp, 0.2};
    p.right.hand = {300, 330};
    draw_fox(cr, p);
  } else if (key == "bye") {
    f = {Eyes::Joy, Mouth::Smile, Brows::None, 0.6};
    p.left.hand = {84, 184};
    draw_fox(cr, p);
    draw_wave_marks(cr, 84, 184, 66, true);
    draw_heart(cr, 430, 150, 36, kPink);
  } else {
    return false;
  }
  return true;
}

}  // namespace

// Returns the entries in file order. die() does not return, so the first bad line ends the program
// and a caller never receives a partial list.
std::vector<StickerEntry> read_sticker_list(const std::string& path) {
  std::ifstream in(path);
  if (!in) die("cannot read " + path);
  std::vector<StickerEntry> out;
  std::set<std::string> seen;
  std::string line;
  // Counts blank and comment lines too, so the number in a message is the line's place in the
  // file, starting at 1.
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    // With Windows line ends a blank line arrives as a lone '\r'; unstripped, it would not count
    // as empty and would be reported as malformed.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The '#' must be the first character, and a line holding nothing but spaces is not blank
    // here: it goes on and fails for want of words.
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    StickerEntry e;
    std::string extra;
    // Exactly three words are wanted, so the attempt to read a fourth must fail; a trailing remark
    // such as "# note" therefore stops the program. The emoji is taken as it stands.
    if (!(words >> e.set >> e.key >> e.emoji) || (words >> extra)) {
      die(path + ":" + std::to_string(number) + ": want \"set key emoji\"");
    }
    // Has to come before the duplicate check: with '/' ruled out of both names, two different
    // pairs cannot join into the same string.
    if (!valid_name(e.set) || !valid_name(e.key)) die(path + ":" + std::to_string(number) + ": bad set or key");
    if (!seen.insert(e.set + "/" + e.key).second) die(path + ":" + std::to_string(number) + ": repeated sticker");
    out.push_back(e);
  }
  // Also catches a file made up of comments and blank lines.
  if (out.empty()) die(path + " lists no stickers");
  return out;
}

// The caller sets any scaling on the context first, as the drawings use fixed positions in the 512
// frame. An unknown set gives false, just as an unknown key does.
bool draw_sticker_figure(cairo_t* cr, const std::string& set, const std::string& key) {
  // Keeps colours, line widths and transforms set by the drawing from reaching the caller. Cairo
  // does not save the current path, so each shape has to use up its own.
  cairo_save(cr);
  const bool drawn = set == "mascot" ? mascot_sticker(cr, key) : set == "fox" ? fox_sticker(cr, key) : false;
  cairo_restore(cr);
  return drawn;
}

}  // namespace melvok_art
