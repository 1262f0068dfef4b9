// calls_bench_peer: one end of a call for calls_bench, as a process of its own so that it has
// its own sound backend and its own CPU figure.
//
//   calls_bench_peer talker|echo camera|audio
//
// Reads one line of JSON from its standard input: {url, token, key, ca} (the room pass, the
// media key's text and the service's CA file; never on the command line, which other users
// can read). Joins the room through the real room client over the relay, publishes the
// microphone (and with "camera" a 640×360 camera at 15 fps of a moving synthetic picture),
// and shows the remote camera the way a call does (its frames pumped into pictures).
//  - talker: the null microphone clicks once a second.
//  - echo: whatever the speaker plays goes back into the microphone (as an open speaker
//    would), so the talker hears its own clicks again.
// Prints "ready" once the remote microphone (and camera) is subscribed. Then takes "start"
// and "stop" lines; after "stop" prints one line of JSON {sent, heard, pictures, to} with the
// instants (steady clock nanoseconds, which every process of the machine shares) of the
// clicks made and heard between the two, the remote camera's pictures made, and the instant
// of the stop, and leaves.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "calls/calls.hpp"
#include "calls/pictures.hpp"
#include "rtc/client/client.hpp"
#include "rtc/media/audio_backend.hpp"
#include "rtc/rtc.hpp"
#include "service/http_client.hpp"
#include "support/null_audio.hpp"

namespace rtc = melvok_desktop::rtc;
namespace media = melvok_desktop::rtc::media;
namespace calls = melvok_desktop::calls;
using melvok_desktop::Result;
using steady = std::chrono::steady_clock;

namespace {

constexpr std::uint32_t kWidth = 640;
constexpr std::uint32_t kHeight = 360;
constexpr int kCameraFps = 15;
constexpr std::uint64_t kSerial = 1;
constexpr std::size_t kEchoHeld = 960 * 3;  // at most three periods wait to go back

// The null backend with the speaker's sound fed back into the microphone: the capture
// period carries the oldest played samples not yet sent back (silence when none wait).
class EchoAudio final : public media::AudioBackend {
 public:
  explicit EchoAudio(std::shared_ptr<melvok_test::NullAudio> null) : null_(std::move(null)) {}
  std::vector<rtc::AudioDevice> recording() override { return null_->recording(); }
  std::vector<rtc::AudioDevice> playout() override { return null_->playout(); }
  Result<std::shared_ptr<void>> open_capture(std::string device_id, CaptureFn fn) override {
    return null_->open_capture(std::move(device_id), [this, fn = std::move(fn),
                                                      pcm = std::vector<std::int16_t>()](std::span<const std::int16_t> in) mutable {
      pcm.assign(in.size(), 0);
      {
        std::lock_guard lock(mutex_);
        const std::size_t n = std::min(in.size(), played_.size());
        std::copy_n(played_.begin(), n, pcm.begin());
        played_.erase(played_.begin(), played_.begin() + static_cast<std::ptrdiff_t>(n));
      }
      fn(std::span<const std::int16_t>(pcm));
    });
  }
  Result<std::shared_ptr<void>> open_playout(std::string device_id, PlayoutFn fn) override {
    return null_->open_playout(std::move(device_id), [this, fn = std::move(fn)](std::span<std::int16_t> out) {
      fn(out);
      std::lock_guard lock(mutex_);
      played_.insert(played_.end(), out.begin(), out.end());
      while (played_.size() > kEchoHeld) played_.pop_front();
    });
  }

