#pragma once
// The sound devices and streams of PulseAudio: the device lists through the server's
// introspection, and each stream a blocking connection of its own, run on a thread of its own
// (the capture thread reads 20 ms and hands it on; the playout thread asks for 20 ms and
// writes it). No server answering gives "Failed to initialize platform audio"; the client
// never starts a server of its own.
#include <string>

#include "rtc/media/audio_backend.hpp"

namespace melvok_desktop::rtc::media {

class PulseBackend final : public AudioBackend {
 public:
  // `server`: a PulseAudio server address; empty: the default (PULSE_SERVER, then the usual
  // per-user socket).
  explicit PulseBackend(std::string server = {});

  std::vector<AudioDevice> recording() override;
  std::vector<AudioDevice> playout() override;
  Result<std::shared_ptr<void>> open_capture(std::string device_id, CaptureFn fn) override;
  Result<std::shared_ptr<void>> open_playout(std::string device_id, PlayoutFn fn) override;

  // Whether a server answers now.
  bool reachable();

 private:
  enum class Side { sources, sinks };
  Result<std::vector<AudioDevice>> devices(Side side);
  std::string server_;
};

}  // namespace melvok_desktop::rtc::media
