// rtc_tiles_bench: the CPU of a call showing sixteen remote cameras.
//
// Each of 16 streams is a VP8 camera of 640×360 at 15 fps (800 kbit/s, the room client's
// camera rate), made beforehand from a moving synthetic picture (a scrolling texture, a moving
// square and a little noise, different per stream) and sealed with the room's media key, as
// the relay would forward it. Then, for 10 s of wall time, every stream is fed at its own
// 15 fps pace through the receive path of the room client: the media message opened
// (AES-128-GCM), the frame decoded to I420 and handed to the track's frame stream, where the
// call's picture pump (`picture_pump`) takes it, scales it to the camera limit, turns it into
// ARGB and stores it as a BMP file in the calls record. One thread per stream feeds and
// decodes (the client's decoder thread per remote track), one per stream pumps (the call's
// media job per remote track).
//
// Printed: CPU seconds per wall second over the timed part (getrusage of the process, user
// and system), goal at most 1 core; frames decoded, pictures stored and frames the pump never
// took (a newer one replaced them), and the decode time per frame.
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "calls/calls.hpp"
#include "calls/pictures.hpp"
#include "rtc/frame_crypto.hpp"
#include "rtc/media/vp8.hpp"
#include "rtc/rtc.hpp"

namespace rtc = melvok_desktop::rtc;
namespace calls = melvok_desktop::calls;
using steady = std::chrono::steady_clock;

namespace {

constexpr int kStreams = 16;
constexpr std::uint32_t kWidth = 640;
constexpr std::uint32_t kHeight = 360;
constexpr int kFps = 15;
constexpr std::uint32_t kBitrate = 800'000;
constexpr int kSeconds = 10;
constexpr int kFrames = kFps * kSeconds;
constexpr std::uint64_t kSerial = 7;
constexpr std::string_view kMediaKey = "bWVkaWEga2V5IG9mIHRoZSB0aWxlcyBiZW5jaG1hcmsh";  // 44 characters

std::uint32_t mix(std::uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352dU;
  x ^= x >> 15;
  x *= 0x846ca68bU;
  x ^= x >> 16;
  return x;
}

// Frame `i` of stream `s`: a texture scrolling diagonally, a bright square crossing the
// picture, and two levels of noise on the luma (a camera's grain), chroma drifting slowly.
rtc::VideoBuffer picture(int s, int i) {
  auto b = rtc::VideoBuffer::i420(kWidth, kHeight);
  const int dx = i * (2 + s % 3);
  const int dy = i * (1 + s % 2);
  const int sq_x = (i * 7 + s * 37) % static_cast<int>(kWidth - 80);
  const int sq_y = (i * 3 + s * 19) % static_cast<int>(kHeight - 80);
  std::uint8_t* y = b.plane_y();
  for (std::uint32_t r = 0; r < kHeight; ++r) {
    for (std::uint32_t c = 0; c < kWidth; ++c) {
      const std::uint32_t tx = (c + static_cast<std::uint32_t>(dx)) / 8;
      const std::uint32_t ty = (r + static_cast<std::uint32_t>(dy)) / 8;
      int v = 40 + static_cast<int>(mix(tx * 131 + ty * 7919 + static_cast<std::uint32_t>(s)) % 160);
      v += static_cast<int>(mix(r * kWidth + c + static_cast<std::uint32_t>(i) * 104729) % 5) - 2;
      const int ic = static_cast<int>(c);
      const int ir = static_cast<int>(r);
      if (ic >= sq_x && ic < sq_x + 80 && ir >= sq_y && ir < sq_y + 80) v = 235;
      y[std::size_t{r} * b.stride_y + c] = static_cast<std::uint8_t>(std::clamp(v, 16, 235));
    }
  }
  const std::uint32_t cw = (kWidth + 1) / 2;
  const std::uint32_t ch = (kHeight + 1) / 2;
  for (std::uint32_t r = 0; r < ch; ++r) {
    for (std::uint32_t c = 0; c < cw; ++c) {
      b.plane_u()[std::size_t{r} * b.stride_u + c] = static_cast<std::uint8_t>(96 + (c + static_cast<std::uint32_t>(i + s * 9)) % 64);
      b.plane_v()[std::size_t{r} * b.stride_v + c] = static_cast<std::uint8_t>(96 + (r + static_cast<std::uint32_t>(i * 2 + s * 5)) % 64);
    }
  }
  return b;
}

struct Stream {
  std::vector<std::vector<std::uint8_t>> messages;  // the sealed media messages, in order
  std::size_t bytes = 0;
};

// Encodes and seals the stream's frames (not timed).
Stream stream_make(int s, const rtc::KeyProvider& keys) {
  auto encoder = rtc::media::Vp8Encoder::make(kWidth, kHeight, kBitrate, kFps, false);
  if (!encoder) throw std::runtime_error("Vp8Encoder: " + encoder.error());
  rtc::FrameSealer sealer;
  Stream out;
  std::uint32_t sequence = 0;
  for (int i = 0; i < kFrames; ++i) {
    const std::uint64_t pts = static_cast<std::uint64_t>(i) * 90'000 / kFps;
    auto encoded = (*encoder)->encode(picture(s, i), pts, i == 0);
    if (!encoded) throw std::runtime_error("encode: " + encoded.error());
    if (!encoded->has_value()) continue;
    rtc::MediaHeader header;
    header.kind = rtc::TrackKind::video;
    header.key_frame = (*encoded)->key;
    header.track = 2;
    header.sequence = sequence++;
    header.timestamp = pts;
    auto sealed = sealer.seal(keys, header, (*encoded)->bytes);
    if (!sealed) throw std::runtime_error("seal: " + sealed.error());
    out.bytes += sealed->size();
    out.messages.push_back(std::move(*sealed));
  }
  return out;
}

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  const auto sec = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return sec(u.ru_utime) + sec(u.ru_stime);
}

