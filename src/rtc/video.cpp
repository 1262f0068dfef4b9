// Video buffers on libyuv: the planes of I420 and NV12 pictures, conversion, scaling and the
// 32-bit pixels the call pictures are made of.
#include <libyuv/convert.h>
#include <libyuv/convert_argb.h>
#include <libyuv/planar_functions.h>
#include <libyuv/scale.h>

#include <stdexcept>

#include "rtc/rtc.hpp"

namespace melvok_desktop::rtc {

namespace {

// Rounds up so an odd last column or row still has a chroma sample: 4 gives 2, 5 gives 3.
std::uint32_t half_up(std::uint32_t side) { return (side + 1) / 2; }

// Bytes before the second and the third plane.
std::size_t second_plane_offset(const VideoBuffer& b) { return std::size_t{b.stride_y} * b.height; }
// The chroma plane has half the picture's rows, rounded up. A tight 5 × 3 I420 picture has 15 luma
// bytes and 3 × 2 U bytes, so V starts at 21. Widening a stride to size_t first keeps the product
// from wrapping at 32 bits.
std::size_t third_plane_offset(const VideoBuffer& b) {
  return second_plane_offset(b) + std::size_t{b.stride_u} * half_up(b.height);
}

// NV12 has no third plane, so the offset of one is already its end. Both formats come to the same
// tight size: 5 × 3 takes 21 + 6 = 27 bytes as I420 and 15 + 6 × 2 = 27 as NV12.
std::size_t needed_bytes(const VideoBuffer& b) {
  if (b.format == VideoBuffer::Format::nv12) return third_plane_offset(b);
  return third_plane_offset(b) + std::size_t{b.stride_v} * half_up(b.height);
}

// A buffer whose strides or data do not hold its picture is a programming error of its maker;
// libyuv would read past the end.
void check_complete(const VideoBuffer& b) {
  // An NV12 chroma row holds a U and a V byte for each pair of columns, so width 5 needs 6 bytes,
  // one more than its luma row.
  const auto chroma_row = b.format == VideoBuffer::Format::nv12 ? 2 * half_up(b.width) : half_up(b.width);
  // The strides are tested as well as the size because needed_bytes trusts them: a stride that is
  // too short would also shrink the size asked for. Longer strides pass, so padded rows are
  // allowed.
  if (b.stride_y < b.width || b.stride_u < chroma_row ||
      (b.format == VideoBuffer::Format::i420 && b.stride_v < half_up(b.width)) || b.data.size() < needed_bytes(b)) {
    throw std::logic_error("video buffer smaller than its picture");
  }
}

}  // namespace

VideoBuffer VideoBuffer::i420(std::uint32_t width, std::uint32_t height) {
  VideoBuffer b;
  b.format = Format::i420;
  b.width = width;
  b.height = height;
  b.stride_y = width;
  b.stride_u = half_up(width);
  b.stride_v = half_up(width);
  // needed_bytes reads the format, height and strides, so they must be set before this. A zero
  // side gives an empty vector.
  b.data.assign(needed_bytes(b), 0);
  return b;
}

VideoBuffer VideoBuffer::nv12(std::uint32_t width, std::uint32_t height) {
  VideoBuffer b;
  b.format = Format::nv12;
  b.width = width;
  b.height = height;
  b.stride_y = width;
  b.stride_u = 2 * half_up(width);
  b.stride_v = 0;
  b.data.assign(needed_bytes(b), 0);
  return b;
}

const std::uint8_t* VideoBuffer::plane_y() const { return data.data(); }
// Worked out from the stride and height at each call, so changing those fields moves the plane,
// and resizing `data` invalidates the pointer.
const std::uint8_t* VideoBuffer::plane_u() const { return data.data() + second_plane_offset(*this); }
const std::uint8_t* VideoBuffer::plane_v() const {
  // Null for NV12, whose V samples sit between the U samples in the second plane.
  return format == Format::i420 ? data.data() + third_plane_offset(*this) : nullptr;
}
std::uint8_t* VideoBuffer::plane_y() { return data.data(); }
std::uint8_t* VideoBuffer::plane_u() { return data.data() + second_plane_offset(*this); }
std::uint8_t* VideoBuffer::plane_v() { return format == Format::i420 ? data.data() + third_plane_offset(*this) : nullptr; }

VideoBuffer VideoBuffer::to_i420() const {
  auto out = i420(width, height);
  // An empty picture returns before the check, so its strides and data may be anything.
  if (width == 0 || height == 0) return out;
  check_complete(*this);
  const int w = static_cast<int>(width);
  const int h = static_cast<int>(height);
  if (format == Format::nv12) {
    libyuv::NV12ToI420(plane_y(), static_cast<int>(stride_y), plane_u(), static_cast<int>(stride_u), out.plane_y(),
                       static_cast<int>(out.stride_y), out.plane_u(), static_cast<int>(out.stride_u), out.plane_v(),
                       static_cast<int>(out.stride_v), w, h);
  } else {
    // Copied through both sets of strides, which drops any row padding: the result is tight even
    // when the source is not.
    libyuv::I420Copy(plane_y(), static_cast<int>(stride_y), plane_u(), static_cast<int>(stride_u), plane_v(),
                     static_cast<int>(stride_v), out.plane_y(), static_cast<int>(out.stride_y), out.plane_u(),
                     static_cast<int>(out.stride_u), out.plane_v(), static_cast<int>(out.stride_v), w, h);
  }
  return out;
}

VideoBuffer VideoBuffer::scaled(std::uint32_t new_width, std::uint32_t new_height) const {
  // The scaler below takes three separate planes, so NV12 is converted first. The recursion goes
  // one level deep, as to_i420 always gives I420.
  if (format == Format::nv12) return to_i420().scaled(new_width, new_height);
  auto out = i420(new_width, new_height);
  // With no source pixels or no target pixels the result is the zero-filled buffer of the
  // requested size.
  if (new_width == 0 || new_height == 0 || width == 0 || height == 0) return out;
  check_complete(*this);
  libyuv::I420Scale(plane_y(), static_cast<int>(stride_y), plane_u(), static_cast<int>(stride_u), plane_v(),
                    static_cast<int>(stride_v), static_cast<int>(width), static_cast<int>(height), out.plane_y(),
                    static_cast<int>(out.stride_y), out.plane_u(), static_cast<int>(out.stride_u), out.plane_v(),
                    static_cast<int>(out.stride_v), static_cast<int>(new_width), static_cast<int>(new_height),
                    libyuv::kFilterBox);
  return out;
}

void VideoBuffer::to_argb(std::uint8_t* out, std::uint32_t stride) const {
  if (width == 0 || height == 0) return;
  check_complete(*this);
  // Only the row length can be tested here; the caller answers for `out` holding stride × height
  // bytes. A picture 640 wide needs a stride of at least 2560.
  if (stride < 4 * width) throw std::logic_error("pixel rows shorter than the picture");
  const int w = static_cast<int>(width);
  const int h = static_cast<int>(height);
  // libyuv's "ARGB" is one 32-bit word per pixel, stored blue, green, red, alpha; both
  // conversions use the BT.601 limited-range matrix.
  if (format == Format::nv12) {
    libyuv::NV12ToARGB(plane_y(), static_cast<int>(stride_y), plane_u(), static_cast<int>(stride_u), out,
                       static_cast<int>(stride), w, h);
  } else {
    libyuv::I420ToARGB(plane_y(), static_cast<int>(stride_y), plane_u(), static_cast<int>(stride_u), plane_v(),
                       static_cast<int>(stride_v), out, static_cast<int>(stride), w, h);
  }
}

}  // namespace melvok_desktop::rtc
