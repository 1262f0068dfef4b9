#pragma once
// A sound backend for the room client's tests: each capture stream plays a sine tone in 20 ms
// frames on its own thread; each playout stream is pulled every 20 ms and keeps the last
// 200 ms it was given, which the test measures.
#include <atomic>
#include <cmath>
#include <mutex>
#include <numbers>
#include <thread>

#include "rtc/media/audio_backend.hpp"

namespace melvok_test {

using namespace melvok_desktop;

class TestAudio final : public rtc::media::AudioBackend {
 public:
  static constexpr std::size_t kKeep = 9600;

  explicit TestAudio(double tone_hz) : tone_hz_(tone_hz) {}

  std::vector<rtc::AudioDevice> recording() override {
    if (down.load()) return {};
    return {{"mic-a", "Mic A"}, {"mic-b", "Mic B"}};
  }
  std::vector<rtc::AudioDevice> playout() override {
    if (down.load()) return {};
    return {{"spk-a", "Speaker A"}, {"spk-b", "Speaker B"}};
  }

  Result<std::shared_ptr<void>> open_capture(std::string device_id, CaptureFn fn) override {
    if (down.load()) return fail("Failed to initialize platform audio");
    if (fail_capture.load()) return fail("Device not found");
    {
      std::lock_guard lock(mutex_);
      capture_opened_.push_back(device_id);
    }
    auto stream = std::make_shared<Stream>();
    const double hz = tone_hz_;
    stream->thread = std::thread([s = stream.get(), fn = std::move(fn), hz] {
      std::vector<std::int16_t> frame(960);
      std::uint64_t n = 0;
      auto due = std::chrono::steady_clock::now();
      while (!s->stop.load()) {
        for (auto& v : frame) v = static_cast<std::int16_t>(8000 * std::sin(2 * std::numbers::pi * hz * double(n++) / 48000));
        fn(frame);
        due += std::chrono::milliseconds(20);
        std::this_thread::sleep_until(due);
      }
    });
    return std::shared_ptr<void>(stream);
  }

  Result<std::shared_ptr<void>> open_playout(std::string device_id, PlayoutFn fn) override {
    if (down.load()) return fail("Failed to initialize platform audio");
    {
      std::lock_guard lock(mutex_);
      playout_opened_.push_back(device_id);
    }
    auto stream = std::make_shared<Stream>();
    stream->thread = std::thread([this, s = stream.get(), fn = std::move(fn)] {
      std::vector<std::int16_t> frame(960);
      auto due = std::chrono::steady_clock::now();
      while (!s->stop.load()) {
        std::fill(frame.begin(), frame.end(), 0);
        fn(frame);
        {
          std::lock_guard lock(mutex_);
          heard_.insert(heard_.end(), frame.begin(), frame.end());
          if (heard_.size() > kKeep) heard_.erase(heard_.begin(), heard_.end() - kKeep);
        }
        due += std::chrono::milliseconds(20);
        std::this_thread::sleep_until(due);
      }
    });
    return std::shared_ptr<void>(stream);
  }

  // The root mean square of the last 200 ms played.
  double rms() {
    std::lock_guard lock(mutex_);
    if (heard_.empty()) return 0;
    double sum = 0;
    for (auto s : heard_) sum += double(s) * s;
    return std::sqrt(sum / double(heard_.size()));
  }
  // The amplitude of the last 200 ms at `hz` (Goertzel).
  double amplitude_at(double hz) {
    std::lock_guard lock(mutex_);
    if (heard_.empty()) return 0;
    const double w = 2 * std::numbers::pi * hz / 48000;
    const double c = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (auto x : heard_) {
      const double s0 = x + c * s1 - s2;
      s2 = s1;
      s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
    return 2 * std::sqrt(std::max(0.0, power)) / double(heard_.size());
  }
  // Whether the last 200 ms are `hz` above all: strong there, weak at `other_hz`.
  bool hears(double hz, double other_hz) {
    const double a = amplitude_at(hz);
    return a > 2000 && amplitude_at(other_hz) < a / 10;
  }
  // Nothing but codec noise in the last 200 ms.
  bool silent() { return rms() < 30; }
  std::vector<std::string> capture_opened() {
    std::lock_guard lock(mutex_);
    return capture_opened_;
  }
  std::vector<std::string> playout_opened() {
    std::lock_guard lock(mutex_);
    return playout_opened_;
  }

  std::atomic<bool> fail_capture{false};
  std::atomic<bool> down{false};  // as a sound system that does not answer

 private:
  struct Stream {
    std::atomic<bool> stop{false};
    std::thread thread;
    ~Stream() {
      stop.store(true);
      if (thread.joinable()) thread.join();
    }
  };
  double tone_hz_;
  std::mutex mutex_;
  std::vector<std::int16_t> heard_;
  std::vector<std::string> capture_opened_;
  std::vector<std::string> playout_opened_;
};

}  // namespace melvok_test