struct Counts {
  std::atomic<std::uint64_t> decoded{0};
  std::atomic<std::uint64_t> refused{0};
  std::atomic<std::uint64_t> decode_ns{0};
};

// The client's receive path of one remote camera, paced at 15 fps from `start`: open the
// message, decode, hand the frame to the stream; the stream ends after the last frame.
void feed(const Stream& stream, const rtc::KeyProvider& keys, rtc::FrameStream& out, steady::time_point start,
          Counts& counts) {
  auto decoder = rtc::media::Vp8Decoder::make();
  if (!decoder) throw std::runtime_error("Vp8Decoder: " + decoder.error());
  const auto period = std::chrono::nanoseconds(1'000'000'000 / kFps);
  for (std::size_t i = 0; i < stream.messages.size(); ++i) {
    std::this_thread::sleep_until(start + period * static_cast<std::int64_t>(i));
    auto opened = rtc::frame_open(keys, stream.messages[i]);
    if (!opened) {
      counts.refused.fetch_add(1);
      continue;
    }
    const auto t0 = steady::now();
    auto decoded = (*decoder)->decode(opened->payload);
    counts.decode_ns.fetch_add(static_cast<std::uint64_t>(std::chrono::nanoseconds(steady::now() - t0).count()));
    if (!decoded || !decoded->has_value()) {
      counts.refused.fetch_add(1);
      continue;
    }
    counts.decoded.fetch_add(1);
    rtc::VideoFrame frame;
    frame.buffer = std::make_shared<const rtc::VideoBuffer>(std::move(**decoded));
    frame.timestamp_us = std::chrono::duration_cast<std::chrono::microseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
    out.push(std::move(frame));
  }
  // Let the pump take the last frame before the stream ends.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  out.end();
}

}  // namespace

