// The built-in picture grounds behind chats: gradient skies, soft colour fields and layered
// scenes with a fine grain, each in a light and a dark style (the night scene has one style
// only), drawn upright for panes taller than wide and, for most, wide as well.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace melvok_art {

struct GroundPicture {
  std::string_view key;
  bool single;  // one picture for both styles: <key>.jpg, else <key>-light.jpg and <key>-dark.jpg
  bool wide;    // also drawn wide; soft fields scale to any shape and are not
};

// Every built-in picture ground, in the page's order.
std::span<const GroundPicture> ground_pictures();

// The sizes of the two folders' pictures and the most bytes one may take.
inline constexpr int kGroundUpright[2] = {1200, 1800};
inline constexpr int kGroundWide[2] = {2400, 1350};
inline constexpr std::size_t kGroundMaxBytes = 400 * 1024;

// One picture of `key` as JPEG bytes, `width` x `height`, in the dark or the light style.
std::string ground_jpeg(std::string_view key, bool dark, int width, int height, int quality);

}  // namespace melvok_art
