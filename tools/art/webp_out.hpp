// WebP writing of a canvas: its premultiplied pixels made straight RGBA and encoded with
// their alpha channel.
#pragma once

#include <string>

#include "canvas.hpp"

namespace melvok_art {

// The canvas as WebP bytes: lossy at `quality` (0-100) with a lossless alpha plane, or
// lossless when `quality` is 100 or more.
std::string webp_encode(Canvas& canvas, float quality);

// Writes bytes to a file whole: into "<path>.part", then renamed over `path`.
void write_whole(const std::string& path, const std::string& bytes);

}  // namespace melvok_art
