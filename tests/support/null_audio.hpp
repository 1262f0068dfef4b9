#pragma once
// A sound backend for tests: no sound card, a made-up microphone and a measuring speaker.
// The microphone plays a sine tone, a click once a second (the instant of each click kept on
// the steady clock, which every process of the machine shares), or silence, paced in real time
// at 20 ms a period. The speaker pulls 20 ms a period in real time and keeps the last few
// seconds of what it was given, with the frequency that dominates it, its level, and the
// instants clicks arrived. Devices are listed and chosen by id; opening can be made to fail.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "rtc/media/audio_backend.hpp"

namespace melvok_test {

using melvok_desktop::rtc::AudioDevice;
using steady = std::chrono::steady_clock;

// The power of `samples` at `hz` (Goertzel), normalised by the length.
double tone_power(std::span<const std::int16_t> samples, double hz, int rate = 48000);
// The frequency between `lo` and `hi` with the most power (to about 1 Hz); 0 for silence.
double dominant_hz(std::span<const std::int16_t> samples, double lo = 50, double hi = 4000, int rate = 48000);
double rms(std::span<const std::int16_t> samples);
// A sine of `count` samples at `hz` with the peak `amplitude`, starting at phase 0.
std::vector<std::int16_t> sine(double hz, std::size_t count, double amplitude = 8000, int rate = 48000);

class NullAudio final : public melvok_desktop::rtc::media::AudioBackend {
 public:
  NullAudio(std::vector<AudioDevice> mics = {{"null-mic", "Null microphone"}},
            std::vector<AudioDevice> speakers = {{"null-speaker", "Null speaker"}});
  ~NullAudio() override;

  // AudioBackend.
  std::vector<AudioDevice> recording() override;
  std::vector<AudioDevice> playout() override;
  melvok_desktop::Result<std::shared_ptr<void>> open_capture(std::string device_id, CaptureFn fn) override;
  melvok_desktop::Result<std::shared_ptr<void>> open_playout(std::string device_id, PlayoutFn fn) override;

  // The microphone's sound from the next period on.
  void source_tone(double hz, double amplitude = 8000);
  void source_clicks(double amplitude = 20000);
  void source_silence();
  // The instants at which each click's first sample was made: a period before the period
  // holding it was handed to the capture function, as a real device would have recorded it.
  std::vector<steady::time_point> clicks_sent() const;

  // The device lists (a device that is gone is not found by the next open).
  void set_devices(std::vector<AudioDevice> mics, std::vector<AudioDevice> speakers);
  // The next opens fail with `text` until cleared with none.
  void fail_capture(std::optional<std::string> text);
  void fail_playout(std::optional<std::string> text);
  // The id of the device of the newest open stream; empty when none is open.
  std::string capture_device() const;
  std::string playout_device() const;
  bool capture_open() const;
  bool playout_open() const;

  // How much of what the speaker was given is kept (3 s unless set).
  void keep(std::chrono::milliseconds window);
  // What the speaker was given: the last `window` of it (at most what is kept).
  std::vector<std::int16_t> heard(std::chrono::milliseconds window) const;
  double dominant_hz(std::chrono::milliseconds window = std::chrono::milliseconds(200)) const;
  double rms(std::chrono::milliseconds window = std::chrono::milliseconds(200)) const;
  // The instants at which clicks reached the speaker (a loud sample after a quiet stretch),
  // each sample played from the instant its period was taken, 1/48000 s a sample after.
  std::vector<steady::time_point> clicks() const;
  // Samples the speaker took in all.
  std::uint64_t heard_samples() const;
  void clear_heard();

 private:
  struct Run;
  enum class Mode { tone, clicks, silence };
  void produce(std::span<std::int16_t> out, std::uint64_t& position, bool newest, steady::time_point now);
  void consume(std::span<const std::int16_t> in, steady::time_point now);

  mutable std::mutex mutex_;
  std::vector<AudioDevice> mics_;
  std::vector<AudioDevice> speakers_;
  std::optional<std::string> capture_failure_;
  std::optional<std::string> playout_failure_;
  Mode mode_ = Mode::silence;
  double hz_ = 440;
  double amplitude_ = 8000;
  std::vector<steady::time_point> clicks_sent_;
  std::vector<std::weak_ptr<Run>> runs_;
  std::weak_ptr<Run> capture_;
  std::weak_ptr<Run> playout_;
  std::string capture_id_;
  std::string playout_id_;
  // The speaker's side.
  std::size_t keep_samples_ = 48000 * 3;
  std::deque<std::int16_t> heard_;
  std::uint64_t heard_total_ = 0;
  std::uint64_t last_loud_ = 0;  // sample number after the last loud sample
  bool any_loud_ = false;
  std::vector<steady::time_point> clicks_;
};

}  // namespace melvok_test
