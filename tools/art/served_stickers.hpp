// The sticker packs the development service serves: a few small packs drawn with the
// pictures' shapes (never the built-in stickers' characters), each sticker a WebP picture.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace melvok_art {

struct ServedSticker {
  std::string key;
  std::string emoji;
  std::string webp;
};

struct ServedStickerPack {
  std::string id;
  // The title by language code; one entry with an empty code: a plain title text.
  std::vector<std::pair<std::string, std::string>> title;
  std::vector<ServedSticker> stickers;
};

// Draws the packs, each picture `size` pixels square.
std::vector<ServedStickerPack> served_sticker_packs(int size = 160);

}  // namespace melvok_art
