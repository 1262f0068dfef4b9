// The wallpaper pictures of the development service's served packs: scenes drawn with the
// pictures' shapes in a light and a dark style, written as JPEG.
#pragma once

#include <string>
#include <string_view>

#include "canvas.hpp"

namespace melvok_art {

// The scenes one can ask for; any other name is drawn as the plain sky.
// "hills", "snow", "sea", "stars", "city", "meadow".
//
// One picture of `scene`, `width` x `height` pixels, as JPEG bytes at `quality` (1-100).
// `seed` varies the placement of the small things (stars, flakes, flowers).
std::string wallpaper_jpeg(std::string_view scene, bool dark, int width, int height, unsigned seed, int quality = 80);

// An opaque canvas as baseline JPEG bytes at `quality` (1-100); alpha is ignored.
std::string jpeg_encode(Canvas& canvas, int quality);

}  // namespace melvok_art