 private:
  std::shared_ptr<melvok_test::NullAudio> null_;
  std::mutex mutex_;
  std::deque<std::int16_t> played_;
};

// A moving camera picture: a slowly scrolling gradient with a bright square crossing it and
// a little grain, so the encoder has motion and detail to code.
rtc::VideoBuffer camera_picture(int i, std::uint32_t seed) {
  auto b = rtc::VideoBuffer::i420(kWidth, kHeight);
  const int sq_x = (i * 6) % static_cast<int>(kWidth - 96);
  const int sq_y = (i * 3) % static_cast<int>(kHeight - 96);
  std::uint32_t noise = seed * 2654435761U + static_cast<std::uint32_t>(i);
  for (std::uint32_t r = 0; r < kHeight; ++r) {
    std::uint8_t* row = b.plane_y() + std::size_t{r} * b.stride_y;
    for (std::uint32_t c = 0; c < kWidth; ++c) {
      noise = noise * 1664525U + 1013904223U;
      int v = 32 + static_cast<int>((c + r + static_cast<std::uint32_t>(i) * 2) % 192) + static_cast<int>(noise >> 30) - 2;
      const int ic = static_cast<int>(c);
      const int ir = static_cast<int>(r);
      if (ic >= sq_x && ic < sq_x + 96 && ir >= sq_y && ir < sq_y + 96) v = 230;
      row[c] = static_cast<std::uint8_t>(std::clamp(v, 16, 235));
    }
  }
  const std::size_t chroma = std::size_t{(kWidth + 1) / 2} * ((kHeight + 1) / 2);
  std::fill_n(b.plane_u(), chroma, static_cast<std::uint8_t>(110 + (i % 30)));
  std::fill_n(b.plane_v(), chroma, static_cast<std::uint8_t>(140 - (i % 30)));
  return b;
}

std::vector<std::int64_t> since(const std::vector<steady::time_point>& instants, steady::time_point from,
                                steady::time_point to) {
  std::vector<std::int64_t> out;
  for (const auto t : instants) {
    if (t >= from && t <= to) out.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count());
  }
  return out;
}

