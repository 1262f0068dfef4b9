#pragma once
// The process's sound: the input and output devices and their streams, 48 kHz, one channel,
// 16-bit samples, 20 ms (960 samples) a period. The room client captures the microphone and
// plays the mixed remote voices through it. The process has one backend: PulseAudio, unless a
// test installed another (the null backend of the tests).
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "rtc/rtc.hpp"

namespace melvok_desktop::rtc::media {

// The audio layer's failure texts, which the page shows as they are.
inline constexpr std::string_view kDeviceNotFound = "Device not found";
inline constexpr std::string_view kAudioInitFailed = "Failed to initialize platform audio";
inline constexpr std::string_view kInvalidDeviceIndex = "Invalid device index";

class AudioBackend {
 public:
  virtual ~AudioBackend();
  // The devices, in the system's order; empty when the sound system does not answer.
  virtual std::vector<AudioDevice> recording() = 0;
  virtual std::vector<AudioDevice> playout() = 0;

  // Called on the capture thread with each 20 ms of the microphone.
  using CaptureFn = std::function<void(std::span<const std::int16_t>)>;
  // Called on the playout thread to fill the next 20 ms.
  using PlayoutFn = std::function<void(std::span<std::int16_t>)>;

  // Opens a stream on the device `device_id` (empty: the system's default) and runs it until the
  // handle is released; the function is not called after that. Failures answer the texts above.
  virtual Result<std::shared_ptr<void>> open_capture(std::string device_id, CaptureFn fn) = 0;
  virtual Result<std::shared_ptr<void>> open_playout(std::string device_id, PlayoutFn fn) = 0;
};

// The process's backend: the installed one, else PulseAudio (made on first use).
std::shared_ptr<AudioBackend> audio_backend();
// Installs `backend` for the process (tests); none puts PulseAudio back.
void audio_backend_install(std::shared_ptr<AudioBackend> backend);

// The devices chosen for calls, by id (empty: the default device).
struct DeviceChoice {
  std::string mic;
  std::string speaker;
};
DeviceChoice device_choice();
void device_choice_set(DeviceChoice choice);

}  // namespace melvok_desktop::rtc::media
