/*
 * Turns the decoded frames of one remote video track into BMP files and keeps the newest in the
 * shared `pictures` map. The pump blocks on the stream, drops frames that come too early, and
 * hands the rest through plane checks, libyuv conversion or scaling, rotation and the BMP writer.
 * The slow picture work runs without the lock; `data.mutex` is held only to look at the current
 * call and to touch the map. The call's serial is checked before the conversion and again before
 * the store, because the call may end in between.
 */
#include "calls/pictures.hpp"

#include <libyuv/convert.h>
#include <libyuv/convert_argb.h>
#include <libyuv/scale.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

#include "base/clock.hpp"

namespace melvok_desktop::calls {
namespace {

constexpr std::uint32_t kBmpHeader = 54;

void put_u16(std::uint8_t* at, std::uint16_t v) {
  at[0] = static_cast<std::uint8_t>(v);
  at[1] = static_cast<std::uint8_t>(v >> 8);
}
void put_u32(std::uint8_t* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The clamp comes before the cast because converting a double outside the 32-bit range is
// undefined. Clearing the lowest bit makes the side even: 213.12 becomes 213, then 212. A result
// of 0 is raised to 2, so a very thin frame still has a picture.
std::uint32_t side_of(double exact) {
  double r = std::round(exact);  // half away from zero
  if (r < 0) r = 0;
  if (r > static_cast<double>(std::numeric_limits<std::uint32_t>::max())) r = std::numeric_limits<std::uint32_t>::max();
  auto side = static_cast<std::uint32_t>(r) & ~std::uint32_t{1};
  return side < 3 ? 2 : side;
}

// Plane pointers of a buffer, after checking that its bytes hold every plane its strides and
// sides name (a short buffer is refused rather than read past its end).
struct Planes {
  const std::uint8_t* y = nullptr;
  const std::uint8_t* u = nullptr;  // NV12: the UV plane
  const std::uint8_t* v = nullptr;
};

// Sizes are computed in 64 bits so that stride times rows cannot wrap and let a short buffer pass.
// Chroma sides round up: an I420 frame of 5 × 3 with strides 5, 3 and 3 needs 15 + 6 + 6 = 27
// bytes. For NV12 `v` stays null, since U and V share one plane whose stride must cover two bytes
// per chroma column.
std::optional<Planes> planes_of(const rtc::VideoBuffer& b) {
  const std::uint64_t rows_c = (std::uint64_t{b.height} + 1) / 2;
  const std::uint64_t cols_c = (std::uint64_t{b.width} + 1) / 2;
  const std::uint64_t size_y = std::uint64_t{b.stride_y} * b.height;
  if (b.stride_y < b.width) return std::nullopt;
  Planes p;
  p.y = b.data.data();
  if (b.format == rtc::VideoBuffer::Format::nv12) {
    if (b.stride_u < cols_c * 2) return std::nullopt;
    if (b.data.size() < size_y + std::uint64_t{b.stride_u} * rows_c) return std::nullopt;
    p.u = p.y + size_y;
    return p;
  }
  if (b.stride_u < cols_c || b.stride_v < cols_c) return std::nullopt;
  const std::uint64_t size_u = std::uint64_t{b.stride_u} * rows_c;
  if (b.data.size() < size_y + size_u + std::uint64_t{b.stride_v} * rows_c) return std::nullopt;
  p.u = p.y + size_y;
  p.v = p.u + size_u;
  return p;
}

}  // namespace

bool picture_key_is_screen(std::string_view key) { return key.ends_with("/screen"); }

// One scale serves both sides, which keeps the proportions up to rounding: 1000 × 333 with a limit
// of 640 gives 0.64, so 640 × 212. The test for 0 avoids a division by zero.
PictureSize picture_size(std::uint32_t width, std::uint32_t height, std::uint32_t max_side) {
  const double longest = static_cast<double>(std::max(width, height));
  const double scale = longest > 0 ? std::min(static_cast<double>(max_side) / longest, 1.0) : 1.0;
  return {side_of(width * scale), side_of(height * scale)};
}

// `src.data` must hold w × h × 4 bytes. Quarter turns swap the sides: in a picture 3 wide and 2
// high turned by 90, the pixel at (0, 0) lands at (1, 0) of a picture 2 wide and 3 high.
Pixels pixels_rotate(Pixels src, std::uint32_t rotation) {
  if (rotation != 90 && rotation != 180 && rotation != 270) return src;
  const std::uint32_t w = src.w;
  const std::uint32_t h = src.h;
  Pixels out;
  out.w = rotation == 180 ? w : h;
  out.h = rotation == 180 ? h : w;
  out.data.resize(src.data.size());
  const std::uint8_t* in = src.data.data();
  std::uint8_t* to = out.data.data();
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint32_t nx = x;
      std::uint32_t ny = y;
      if (rotation == 90) {
        nx = h - 1 - y;
        ny = x;
      } else if (rotation == 180) {
        nx = w - 1 - x;
        ny = h - 1 - y;
      } else {
        nx = y;
        ny = w - 1 - x;
      }
      std::memcpy(to + (std::size_t{ny} * out.w + nx) * 4, in + (std::size_t{y} * w + x) * 4, 4);
    }
  }
  return out;
}

