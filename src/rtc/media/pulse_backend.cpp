/*
 * Lists PulseAudio's devices over short asynchronous connections and runs each voice stream as a
 * blocking connection on its own thread. Opening a stream first lists the devices, which shows
 * within a time limit whether the server answers and whether the wanted id exists. Only then is
 * the stream connected and its thread started. The caller holds a StreamRun behind an untyped
 * handle, and releasing the last copy stops the thread, which frees the connection itself.
 */
#include "rtc/media/pulse_backend.hpp"

#include <pulse/pulseaudio.h>
#include <pulse/simple.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "rtc/media/opus.hpp"

namespace melvok_desktop::rtc::media {

namespace {

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

// Applies to the connection and to each operation separately, so listing devices can take about 6
// s at worst.
constexpr auto kConnectLimit = 3s;
// 960 samples of 2 bytes: 1920 bytes.
constexpr std::size_t kPeriodBytes = kFrameSamples * sizeof(std::int16_t);

pa_sample_spec voice_spec() {
  pa_sample_spec spec{};
  spec.format = PA_SAMPLE_S16LE;
  spec.rate = kSampleRate;
  spec.channels = 1;
  return spec;
}

// A short-lived connection to the server on a main loop of our own, run step by step with a
// deadline, so that a server that does not answer never blocks the caller for long.
class Probe {
 public:
  // Each early return leaves ready_ false, and the destructor copes with whatever was made by
  // then. The connect call only starts the connection; its state moves on as the loop below is
  // stepped.
  explicit Probe(const std::string& server) {
    loop_ = pa_mainloop_new();
    if (!loop_) return;
    context_ = pa_context_new(pa_mainloop_get_api(loop_), "Melvok");
    if (!context_) return;
    if (pa_context_connect(context_, server.empty() ? nullptr : server.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
      return;
    const auto deadline = steady::now() + kConnectLimit;
    while (steady::now() < deadline) {
      const auto state = pa_context_get_state(context_);
      if (state == PA_CONTEXT_READY) {
        ready_ = true;
        return;
      }
      // Failed or terminated: no further step would make this context ready.
      if (!PA_CONTEXT_IS_GOOD(state)) return;
      if (!step(deadline)) return;
    }
  }
  ~Probe() {
    // The context works through the loop's API, so it has to go before the loop does.
    if (context_) {
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    if (loop_) pa_mainloop_free(loop_);
  }
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;

  bool ready() const { return ready_; }
  pa_context* context() { return context_; }

  // Runs the loop until `op` is done or the time is up; false when it did not finish.
  bool wait(pa_operation* op) {
    // The library gives a null operation when the request could not even be sent.
    if (!op) return false;
    const auto deadline = steady::now() + kConnectLimit;
    bool done = false;
    while (steady::now() < deadline) {
      if (pa_operation_get_state(op) != PA_OPERATION_RUNNING) {
        done = pa_operation_get_state(op) == PA_OPERATION_DONE;
        break;
      }
      if (!step(deadline)) break;
    }
    // Without the cancel, a late answer could still call back with a pointer to the caller's list
    // after that list is gone.
    if (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_operation_cancel(op);
    pa_operation_unref(op);
    return done;
  }

 private:
  bool step(steady::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - steady::now());
    // The timeout is in microseconds, and a negative one would wait without end, hence the clamp
    // to 0. With 2.5 s left one step waits at most 100 ms, with 40 ms left it waits 40000, so the
    // callers look at their deadline often.
    if (pa_mainloop_prepare(loop_, static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 100000))) < 0) return false;
    if (pa_mainloop_poll(loop_) < 0) return false;
    return pa_mainloop_dispatch(loop_) >= 0;
  }

  pa_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  bool ready_ = false;
};

void add_source(pa_context*, const pa_source_info* info, int eol, void* user) {
  // The library calls once per device with eol 0, then once more with no device to mark the end
  // (positive) or an error (negative).
  if (eol != 0 || !info) return;
  static_cast<std::vector<AudioDevice>*>(user)->push_back(
      AudioDevice{info->name ? info->name : "", info->description ? info->description : (info->name ? info->name : "")});
}

void add_sink(pa_context*, const pa_sink_info* info, int eol, void* user) {
  if (eol != 0 || !info) return;
  static_cast<std::vector<AudioDevice>*>(user)->push_back(
      AudioDevice{info->name ? info->name : "", info->description ? info->description : (info->name ? info->name : "")});
}

// One running stream: the thread owns the connection and frees it when it ends.
// The flag is shared with the thread, which may outlive this record when detached.
struct StreamRun {
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::thread thread;
  // The flag does not interrupt a blocking read or write; the join waits for the current one, and
  // for a running callback, to return. After the join the callback cannot run again.
  ~StreamRun() {
    *stop = true;
    if (!thread.joinable()) return;
    // Released from inside its own callback: the thread ends after this call returns.
    if (thread.get_id() == std::this_thread::get_id())
      thread.detach();
    else
      thread.join();
  }
};

// In the buffer sizes, -1 leaves the value to the server.
Result<pa_simple*> open_simple(const std::string& server, const std::string& device, pa_stream_direction_t direction) {
  const auto spec = voice_spec();
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<std::uint32_t>(-1);
  attr.prebuf = static_cast<std::uint32_t>(-1);
  if (direction == PA_STREAM_RECORD) {
    // Asks for the microphone in pieces of 20 ms; a larger default would deliver several periods
    // in one late burst.
    attr.fragsize = kPeriodBytes;
    attr.tlength = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
  } else {
    attr.fragsize = static_cast<std::uint32_t>(-1);
    // Aims at 5760 bytes, 60 ms, queued at the server, refilled by at least 20 ms at a time. More
    // would add delay; less would leave less room for a late playout thread.
    attr.tlength = kPeriodBytes * 3;
    attr.minreq = kPeriodBytes;
  }
  int error = 0;
  pa_simple* s = pa_simple_new(server.empty() ? nullptr : server.c_str(), "Melvok", direction,
                               device.empty() ? nullptr : device.c_str(),
                               direction == PA_STREAM_RECORD ? "call microphone" : "call sound", &spec, nullptr, &attr,
                               &error);
  // A device can vanish between the listing and this call, so "not found" is told apart here too.
  if (!s) return fail(std::string(error == PA_ERR_NOENTITY ? kDeviceNotFound : kAudioInitFailed));
  return s;
}

}  // namespace

PulseBackend::PulseBackend(std::string server) : server_(std::move(server)) {}

bool PulseBackend::reachable() {
  Probe probe(server_);
  return probe.ready();
}

Result<std::vector<AudioDevice>> PulseBackend::devices(Side side) {
  Probe probe(server_);
  if (!probe.ready()) return fail(std::string(kAudioInitFailed));
  std::vector<AudioDevice> list;
  // The callbacks run inside wait, on this thread, so they can fill the local list without a lock.
  pa_operation* op = side == Side::sources ? pa_context_get_source_info_list(probe.context(), add_source, &list)
                                           : pa_context_get_sink_info_list(probe.context(), add_sink, &list);
  if (!probe.wait(op)) return fail(std::string(kAudioInitFailed));
  return list;
}

std::vector<AudioDevice> PulseBackend::recording() {
  auto list = devices(Side::sources);
  return list ? std::move(*list) : std::vector<AudioDevice>{};
}

std::vector<AudioDevice> PulseBackend::playout() {
  auto list = devices(Side::sinks);
  return list ? std::move(*list) : std::vector<AudioDevice>{};
}

Result<std::shared_ptr<void>> PulseBackend::open_capture(std::string device_id, CaptureFn fn) {
  // Done even for the default device: the simple API connects without a deadline of its own, so a
  // silent server is caught here first.
  auto list = devices(Side::sources);
  if (!list) return fail(list.error());
  if (!device_id.empty() && std::none_of(list->begin(), list->end(), [&](const AudioDevice& d) { return d.id == device_id; }))
    return fail(std::string(kDeviceNotFound));
  auto simple = open_simple(server_, device_id, PA_STREAM_RECORD);
  if (!simple) return fail(simple.error());
  auto run = std::make_shared<StreamRun>();
  // The thread takes the flag and not `run` itself: a reference to the record would keep it alive,
  // and releasing the handle would never stop the stream.
  run->thread = std::thread([s = *simple, fn = std::move(fn), stop = run->stop] {
    std::vector<std::int16_t> pcm(kFrameSamples);
    while (!stop->load()) {
      int error = 0;
      if (pa_simple_read(s, pcm.data(), kPeriodBytes, &error) < 0) break;
      // The handle may have been released while the read was blocked; this period is then dropped
      // and not handed on.
      if (stop->load()) break;
      fn(std::span<const std::int16_t>(pcm));
    }
    // Reached after a failed read as well. The handle then stays valid, and its release joins a
    // thread that has already ended.
    pa_simple_free(s);
  });
  // The untyped pointer keeps the deleter of StreamRun, so its destructor still runs on the last
  // release.
  return std::shared_ptr<void>(run);
}

Result<std::shared_ptr<void>> PulseBackend::open_playout(std::string device_id, PlayoutFn fn) {
  auto list = devices(Side::sinks);
  if (!list) return fail(list.error());
  if (!device_id.empty() && std::none_of(list->begin(), list->end(), [&](const AudioDevice& d) { return d.id == device_id; }))
    return fail(std::string(kDeviceNotFound));
  auto simple = open_simple(server_, device_id, PA_STREAM_PLAYBACK);
  if (!simple) return fail(simple.error());
  auto run = std::make_shared<StreamRun>();
  run->thread = std::thread([s = *simple, fn = std::move(fn), stop = run->stop] {
    std::vector<std::int16_t> pcm(kFrameSamples);
    while (!stop->load()) {
      // Cleared each time, so a function that fills only part of the span gives silence there and
      // not the last period again.
      std::fill(pcm.begin(), pcm.end(), 0);
      fn(std::span<std::int16_t>(pcm));
      if (stop->load()) break;
      int error = 0;
      // Blocks while the server's buffer is full, and this alone paces the loop, and with it the
      // calls of `fn`, to about one per 20 ms.
      if (pa_simple_write(s, pcm.data(), kPeriodBytes, &error) < 0) break;
    }
    pa_simple_free(s);
  });
  return std::shared_ptr<void>(run);
}

}  // namespace melvok_desktop::rtc::media
