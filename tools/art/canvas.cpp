#include "canvas.hpp"

#include <cmath>
#include <cstdlib>
#include <iostream>

namespace melvok_art {

Colour hex(std::uint32_t rgb, double alpha) {
  return {((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0, (rgb & 0xff) / 255.0, alpha};
}

Colour mix(Colour a, Colour b, double t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t};
}

void set_colour(cairo_t* cr, Colour c) { cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a); }

void die(const std::string& message) {
  std::cerr << "melvok-art: " << message << "\n";
  std::exit(1);
}

Canvas::Canvas(int width, int height)
    : width_(width),
      height_(height),
      surface_(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height)),
      cr_(cairo_create(surface_)) {
  if (cairo_surface_status(surface_) != CAIRO_STATUS_SUCCESS || cairo_status(cr_) != CAIRO_STATUS_SUCCESS) {
    die("cannot make a picture surface");
  }
  cairo_set_line_join(cr_, CAIRO_LINE_JOIN_ROUND);
  cairo_set_line_cap(cr_, CAIRO_LINE_CAP_ROUND);
}

Canvas::~Canvas() {
  if (cr_) cairo_destroy(cr_);
  if (surface_) cairo_surface_destroy(surface_);
}

Canvas::Canvas(Canvas&& other) noexcept
    : width_(other.width_), height_(other.height_), surface_(other.surface_), cr_(other.cr_) {
  other.surface_ = nullptr;
  other.cr_ = nullptr;
}

const unsigned char* Canvas::data() {
  cairo_surface_flush(surface_);
  return cairo_image_surface_get_data(surface_);
}

int Canvas::stride() const { return cairo_image_surface_get_stride(surface_); }

void Canvas::write_png(const std::string& path) {
  cairo_surface_flush(surface_);
  if (cairo_surface_write_to_png(surface_, path.c_str()) != CAIRO_STATUS_SUCCESS) die("cannot write " + path);
}

namespace {

// The figure's shape grown by `radius`: its alpha painted at offsets around two circles.
void grow(cairo_t* cr, cairo_surface_t* shape, double radius) {
  const int steps = 32;
  for (double r : {radius, radius * 0.5}) {
    for (int i = 0; i < steps; ++i) {
      const double a = 2 * M_PI * i / steps;
      cairo_mask_surface(cr, shape, r * std::cos(a), r * std::sin(a));
    }
  }
  cairo_mask_surface(cr, shape, 0, 0);
}

}  // namespace

Canvas cut_out(Canvas& figure, double border, Colour border_colour) {
  cairo_surface_flush(figure.surface());
  Canvas edge(figure.width(), figure.height());
  cairo_set_source_rgba(edge.cr(), 1, 1, 1, 1);
  grow(edge.cr(), figure.surface(), border);

  Canvas out(figure.width(), figure.height());
  cairo_t* cr = out.cr();
  // The shadow: the grown shape, dark and faint, a little below.
  cairo_set_source_rgba(cr, 0.1, 0.05, 0.2, 0.16);
  cairo_mask_surface(cr, edge.surface(), 0, border * 0.55);
  set_colour(cr, border_colour);
  cairo_mask_surface(cr, edge.surface(), 0, 0);
  cairo_set_source_surface(cr, figure.surface(), 0, 0);
  cairo_paint(cr);
  return out;
}

}  // namespace melvok_art