// The vector starts zeroed, so header fields not written here, compression among them, stay 0.
// Rows of 4-byte pixels already meet BMP's 4-byte row alignment and can be copied in one piece. If
// `data` is shorter than the sides say, the rest of the picture stays zero.
std::vector<std::uint8_t> bmp_build(const Pixels& pixels) {
  const std::size_t body = std::size_t{pixels.w} * pixels.h * 4;
  std::vector<std::uint8_t> file(kBmpHeader + body, 0);
  std::uint8_t* p = file.data();
  p[0] = 'B';
  p[1] = 'M';
  put_u32(p + 2, static_cast<std::uint32_t>(kBmpHeader + body));
  put_u32(p + 10, kBmpHeader);
  put_u32(p + 14, 40);
  put_u32(p + 18, pixels.w);
  // Widened before the minus so the negation is done on a signed value; a height of 360 is stored
  // as 0xFFFFFE98, which reads back as -360.
  put_u32(p + 22, static_cast<std::uint32_t>(-static_cast<std::int64_t>(pixels.h)));
  put_u16(p + 26, 1);
  put_u16(p + 28, 32);
  if (body > 0) std::memcpy(p + kBmpHeader, pixels.data.data(), std::min(body, pixels.data.size()));
  return file;
}

// Also gives none when the buffer is too short for its planes. The limit is applied before the
// rotation, which is fine because it bounds the longer side whichever way the picture is turned.
std::optional<Pixels> frame_picture(const rtc::VideoFrame& frame, std::uint32_t max_side) {
  if (!frame.buffer) return std::nullopt;
  const rtc::VideoBuffer& b = *frame.buffer;
  const std::uint32_t W = b.width;
  const std::uint32_t H = b.height;
  if (W == 0 || H == 0) return std::nullopt;
  const auto planes = planes_of(b);
  if (!planes) return std::nullopt;
  const bool nv12 = b.format == rtc::VideoBuffer::Format::nv12;
  const PictureSize size = picture_size(W, H, max_side);

  Pixels out;
  out.w = size.w;
  out.h = size.h;
  out.data.resize(std::size_t{size.w} * size.h * 4);
  const int stride = static_cast<int>(size.w * 4);
  // Taken only by frames within the limit whose sides are both even; others need the scaler.
  // libyuv's ARGB lies in memory as blue, green, red, alpha, the order that `Pixels` and the BMP
  // rows use.
  if (size.w == W && size.h == H) {
    if (nv12) {
      libyuv::NV12ToARGB(planes->y, static_cast<int>(b.stride_y), planes->u, static_cast<int>(b.stride_u),
                         out.data.data(), stride, static_cast<int>(W), static_cast<int>(H));
    } else {
      libyuv::I420ToARGB(planes->y, static_cast<int>(b.stride_y), planes->u, static_cast<int>(b.stride_u), planes->v,
                         static_cast<int>(b.stride_v), out.data.data(), stride, static_cast<int>(W),
                         static_cast<int>(H));
    }
    return pixels_rotate(std::move(out), frame.rotation);
  }

  // Through I420: an NV12 frame is split first, then the scaler makes the picture's size.
  const int cw = static_cast<int>((W + 1) / 2);
  const int ch = static_cast<int>((H + 1) / 2);
  // Owns the planes of a split NV12 frame. It must outlive the scaling below, as `sy`, `su` and
  // `sv` then point into it; for I420 it stays empty and they point into the frame itself.
  std::vector<std::uint8_t> split;
  const std::uint8_t* sy = planes->y;
  const std::uint8_t* su = planes->u;
  const std::uint8_t* sv = planes->v;
  int sy_stride = static_cast<int>(b.stride_y);
  int su_stride = static_cast<int>(b.stride_u);
  int sv_stride = static_cast<int>(b.stride_v);
  if (nv12) {
    split.resize(std::size_t{W} * H + 2 * std::size_t(cw) * ch);
    std::uint8_t* y = split.data();
    std::uint8_t* u = y + std::size_t{W} * H;
    std::uint8_t* v = u + std::size_t(cw) * ch;
    libyuv::NV12ToI420(planes->y, static_cast<int>(b.stride_y), planes->u, static_cast<int>(b.stride_u), y,
                       static_cast<int>(W), u, cw, v, cw, static_cast<int>(W), static_cast<int>(H));
    sy = y;
    su = u;
    sv = v;
    sy_stride = static_cast<int>(W);
    su_stride = cw;
    sv_stride = cw;
  }
  const int dw = static_cast<int>(size.w);
  const int dh = static_cast<int>(size.h);
  const int dcw = (dw + 1) / 2;
  const int dch = (dh + 1) / 2;
  std::vector<std::uint8_t> scaled(std::size_t(dw) * dh + 2 * std::size_t(dcw) * dch);
  std::uint8_t* dy = scaled.data();
  std::uint8_t* du = dy + std::size_t(dw) * dh;
  std::uint8_t* dv = du + std::size_t(dcw) * dch;
  libyuv::I420Scale(sy, sy_stride, su, su_stride, sv, sv_stride, static_cast<int>(W), static_cast<int>(H), dy, dw,
                    du, dcw, dv, dcw, dw, dh, libyuv::kFilterBox);
  libyuv::I420ToARGB(dy, dw, du, dcw, dv, dcw, out.data.data(), stride, dw, dh);
  return pixels_rotate(std::move(out), frame.rotation);
}

