/*
 * Declares the interface through which sound devices are listed and opened, along with free
 * functions that get and set the backend and the chosen microphone and speaker. Samples move
 * through callbacks: capture hands over a read-only span, while playout passes a writable one for
 * the callback to fill.
 */
#pragma once
// Test-only stand-in for the audio backend declarations (see ../frame_crypto.hpp).
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "rtc/rtc.hpp"

namespace melvok_desktop::rtc::media {

class AudioBackend {
 public:
  virtual ~AudioBackend();
  virtual std::vector<AudioDevice> recording() = 0;
  virtual std::vector<AudioDevice> playout() = 0;
  using CaptureFn = std::function<void(std::span<const std::int16_t>)>;
  using PlayoutFn = std::function<void(std::span<std::int16_t>)>;
  // The returned handle keeps the stream going: in TestAudio, releasing its last copy stops and
  // joins the stream's thread.
  virtual Result<std::shared_ptr<void>> open_capture(std::string device_id, CaptureFn) = 0;
  virtual Result<std::shared_ptr<void>> open_playout(std::string device_id, PlayoutFn) = 0;
};

std::shared_ptr<AudioBackend> audio_backend();
void audio_backend_install(std::shared_ptr<AudioBackend> backend);

struct DeviceChoice {
  std::string mic, speaker;
};
DeviceChoice device_choice();
void device_choice_set(DeviceChoice choice);

}  // namespace melvok_desktop::rtc::media
