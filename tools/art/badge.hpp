// Emoji from a colour emoji font (FreeType for the colour bitmaps, HarfBuzz to find the
// glyph of a sequence such as one with a variation selector), drawn into Cairo pictures.
#pragma once

#include <cairo.h>

#include <string>

namespace melvok_art {

class EmojiFont {
 public:
  explicit EmojiFont(const std::string& path);
  ~EmojiFont();
  EmojiFont(const EmojiFont&) = delete;
  EmojiFont& operator=(const EmojiFont&) = delete;

  // The emoji's colour picture scaled to fit a `size` square centred at (cx, cy).
  void draw(cairo_t* cr, const std::string& emoji, double cx, double cy, double size);

 private:
  struct Impl;
  Impl* impl_;
};

// A round badge holding the emoji: a white disc with a faint rim and shadow, the emoji inside.
void draw_badge(cairo_t* cr, EmojiFont& font, const std::string& emoji, double cx, double cy, double radius);

}  // namespace melvok_art