void picture_pump(std::string key, std::shared_ptr<rtc::FrameStream> stream, Calls calls, std::uint64_t serial,
                  std::uint64_t interval_ms, std::uint32_t max_side) {
  auto& data = *calls.shared;
  // Call it with `data.mutex` held. Comparing serials keeps a pump of an earlier call from taking
  // a later call for its own.
  const auto holds_call = [&] { return data.call && data.call->serial == serial; };
  // The first frame is taken at once.
  std::int64_t last = clock().steady_ms() - 1000;
  while (stream) {
    auto frame = stream->next();
    if (!frame) break;
    {
      std::lock_guard lock(data.mutex);
      if (!holds_call()) break;
    }
    const std::int64_t now = clock().steady_ms();
    // With an interval of 60 and frames at 0, 33 and 66 ms, the first and third are used. A clock
    // reading before `last` counts as no time gone.
    const std::int64_t elapsed = now > last ? now - last : 0;
    if (static_cast<std::uint64_t>(elapsed) < interval_ms) continue;
    // Set before the conversion, so a frame that yields no picture uses up its interval too.
    last = now;
    auto pixels = frame_picture(*frame, max_side);
    if (!pixels) continue;
    const std::uint32_t w = pixels->w;
    const std::uint32_t h = pixels->h;
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(bmp_build(*pixels));
    // Frees the raw pixels before waiting for the lock; the BMP already holds a copy.
    pixels.reset();
    std::lock_guard lock(data.mutex);
    if (!holds_call()) break;
    auto& entry = data.pictures[key];
    // The new number is read from the old entry before that entry is replaced, so `n` rises by one
    // with each picture stored under the key.
    entry = CallPicture{std::move(bytes), entry.n + 1, w, h};
  }
  {
    std::lock_guard lock(data.mutex);
    data.pictures.erase(key);
  }
  // The loop can also end because the call is over while the stream still runs, so the stream is
  // closed here. A null stream skips the loop, yet the key is still erased above.
  if (stream) stream->close();
}

}  // namespace melvok_desktop::calls
