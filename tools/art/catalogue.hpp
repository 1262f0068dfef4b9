// The built-in sticker catalogue: the list file (set, key, emoji a line) and the drawing of
// each sticker's figure from the characters, faces and props.
#pragma once

#include <cairo.h>

#include <string>
#include <vector>

namespace melvok_art {

struct StickerEntry {
  std::string set;
  std::string key;
  std::string emoji;
};

// Reads the list: one "set key emoji" a line; blank lines and lines starting with '#' are
// skipped. A malformed line, a repeated set/key or an empty list stops the program.
std::vector<StickerEntry> read_sticker_list(const std::string& path);

// Draws the figure of one sticker (without its border or badge) into a 512 x 512 frame.
// False when the catalogue has no drawing for it.
bool draw_sticker_figure(cairo_t* cr, const std::string& set, const std::string& key);

}  // namespace melvok_art
