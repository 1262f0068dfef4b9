// Drawing surfaces for the build-time pictures: a Cairo image surface with its context, and
// the finishing steps every sticker shares (a white cut-out border with a soft shadow).
#pragma once

#include <cairo.h>

#include <cstdint>
#include <string>

namespace melvok_art {

struct Colour {
  double r = 0, g = 0, b = 0, a = 1;
};

// 0xRRGGBB, fully opaque.
Colour hex(std::uint32_t rgb, double alpha = 1.0);
Colour mix(Colour a, Colour b, double t);
void set_colour(cairo_t* cr, Colour c);

[[noreturn]] void die(const std::string& message);

// A transparent ARGB32 picture (premultiplied, native byte order) with a drawing context.
class Canvas {
 public:
  Canvas(int width, int height);
  ~Canvas();
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;
  Canvas(Canvas&& other) noexcept;
  Canvas& operator=(Canvas&&) = delete;

  int width() const { return width_; }
  int height() const { return height_; }
  cairo_t* cr() { return cr_; }
  cairo_surface_t* surface() { return surface_; }
  // Pixel rows of the surface (flushed), `stride()` bytes apart.
  const unsigned char* data();
  int stride() const;
  void write_png(const std::string& path);

 private:
  int width_;
  int height_;
  cairo_surface_t* surface_;
  cairo_t* cr_;
};

// The figure on a white border `border` pixels wide that follows its outline, over a soft
// shadow below it: the look of a cut-out sticker.
Canvas cut_out(Canvas& figure, double border, Colour border_colour);

}  // namespace melvok_art