int main() {
#ifndef __OPTIMIZE__
  std::printf("note: built without optimisation; the figures of an optimised build are the ones that count\n");
#endif
  try {
    auto keys = std::make_shared<rtc::KeyProvider>();
    keys->set_shared_key(0, kMediaKey);

    // The streams, encoded in parallel before the timing.
    std::vector<Stream> streams(kStreams);
    {
      std::vector<std::thread> makers;
      std::vector<std::string> errors(kStreams);
      for (int s = 0; s < kStreams; ++s) {
        makers.emplace_back([&, s] {
          try {
            streams[static_cast<std::size_t>(s)] = stream_make(s, *keys);
          } catch (const std::exception& e) {
            errors[static_cast<std::size_t>(s)] = e.what();
          }
        });
      }
      for (auto& t : makers) t.join();
      for (const auto& e : errors)
        if (!e.empty()) throw std::runtime_error(e);
    }
    std::size_t total_bytes = 0;
    for (const auto& s : streams) total_bytes += s.bytes;

    // The call the pumps belong to.
    calls::Calls record;
    {
      std::lock_guard lock(record.shared->mutex);
      calls::CallSlot slot;
      slot.serial = kSerial;
      slot.phase = calls::CallPhase::active;
      slot.video = true;
      record.shared->call = std::move(slot);
    }

    Counts counts;
    std::vector<std::shared_ptr<rtc::FrameStream>> frame_streams;
    for (int s = 0; s < kStreams; ++s) frame_streams.push_back(std::make_shared<rtc::FrameStream>());

    // The pictures stored, read by a watcher every 20 ms (the record keeps only the newest).
    std::atomic<bool> watching{true};
    std::vector<std::uint64_t> stored(kStreams, 0);
    std::uint32_t pic_w = 0, pic_h = 0;
    std::size_t pic_bytes = 0;
    std::thread watcher([&] {
      while (watching.load()) {
        {
          std::lock_guard lock(record.shared->mutex);
          for (int s = 0; s < kStreams; ++s) {
            const auto it = record.shared->pictures.find("tile" + std::to_string(s));
            if (it == record.shared->pictures.end()) continue;
            stored[static_cast<std::size_t>(s)] = it->second.n;
            pic_w = it->second.w;
            pic_h = it->second.h;
            pic_bytes = it->second.bytes ? it->second.bytes->size() : 0;
          }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });

    const double cpu0 = cpu_seconds();
    const auto wall0 = steady::now();
    const auto start = wall0 + std::chrono::milliseconds(50);
    std::vector<std::thread> threads;
    for (int s = 0; s < kStreams; ++s) {
      threads.emplace_back(calls::picture_pump, "tile" + std::to_string(s), frame_streams[static_cast<std::size_t>(s)],
                           record, kSerial, calls::kCameraIntervalMs, calls::kCameraMaxSide);
    }
    std::vector<std::string> errors(kStreams);
    std::vector<std::thread> feeders;
    for (int s = 0; s < kStreams; ++s) {
      feeders.emplace_back([&, s] {
        try {
          feed(streams[static_cast<std::size_t>(s)], *keys, *frame_streams[static_cast<std::size_t>(s)], start, counts);
        } catch (const std::exception& e) {
          errors[static_cast<std::size_t>(s)] = e.what();
          frame_streams[static_cast<std::size_t>(s)]->end();
        }
      });
    }
    for (auto& t : feeders) t.join();
    for (auto& t : threads) t.join();
    const double wall = std::chrono::duration<double>(steady::now() - wall0).count();
    const double cpu = cpu_seconds() - cpu0;
    watching = false;
    watcher.join();
    for (const auto& e : errors)
      if (!e.empty()) throw std::runtime_error(e);

    std::uint64_t pictures = 0;
    for (auto n : stored) pictures += n;
    const std::uint64_t decoded = counts.decoded.load();
    std::printf("%d VP8 %ux%u streams at %d fps, %d s each, %.0f kbit/s on average per stream:\n", kStreams, kWidth,
                kHeight, kFps, kSeconds,
                static_cast<double>(total_bytes) * 8 / kSeconds / kStreams / 1000);
    std::printf("  frames decoded %llu of %d, refused %llu; decode %.2f ms per frame\n",
                static_cast<unsigned long long>(decoded), kStreams * kFrames,
                static_cast<unsigned long long>(counts.refused.load()),
                decoded ? static_cast<double>(counts.decode_ns.load()) / 1e6 / static_cast<double>(decoded) : 0.0);
    std::printf("  pictures stored %llu (%ux%u, %zu bytes each); frames the pump left for a newer one %llu\n",
                static_cast<unsigned long long>(pictures), pic_w, pic_h, pic_bytes,
                static_cast<unsigned long long>(decoded > pictures ? decoded - pictures : 0));
    std::printf("  CPU %.2f s over %.2f s wall: %.2f cores (goal <= 1)\n", cpu, wall, cpu / wall);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "rtc_tiles_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