int run(const std::string& role, bool camera) {
  std::string line;
  if (!std::getline(std::cin, line)) throw std::runtime_error("no pass on the standard input");
  const auto pass = nlohmann::json::parse(line);
  melvok_desktop::service::test_hooks::set_extra_ca_file(pass.at("ca").get<std::string>());

  auto null = std::make_shared<melvok_test::NullAudio>();
  if (role == "talker") {
    null->source_clicks();
    media::audio_backend_install(null);
  } else {
    null->source_silence();
    media::audio_backend_install(std::make_shared<EchoAudio>(null));
  }

  auto keys = std::make_shared<rtc::KeyProvider>();
  keys->set_shared_key(0, pass.at("key").get<std::string>());
  auto connector = rtc::client::make_connector();
  auto warm = connector->warm();
  if (!warm) throw std::runtime_error("warm: " + warm.error());
  rtc::RoomOptions options;
  options.key_provider = keys;
  auto joined = connector->connect(pass.at("url").get<std::string>(), pass.at("token").get<std::string>(), options);
  if (!joined) throw std::runtime_error("connect: " + joined.error());
  const std::shared_ptr<rtc::Room> room = *joined;

  auto mic = room->microphone();
  if (!mic) throw std::runtime_error("microphone: " + mic.error());
  rtc::PublishOptions mic_options;
  mic_options.source = rtc::TrackSource::microphone;
  auto mic_track = room->publish_audio("mic", *mic, mic_options);
  if (!mic_track) throw std::runtime_error("publish mic: " + mic_track.error());

  std::atomic<bool> running{true};
  std::thread camera_feed;
  std::shared_ptr<rtc::LocalVideoTrack> camera_track;
  if (camera) {
    auto source = std::make_shared<rtc::VideoSource>(kWidth, kHeight, false);
    rtc::PublishOptions video_options;
    video_options.source = rtc::TrackSource::camera;
    video_options.max_framerate = kCameraFps;
    auto published = room->publish_video("camera", source, video_options);
    if (!published) throw std::runtime_error("publish camera: " + published.error());
    camera_track = *published;
    const std::uint32_t seed = role == "talker" ? 1 : 2;
    camera_feed = std::thread([&running, source, seed] {
      // A camera gives pictures as they come; the program hands each on as one frame.
      const auto start = steady::now();
      const auto period = std::chrono::nanoseconds(1'000'000'000 / kCameraFps);
      for (int i = 0; running.load(); ++i) {
        std::this_thread::sleep_until(start + period * i);
        rtc::VideoFrame frame;
        frame.buffer = std::make_shared<const rtc::VideoBuffer>(camera_picture(i, seed));
        frame.timestamp_us = std::chrono::duration_cast<std::chrono::microseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
        source->capture(std::move(frame));
      }
    });
  }

  // The call record the remote camera's pictures go to.
  calls::Calls record;
  {
    std::lock_guard lock(record.shared->mutex);
    calls::CallSlot slot;
    slot.serial = kSerial;
    slot.phase = calls::CallPhase::active;
    slot.video = camera;
    record.shared->call = std::move(slot);
  }

  // The room's events: the remote tracks as they are subscribed, a pump per remote camera.
  std::atomic<bool> heard_mic{false};
  std::atomic<bool> seen_camera{false};
  std::vector<std::thread> pumps;
  std::thread events([&] {
    auto queue = room->events();
    for (;;) {
      auto e = queue->next();
      if (!e) return;
      if (const auto* s = std::get_if<rtc::event::TrackSubscribed>(&*e)) {
        if (s->publication.kind == rtc::TrackKind::audio) heard_mic = true;
        if (s->publication.kind == rtc::TrackKind::video) {
          auto stream = room->frame_stream(s->publication.sid);
          if (stream) {
            pumps.emplace_back(calls::picture_pump, std::string(rtc::identity_user(s->identity)), stream, record,
                               kSerial, calls::kCameraIntervalMs, calls::kCameraMaxSide);
            seen_camera = true;
          }
        }
      } else if (const auto* d = std::get_if<rtc::event::Disconnected>(&*e)) {
        if (d->reason != rtc::client::kReasonClosed) std::fprintf(stderr, "calls_bench_peer: the room ended: %s\n", d->reason.c_str());
        return;
      }
    }
  });

  const auto ready_by = steady::now() + std::chrono::seconds(60);
  while (!(heard_mic.load() && (!camera || seen_camera.load()))) {
    if (steady::now() > ready_by) throw std::runtime_error("the remote tracks never came");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::cout << "ready" << std::endl;

  steady::time_point from{}, to{};
  std::uint64_t pictures_from = 0;
  const auto pictures_now = [&] {
    std::lock_guard lock(record.shared->mutex);
    std::uint64_t n = 0;
    for (const auto& [key, picture] : record.shared->pictures) n += picture.n;
    return n;
  };
  while (std::getline(std::cin, line)) {
    if (line == "start") {
      from = steady::now();
      pictures_from = pictures_now();
    } else if (line == "stop") {
      to = steady::now();
      break;
    }
  }
  const std::uint64_t pictures = pictures_now() - pictures_from;
  nlohmann::json out{{"sent", since(null->clicks_sent(), from, to)},
                     {"heard", since(null->clicks(), from, to)},
                     {"pictures", pictures},
                     {"to", std::chrono::duration_cast<std::chrono::nanoseconds>(to.time_since_epoch()).count()}};
  std::cout << out.dump() << std::endl;

  running = false;
  if (camera_feed.joinable()) camera_feed.join();
  room->close();
  events.join();
  for (auto& p : pumps) p.join();
  media::audio_backend_install(nullptr);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || (std::string(argv[1]) != "talker" && std::string(argv[1]) != "echo") ||
      (std::string(argv[2]) != "camera" && std::string(argv[2]) != "audio")) {
    std::fprintf(stderr, "usage: calls_bench_peer talker|echo camera|audio\n");
    return 2;
  }
  try {
    return run(argv[1], std::string(argv[2]) == "camera");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "calls_bench_peer: %s\n", e.what());
    return 1;
  }
}
