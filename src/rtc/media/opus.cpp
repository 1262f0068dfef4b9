/*
 * Wraps libopus for mono voice, turning its error codes into failure texts. Each make function
 * puts the library object into an owning State before checking it, so every early return frees it.
 * The codecs carry state from frame to frame, so each voice needs its own object, with its frames
 * given in order.
 */
#include "rtc/media/opus.hpp"

#include <opus/opus.h>

#include <string>

namespace melvok_desktop::rtc::media {

namespace {
// The longest frame Opus carries: 120 ms.
constexpr int kMaxFrameSamples = 5760;
// An Opus packet of one frame is at most 1275 bytes; a little room above that.
constexpr int kMaxPacketBytes = 1500;

std::string opus_text(const char* what, int code) { return std::string(what) + ": " + opus_strerror(code); }
}  // namespace

// Inside this namespace the plain name means the wrapper class; the leading :: picks the library's
// type of the same name.
struct OpusEncoder::State {
  ::OpusEncoder* encoder = nullptr;
  ~State() {
    if (encoder) opus_encoder_destroy(encoder);
  }
};

struct OpusDecoder::State {
  ::OpusDecoder* decoder = nullptr;
  ~State() {
    if (decoder) opus_decoder_destroy(decoder);
  }
};

OpusEncoder::OpusEncoder(std::unique_ptr<State> state) : state_(std::move(state)) {}
OpusDecoder::OpusDecoder(std::unique_ptr<State> state) : state_(std::move(state)) {}

Result<std::unique_ptr<OpusEncoder>> OpusEncoder::make(int bitrate) {
  // At the upper limit a 20 ms frame is 510000 / 50 / 8 = 1275 bytes, which still fits
  // kMaxPacketBytes.
  if (bitrate < 6000 || bitrate > 510000) return fail("Opus bitrate out of range");
  int error = OPUS_OK;
  auto owned = std::make_unique<State>();
  owned->encoder = opus_encoder_create(kSampleRate, 1, OPUS_APPLICATION_VOIP, &error);
  if (error != OPUS_OK || owned->encoder == nullptr) return fail(opus_text("Opus encoder", error));
  ::OpusEncoder* state = owned->encoder;
  // The constructor is private, so make_unique cannot call it. From here the wrapper owns the
  // library object and `state` only borrows it for the settings below.
  std::unique_ptr<OpusEncoder> encoder(new OpusEncoder(std::move(owned)));
  if (int e = opus_encoder_ctl(state, OPUS_SET_BITRATE(bitrate)); e != OPUS_OK) return fail(opus_text("Opus bitrate", e));
  if (int e = opus_encoder_ctl(state, OPUS_SET_INBAND_FEC(0)); e != OPUS_OK) return fail(opus_text("Opus FEC", e));
  if (int e = opus_encoder_ctl(state, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE)); e != OPUS_OK) return fail(opus_text("Opus signal", e));
  return encoder;
}

// Defined here because destroying the unique_ptr needs the complete State, which the header only
// declares.
OpusEncoder::~OpusEncoder() = default;

Result<std::vector<std::uint8_t>> OpusEncoder::encode(std::span<const std::int16_t> pcm) {
  // The library reads 960 samples from the bare pointer whatever the span's length, so a shorter
  // span would be read past its end.
  if (pcm.size() != kFrameSamples) return fail("an Opus frame is 960 samples");
  std::vector<std::uint8_t> packet(kMaxPacketBytes);
  const int n = opus_encode(state_->encoder, pcm.data(), static_cast<int>(kFrameSamples), packet.data(), kMaxPacketBytes);
  if (n < 0) return fail(opus_text("Opus encode", n));
  packet.resize(static_cast<std::size_t>(n));
  return packet;
}

Result<std::unique_ptr<OpusDecoder>> OpusDecoder::make() {
  int error = OPUS_OK;
  auto owned = std::make_unique<State>();
  owned->decoder = opus_decoder_create(kSampleRate, 1, &error);
  if (error != OPUS_OK || owned->decoder == nullptr) return fail(opus_text("Opus decoder", error));
  return std::unique_ptr<OpusDecoder>(new OpusDecoder(std::move(owned)));
}

OpusDecoder::~OpusDecoder() = default;

Result<std::vector<std::int16_t>> OpusDecoder::decode(std::span<const std::uint8_t> packet) {
  // An empty packet would ask the decoder for concealment; that is `conceal`'s job.
  if (packet.empty()) return fail("empty Opus packet");
  // Sized for the longest packet, then cut to the count the library returns: a 20 ms packet
  // shrinks it from 5760 to 960 samples.
  std::vector<std::int16_t> pcm(kMaxFrameSamples);
  const int n = opus_decode(state_->decoder, packet.data(), static_cast<opus_int32>(packet.size()), pcm.data(), kMaxFrameSamples, 0);
  if (n < 0) return fail(opus_text("Opus decode", n));
  pcm.resize(static_cast<std::size_t>(n));
  return pcm;
}

std::vector<std::int16_t> OpusDecoder::conceal() {
  std::vector<std::int16_t> pcm(kFrameSamples, 0);
  // A null packet asks the library for concealment of exactly the length given. It also moves the
  // decoder's state on, so call it in the missing frame's place, before the next packet is
  // decoded.
  const int n = opus_decode(state_->decoder, nullptr, 0, pcm.data(), static_cast<int>(kFrameSamples), 0);
  // A decoder that cannot conceal (it has never decoded) gives silence.
  if (n < 0) std::fill(pcm.begin(), pcm.end(), 0);
  return pcm;
}

}  // namespace melvok_desktop::rtc::media
