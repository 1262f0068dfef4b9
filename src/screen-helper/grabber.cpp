#include "grabber.hpp"

#include <gdk/gdkx.h>
#include <libyuv/convert_from_argb.h>

#include <algorithm>
#include <cstring>

#include "wire.hpp"

namespace melvok_screen {
namespace {

// The X server's 32-bit TrueColor pixels in memory order B, G, R, X: what libyuv calls ARGB.
bool bgrx(const XImage* image) {
  return image->bits_per_pixel == 32 && image->byte_order == LSBFirst && image->red_mask == 0xff0000 &&
         image->green_mask == 0x00ff00 && image->blue_mask == 0x0000ff;
}

}  // namespace

Grabber::Grabber(GdkDisplay* display)
    : gdk_(display),
      display_(GDK_DISPLAY_XDISPLAY(display)),
      root_(DefaultRootWindow(display_)),
      visual_(DefaultVisual(display_, DefaultScreen(display_))),
      depth_(DefaultDepth(display_, DefaultScreen(display_))) {
  shm_ = XShmQueryExtension(display_) == True;
}

Grabber::~Grabber() { image_drop(); }

void Grabber::image_drop() {
  if (!image_) return;
  if (shm_) {
    gdk_x11_display_error_trap_push(gdk_);
    XShmDetach(display_, &segment_);
    gdk_x11_display_error_trap_pop_ignored(gdk_);
    image_->data = nullptr;  // the segment is not the image's to free
    XDestroyImage(image_);
    shmdt(segment_.shmaddr);
  } else {
    XDestroyImage(image_);
  }
  image_ = nullptr;
  segment_ = {};
}

bool Grabber::image_for(int width, int height) {
  if (image_ && image_->width == width && image_->height == height) return true;
  image_drop();
  if (!shm_) return true;  // a plain image is made by each take
  image_ = XShmCreateImage(display_, visual_, static_cast<unsigned>(depth_), ZPixmap, nullptr, &segment_,
                           static_cast<unsigned>(width), static_cast<unsigned>(height));
  if (!image_) return false;
  // Without a segment the server can attach (a display on another computer, or the system's
  // limits reached), pictures come the slower way, through the connection.
  const auto without_shm = [&](void* at) {
    image_->data = nullptr;
    XDestroyImage(image_);
    if (at) shmdt(at);
    image_ = nullptr;
    segment_ = {};
    shm_ = false;
    return true;
  };
  const std::size_t bytes = static_cast<std::size_t>(image_->bytes_per_line) * static_cast<std::size_t>(height);
  segment_.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (segment_.shmid < 0) return without_shm(nullptr);
  void* at = shmat(segment_.shmid, nullptr, 0);
  if (at == reinterpret_cast<void*>(-1)) {
    shmctl(segment_.shmid, IPC_RMID, nullptr);
    return without_shm(nullptr);
  }
  segment_.shmaddr = image_->data = static_cast<char*>(at);
  segment_.readOnly = False;
  gdk_x11_display_error_trap_push(gdk_);
  const bool attached = XShmAttach(display_, &segment_) == True;
  const int error = gdk_x11_display_error_trap_pop(gdk_);  // waits until the server attached it
  // Marked for removal at once: the segment goes away with the last of the two attachments,
  // however this program ends.
  shmctl(segment_.shmid, IPC_RMID, nullptr);
  if (!attached || error != 0) return without_shm(at);
  return true;
}

Grabber::Outcome Grabber::take(const Region& region) {
  if (shm_) {
    if (!image_for(region.width, region.height)) return Outcome::failed;
    gdk_x11_display_error_trap_push(gdk_);
    const bool got = XShmGetImage(display_, root_, image_, region.x, region.y, AllPlanes) == True;
    const int error = gdk_x11_display_error_trap_pop(gdk_);
    return got && error == 0 ? Outcome::taken : Outcome::failed;
  }
  image_drop();
  gdk_x11_display_error_trap_push(gdk_);
  image_ = XGetImage(display_, root_, region.x, region.y, static_cast<unsigned>(region.width),
                     static_cast<unsigned>(region.height), AllPlanes, ZPixmap);
  const int error = gdk_x11_display_error_trap_pop(gdk_);
  return image_ && error == 0 ? Outcome::taken : Outcome::failed;
}

std::optional<std::pair<int, int>> Grabber::window_size(Window window) {
  XWindowAttributes attributes{};
  gdk_x11_display_error_trap_push(gdk_);
  const bool known = XGetWindowAttributes(display_, window, &attributes) != 0;
  const int error = gdk_x11_display_error_trap_pop(gdk_);
  if (!known || error != 0) return std::nullopt;
  return std::pair{attributes.width, attributes.height};
}

Grabber::Outcome Grabber::grab(const Target& target, Picture& out) {
  // Keep the connection's queue drained: events of the chooser's time still arrive.
  while (XPending(display_) > 0) {
    XEvent ignored;
    XNextEvent(display_, &ignored);
  }

  Region wanted{target.x, target.y, target.width, target.height};
  if (target.kind == Target::Kind::window) {
    XWindowAttributes attributes{};
    Window child = 0;
    gdk_x11_display_error_trap_push(gdk_);
    const bool known = XGetWindowAttributes(display_, target.window, &attributes) != 0;
    const bool placed = known && XTranslateCoordinates(display_, target.window, root_, 0, 0, &wanted.x,
                                                        &wanted.y, &child) != 0;
    const int error = gdk_x11_display_error_trap_pop(gdk_);
    if (!known || error != 0) return Outcome::gone;
    if (!placed || attributes.map_state != IsViewable) return Outcome::skipped;
    wanted.width = attributes.width;
    wanted.height = attributes.height;
  }
  const std::uint32_t width = picture_side(wanted.width);
  const std::uint32_t height = picture_side(wanted.height);
  wanted.width = static_cast<int>(width);
  wanted.height = static_cast<int>(height);

  // Only the part of the region on the root window can be taken; the rest stays black.
  XWindowAttributes root{};
  gdk_x11_display_error_trap_push(gdk_);
  const bool root_known = XGetWindowAttributes(display_, root_, &root) != 0;
  if (gdk_x11_display_error_trap_pop(gdk_) != 0 || !root_known) return Outcome::failed;
  Region part;
  part.x = std::max(wanted.x, 0);
  part.y = std::max(wanted.y, 0);
  part.width = std::min(wanted.x + wanted.width, root.width) - part.x;
  part.height = std::min(wanted.y + wanted.height, root.height) - part.y;

  const std::uint8_t* pixels = nullptr;
  int stride = 0;
  const bool whole = part.x == wanted.x && part.y == wanted.y && part.width == wanted.width &&
                     part.height == wanted.height;
  if (part.width > 0 && part.height > 0) {
    const Outcome taken = take(part);
    if (taken != Outcome::taken) return taken;
    if (!bgrx(image_)) return Outcome::failed;
  }
  if (whole) {
    pixels = reinterpret_cast<const std::uint8_t*>(image_->data);
    stride = image_->bytes_per_line;
  } else {
    const std::size_t row = static_cast<std::size_t>(width) * 4;
    canvas_.assign(row * height, 0);
    if (part.width > 0 && part.height > 0) {
      const std::size_t left = static_cast<std::size_t>(part.x - wanted.x) * 4;
      for (int y = 0; y < part.height; ++y) {
        const auto* from = reinterpret_cast<const std::uint8_t*>(image_->data) +
                           static_cast<std::size_t>(y) * static_cast<std::size_t>(image_->bytes_per_line);
        std::uint8_t* to = canvas_.data() + static_cast<std::size_t>(part.y - wanted.y + y) * row + left;
        std::memcpy(to, from, static_cast<std::size_t>(part.width) * 4);
      }
    }
    pixels = canvas_.data();
    stride = static_cast<int>(row);
  }

  out.width = width;
  out.height = height;
  const std::size_t luma = static_cast<std::size_t>(width) * height;
  out.nv12.resize(luma + luma / 2);
  if (libyuv::ARGBToNV12(pixels, stride, out.nv12.data(), static_cast<int>(width), out.nv12.data() + luma,
                         static_cast<int>(width), static_cast<int>(width), static_cast<int>(height)) != 0) {
    return Outcome::failed;
  }
  return Outcome::taken;
}

}  // namespace melvok_screen
