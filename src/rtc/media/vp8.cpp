/*
 * Turns I420 pictures into VP8 frames and back through libvpx, set up for live calls. The encoder
 * checks a picture's layout, reopens the codec when the size changes, hands the planes over
 * without copying and collects the frame in the same call. The decoder copies the library's
 * picture into a tightly packed buffer that the caller owns. Both codecs predict from earlier
 * frames, so each stream needs its own object and its frames in order.
 */
#include "rtc/media/vp8.hpp"

#include <vpx/vp8cx.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>
#include <vpx/vpx_encoder.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>

namespace melvok_desktop::rtc::media {

namespace {

constexpr std::uint32_t kMaxSide = 8192;

std::string vpx_text(const char* what, vpx_codec_ctx_t* ctx) {
  std::string text = std::string(what) + ": " + vpx_codec_error(ctx);
  return text;
}

// Where the planes of an I420 buffer start: one after the other, as the strides say.
struct Planes {
  std::size_t u = 0;
  std::size_t v = 0;
  std::size_t end = 0;
};
// Chroma has half the rows, rounded up. A 5x3 picture with strides 5, 3 and 3 has two chroma rows:
// u starts at 15, v at 21, and the buffer ends at 27. Widening to size_t before multiplying keeps
// large strides from overflowing 32 bits.
Planes i420_planes(const VideoBuffer& b) {
  const std::size_t chroma_rows = (b.height + 1) / 2;
  Planes p;
  p.u = std::size_t{b.stride_y} * b.height;
  p.v = p.u + std::size_t{b.stride_u} * chroma_rows;
  p.end = p.v + std::size_t{b.stride_v} * chroma_rows;
  return p;
}

}  // namespace

struct Vp8Encoder::State {
  vpx_codec_ctx_t ctx{};
  // True only between a successful init and the destroy, so close can be called at any time and
  // more than once.
  bool open = false;
};

struct Vp8Decoder::State {
  vpx_codec_ctx_t ctx{};
};

Vp8Encoder::Vp8Encoder(std::uint32_t bitrate, double fps, bool screencast)
    : state_(std::make_unique<State>()), bitrate_(bitrate), fps_(fps), screencast_(screencast) {}

Vp8Encoder::~Vp8Encoder() { close(); }

void Vp8Encoder::close() {
  if (state_->open) vpx_codec_destroy(&state_->ctx);
  state_->open = false;
}

Result<std::unique_ptr<Vp8Encoder>> Vp8Encoder::make(std::uint32_t w, std::uint32_t h, std::uint32_t bitrate, double fps,
                                                     bool screencast) {
  // Written as a negated range so that NaN, which fails every comparison, is refused too.
  if (!(fps > 0 && fps <= 120)) return fail("VP8 frame rate out of range");
  if (bitrate < 10000) return fail("VP8 bitrate out of range");
  std::unique_ptr<Vp8Encoder> encoder(new Vp8Encoder(bitrate, fps, screencast));
  if (auto opened = encoder->open(w, h); !opened) return fail(opened.error());
  return encoder;
}

Status Vp8Encoder::open(std::uint32_t w, std::uint32_t h) {
  // Checked before close, so a refused size leaves the running codec as it was.
  if (w == 0 || h == 0 || w > kMaxSide || h > kMaxSide) return fail("VP8 picture size out of range");
  close();
  vpx_codec_enc_cfg_t cfg{};
  if (vpx_codec_enc_config_default(vpx_codec_vp8_cx(), &cfg, 0) != VPX_CODEC_OK) return fail("VP8 encoder configuration");
  cfg.g_w = w;
  cfg.g_h = h;
  // Ticks of 1/90000 s, the unit of the times given to encode, which therefore pass through
  // unscaled.
  cfg.g_timebase.num = 1;
  cfg.g_timebase.den = 90000;
  // libvpx takes kilobits: 1500000 becomes 1500.
  cfg.rc_target_bitrate = std::max<std::uint32_t>(10, bitrate_ / 1000);
  cfg.g_error_resilient = VPX_ERROR_RESILIENT_DEFAULT;
  // No lookahead: the encoder holds no pictures back, so encode can collect a picture's frame
  // right after giving it in.
  cfg.g_lag_in_frames = 0;
  cfg.g_pass = VPX_RC_ONE_PASS;
  cfg.rc_end_usage = VPX_CBR;
  // No frames are dropped to meet the bitrate and, with the next line, the picture is never scaled
  // down; the quantizer has to absorb the load.
  cfg.rc_dropframe_thresh = 0;
  cfg.rc_resize_allowed = 0;
  cfg.rc_min_quantizer = 2;
  // A higher quantizer is coarser, so a shared screen may not get as coarse as a camera picture.
  cfg.rc_max_quantizer = screencast_ ? 52 : 56;
  cfg.rc_undershoot_pct = 100;
  cfg.rc_overshoot_pct = 15;
  // The three buffer sizes are in milliseconds of data at the target bitrate, not in bytes.
  cfg.rc_buf_initial_sz = 500;
  cfg.rc_buf_optimal_sz = 600;
  cfg.rc_buf_sz = 1000;
  // Key frames come when asked for (a new subscriber) and at least every few seconds.
  cfg.kf_mode = VPX_KF_AUTO;
  // Counted in frames, ten seconds' worth: 300 at 30 fps. The floor of 1 matters only below 0.1
  // fps.
  cfg.kf_max_dist = static_cast<unsigned>(std::max(1.0, fps_ * 10));
  // hardware_concurrency may answer 0 when the count is unknown.
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  cfg.g_threads = (std::size_t{w} * h >= 1280 * 720) ? std::min(4u, cores) : std::min(2u, cores);
  if (vpx_codec_enc_init(&state_->ctx, vpx_codec_vp8_cx(), &cfg, 0) != VPX_CODEC_OK)
    return fail(vpx_text("VP8 encoder", &state_->ctx));
  state_->open = true;
  vpx_codec_control(&state_->ctx, VP8E_SET_CPUUSED, -6);
  vpx_codec_control(&state_->ctx, VP8E_SET_NOISE_SENSITIVITY, 0);
  vpx_codec_control(&state_->ctx, VP8E_SET_STATIC_THRESHOLD, 1);
  vpx_codec_control(&state_->ctx, VP8E_SET_SCREEN_CONTENT_MODE, screencast_ ? 1 : 0);
  // Limits a key frame to three times the average frame: at 1500000 bit/s and 30 fps that is
  // 150000 bits instead of 50000. This keeps a key frame from flooding the link.
  vpx_codec_control(&state_->ctx, VP8E_SET_MAX_INTRA_BITRATE_PCT, 300);
  width_ = w;
  height_ = h;
  return {};
}

Result<std::optional<Vp8Encoder::Out>> Vp8Encoder::encode(const VideoBuffer& i420, std::uint64_t pts90k, bool force_key) {
  if (i420.format != VideoBuffer::Format::i420) return fail("the VP8 encoder takes I420 pictures");
  const std::uint32_t cw = (i420.width + 1) / 2;
  // Strides may be wider than the rows (padding) but not narrower, or rows would overlap. The size
  // check below then keeps the encoder from reading past the data.
  if (i420.width == 0 || i420.height == 0 || i420.stride_y < i420.width || i420.stride_u < cw || i420.stride_v < cw)
    return fail("malformed picture");
  const auto planes = i420_planes(i420);
  if (i420.data.size() < planes.end) return fail("malformed picture");
  if (i420.width != width_ || i420.height != height_) {
    if (auto opened = open(i420.width, i420.height); !opened) return fail(opened.error());
  }
  // A failed reopen leaves the codec closed while width_ and height_ keep the old size, so this
  // check, not the size comparison, stops a picture of that size.
  if (!state_->open) return fail("VP8 encoder not open");

  vpx_image_t img{};
  // The picture is only read; libvpx's image type has no const planes.
  auto* base = const_cast<std::uint8_t*>(i420.data.data());
  // The wrap works out planes for its own packed layout; the lines after it put in the real starts
  // and strides, without which a padded picture would come out skewed.
  if (!vpx_img_wrap(&img, VPX_IMG_FMT_I420, i420.width, i420.height, 1, base)) return fail("VP8 picture");
  img.planes[VPX_PLANE_Y] = base;
  img.planes[VPX_PLANE_U] = base + planes.u;
  img.planes[VPX_PLANE_V] = base + planes.v;
  img.stride[VPX_PLANE_Y] = static_cast<int>(i420.stride_y);
  img.stride[VPX_PLANE_U] = static_cast<int>(i420.stride_u);
  img.stride[VPX_PLANE_V] = static_cast<int>(i420.stride_v);

  // The encoder needs rising times; a repeated or earlier one moves just past the last.
  if (have_pts_ && pts90k <= last_pts_) pts90k = last_pts_ + 1;
  // Stored before the encode call, so a failed picture still uses up its time. After 3000, a
  // second 3000 goes in as 3001.
  have_pts_ = true;
  last_pts_ = pts90k;
  // The nominal length of one frame in the same ticks: 3000 at 30 fps.
  const auto duration = static_cast<unsigned long>(std::max(1.0, 90000.0 / fps_));
  const vpx_enc_frame_flags_t flags = force_key ? VPX_EFLAG_FORCE_KF : 0;
  if (vpx_codec_encode(&state_->ctx, &img, static_cast<vpx_codec_pts_t>(pts90k), duration, flags, VPX_DL_REALTIME) !=
      VPX_CODEC_OK)
    return fail(vpx_text("VP8 encode", &state_->ctx));

  // Stays empty when the library gives no frame for this picture, which is not an error.
  std::optional<Out> out;
  vpx_codec_iter_t iter = nullptr;
  while (const vpx_codec_cx_pkt_t* pkt = vpx_codec_get_cx_data(&state_->ctx, &iter)) {
    if (pkt->kind != VPX_CODEC_CX_FRAME_PKT) continue;
    if (!out) out.emplace();
    const auto* bytes = static_cast<const std::uint8_t*>(pkt->data.frame.buf);
    // Copied because the packet's memory belongs to the encoder and is reused by later calls.
    out->bytes.insert(out->bytes.end(), bytes, bytes + pkt->data.frame.sz);
    if (pkt->data.frame.flags & VPX_FRAME_IS_KEY) out->key = true;
  }
  return out;
}

// This State is a placeholder: make replaces it with one whose init has succeeded, so a failed
// init never reaches the destructor below.
Vp8Decoder::Vp8Decoder() : state_(std::make_unique<State>()) {}

Vp8Decoder::~Vp8Decoder() { vpx_codec_destroy(&state_->ctx); }

Result<std::unique_ptr<Vp8Decoder>> Vp8Decoder::make() {
  auto state = std::make_unique<State>();
  vpx_codec_dec_cfg_t cfg{};
  cfg.threads = 1;
  if (vpx_codec_dec_init(&state->ctx, vpx_codec_vp8_dx(), &cfg, 0) != VPX_CODEC_OK)
    return fail(vpx_text("VP8 decoder", &state->ctx));
  std::unique_ptr<Vp8Decoder> decoder(new Vp8Decoder());
  decoder->state_ = std::move(state);
  return decoder;
}

Result<std::optional<VideoBuffer>> Vp8Decoder::decode(std::span<const std::uint8_t> frame) {
  if (frame.empty()) return fail("empty VP8 frame");
  if (vpx_codec_decode(&state_->ctx, frame.data(), static_cast<unsigned>(frame.size()), nullptr, 0) != VPX_CODEC_OK)
    return fail(vpx_text("VP8 decode", &state_->ctx));
  vpx_image_t* last = nullptr;
  vpx_codec_iter_t iter = nullptr;
  while (vpx_image_t* img = vpx_codec_get_frame(&state_->ctx, &iter)) last = img;
  // A valid frame may carry nothing to show; that gives an empty result, not a failure.
  if (!last) return std::optional<VideoBuffer>{};
  if (last->fmt != VPX_IMG_FMT_I420 || last->d_w == 0 || last->d_h == 0) return fail("VP8 decode: unexpected picture");

  VideoBuffer out;
  out.format = VideoBuffer::Format::i420;
  out.width = last->d_w;
  out.height = last->d_h;
  const std::uint32_t cw = (out.width + 1) / 2;
  const std::uint32_t ch = (out.height + 1) / 2;
  out.stride_y = out.width;
  out.stride_u = cw;
  out.stride_v = cw;
  // Packed without padding, chroma rounded up: 5x3 takes 15 + 2 * 3 * 2 = 27 bytes.
  out.data.resize(std::size_t{out.width} * out.height + 2 * std::size_t{cw} * ch);
  // Goes row by row because the library's strides include padding that the packed buffer lacks.
  // The copy is needed since the decoder may reuse its picture on the next call.
  auto copy_plane = [](std::uint8_t* dst, std::uint32_t dst_stride, const std::uint8_t* src, int src_stride,
                       std::uint32_t row_bytes, std::uint32_t rows) {
    for (std::uint32_t r = 0; r < rows; ++r)
      std::memcpy(dst + std::size_t{r} * dst_stride, src + static_cast<std::ptrdiff_t>(r) * src_stride, row_bytes);
  };
  std::uint8_t* y = out.data.data();
  std::uint8_t* u = y + std::size_t{out.width} * out.height;
  std::uint8_t* v = u + std::size_t{cw} * ch;
  copy_plane(y, out.stride_y, last->planes[VPX_PLANE_Y], last->stride[VPX_PLANE_Y], out.width, out.height);
  copy_plane(u, cw, last->planes[VPX_PLANE_U], last->stride[VPX_PLANE_U], cw, ch);
  copy_plane(v, cw, last->planes[VPX_PLANE_V], last->stride[VPX_PLANE_V], cw, ch);
  return std::optional<VideoBuffer>(std::move(out));
}

}  // namespace melvok_desktop::rtc::media
