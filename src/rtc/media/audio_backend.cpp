/*
 * Keeps the process's backend and device choice in function-local statics, which are to be touched
 * only with the one mutex held. Callers get copies, so a replaced backend lives on while someone
 * still holds its pointer.
 */
#include "rtc/media/audio_backend.hpp"

#include <mutex>

#include "rtc/media/pulse_backend.hpp"

namespace melvok_desktop::rtc::media {

AudioBackend::~AudioBackend() = default;

namespace {
std::mutex& backend_mutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<AudioBackend>& installed() {
  static std::shared_ptr<AudioBackend> b;
  return b;
}
DeviceChoice& chosen() {
  static DeviceChoice c;
  return c;
}
}  // namespace

std::shared_ptr<AudioBackend> audio_backend() {
  std::lock_guard lock(backend_mutex());
  auto& b = installed();
  // Made under the lock, so two first callers at once share one backend.
  if (!b) b = std::make_shared<PulseBackend>();
  return b;
}

void audio_backend_install(std::shared_ptr<AudioBackend> backend) {
  std::lock_guard lock(backend_mutex());
  installed() = std::move(backend);
}

DeviceChoice device_choice() {
  std::lock_guard lock(backend_mutex());
  return chosen();
}

void device_choice_set(DeviceChoice choice) {
  std::lock_guard lock(backend_mutex());
  chosen() = std::move(choice);
}

}  // namespace melvok_desktop::rtc::media
