/*
 * Opens a recording with libavformat, decodes its best audio stream and resamples it to mono
 * 16-bit samples for the sink. Packets go through `Decoder::feed`, frames through `convert`, and
 * the samples straight on to the sink, so the whole recording is not held in memory. At the end
 * the codec has to be drained before the resampler is flushed. Success means that some samples
 * came out, even if decoding stopped early.
 */
#include "decode.hpp"

#include <memory>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace melvok_speech {
namespace {

// The libav free functions take the address of a pointer and set it to null. The deleters here
// receive the pointer by value, so they can pass the address of their own copy.
struct FormatClose {
  void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
struct CodecFree {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct SwrFree {
  void operator()(SwrContext* s) const { swr_free(&s); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};

// Borrows the codec, the resampler and the sink, which all have to outlive it; it owns just the
// frame and the sample buffer.
class Decoder {
 public:
  Decoder(AVCodecContext* codec, SwrContext* swr, const SampleSink& sink) : codec_(codec), swr_(swr), sink_(sink) {}

  // Feeds one packet (null: the end) and passes on every frame it gives; false once the
  // decoder failed or the sink asked to stop.
  bool feed(const AVPacket* packet) {
    // A null packet starts the draining and goes on to the loop whatever the send returns. Since
    // the loop empties the codec before a successful call returns, the next packet finds room.
    if (avcodec_send_packet(codec_, packet) < 0 && packet != nullptr) {
      // A damaged packet in the middle is skipped; the stream may go on.
      return true;
    }
    for (;;) {
      const int got = avcodec_receive_frame(codec_, frame_.get());
      // EAGAIN means that the codec wants another packet; EOF comes once it has been drained.
      if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return true;
      if (got < 0) return false;
      const bool going = convert(frame_.get());
      av_frame_unref(frame_.get());
      if (!going) return false;
    }
  }

  // What the resampler still holds.
  bool flush() { return convert(nullptr); }

  bool any() const { return any_; }

 private:
  bool convert(const AVFrame* frame) {
    const int in_count = frame ? frame->nb_samples : 0;
    // An upper bound that includes samples held back earlier: 1024 samples at 48 kHz make about
    // 341 at 16 kHz, plus those. With one channel of 16-bit samples, this count is also the number
    // of vector elements.
    const int room = swr_get_out_samples(swr_, in_count);
    if (room <= 0) return true;
    out_.resize(static_cast<std::size_t>(room));
    auto* out_ptr = reinterpret_cast<std::uint8_t*>(out_.data());
    const int made = swr_convert(swr_, &out_ptr, room, frame ? const_cast<const std::uint8_t**>(frame->extended_data) : nullptr,
                                 in_count);
    if (made < 0) return false;
    // The resampler may keep a short input for later, which is no failure; the sink is not called
    // with zero samples.
    if (made == 0) return true;
    // Set before the sink runs, so a recording whose first samples the sink refuses still counts
    // as decoded.
    any_ = true;
    return sink_(out_.data(), static_cast<std::size_t>(made));
  }

  AVCodecContext* codec_;
  SwrContext* swr_;
  const SampleSink& sink_;
  std::unique_ptr<AVFrame, FrameFree> frame_{av_frame_alloc()};
  // Reused for the next frame, so the sink must not keep the pointer after it returns.
  std::vector<std::int16_t> out_;
  bool any_ = false;
};

}  // namespace

bool audio_decode(const std::string& path, const SampleSink& sink) {
  av_log_set_level(AV_LOG_QUIET);
  AVFormatContext* raw_format = nullptr;
  if (avformat_open_input(&raw_format, path.c_str(), nullptr, nullptr) < 0) return false;
  std::unique_ptr<AVFormatContext, FormatClose> format(raw_format);
  if (avformat_find_stream_info(format.get(), nullptr) < 0) return false;

  const AVCodec* codec_kind = nullptr;
  const int stream = av_find_best_stream(format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &codec_kind, 0);
  if (stream < 0 || codec_kind == nullptr) return false;
  std::unique_ptr<AVCodecContext, CodecFree> codec(avcodec_alloc_context3(codec_kind));
  if (!codec) return false;
  if (avcodec_parameters_to_context(codec.get(), format->streams[stream]->codecpar) < 0) return false;
  if (avcodec_open2(codec.get(), codec_kind, nullptr) < 0) return false;
  if (codec->sample_rate <= 0 || codec->ch_layout.nb_channels <= 0) return false;

  AVChannelLayout in_layout{};
  // Some files give a channel count without saying which channel is which. The default layout for
  // that count stands in, for example stereo for 2, so the mix to mono is defined.
  if (codec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
    av_channel_layout_default(&in_layout, codec->ch_layout.nb_channels);
  } else if (av_channel_layout_copy(&in_layout, &codec->ch_layout) < 0) {
    return false;
  }
  AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
  SwrContext* raw_swr = nullptr;
  const int set = swr_alloc_set_opts2(&raw_swr, &mono, AV_SAMPLE_FMT_S16, kSpeechRate, &in_layout, codec->sample_fmt,
                                      codec->sample_rate, 0, nullptr);
  // The resampler has its own copy by now; releasing the layout before the result is checked
  // covers the failure path too.
  av_channel_layout_uninit(&in_layout);
  std::unique_ptr<SwrContext, SwrFree> swr(raw_swr);
  if (set < 0 || !swr || swr_init(swr.get()) < 0) return false;

  Decoder decoder(codec.get(), swr.get(), sink);
  std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
  if (!packet) return false;
  bool going = true;
  while (going) {
    const int read = av_read_frame(format.get(), packet.get());
    if (read < 0) break;  // the end, or a read failure: what came so far counts
    if (packet->stream_index == stream) going = decoder.feed(packet.get());
    // The packet is reused, so its data is released for skipped streams as well.
    av_packet_unref(packet.get());
  }
  // Draining the codec can still push frames into the resampler, so the flush comes last. After a
  // stop or a failure neither runs.
  if (going) going = decoder.feed(nullptr) && decoder.flush();
  return decoder.any();
}

}  // namespace melvok_speech
