// A camera picture of the page on its way into the call, as `call_frame` takes it: the size
// from the headers, the check, the conversion to I420 and the hand-over to the camera track's
// source, published in a room of the in-process hub. The figure to read is the median.
#include <benchmark/benchmark.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "calls/call_end.hpp"
#include "calls/call_media_commands.hpp"
#include "calls/calls.hpp"
#include "rtc/fake/hub.hpp"

namespace {

namespace mc = melvok_desktop::calls;
namespace rtc = melvok_desktop::rtc;

void call_frame_640x360(benchmark::State& state) {
  rtc::fake::Hub hub;
  auto joined = hub.connector("me.d1")->connect("wss://hub/rtc?room=bench", "", {});
  if (!joined) throw std::runtime_error(joined.error());
  std::shared_ptr<rtc::Room> room = *joined;
  auto mic = room->microphone();
  if (!mic) throw std::runtime_error(mic.error());
  auto mic_track = room->publish_audio("mic", *mic, {});
  if (!mic_track) throw std::runtime_error(mic_track.error());

  mc::Calls calls;
  {
    std::lock_guard lock(calls.shared->mutex);
    calls.shared->call = mc::CallSlot{};
    calls.shared->call->serial = ++calls.shared->next_serial;
    calls.shared->call->room = mc::CallRoom{};
    calls.shared->call->room->room = room;
    calls.shared->call->room->mic = *mic_track;
  }
  auto on = mc::call_camera_set(calls, true);
  if (!on || !*on) throw std::runtime_error("the camera did not start");

  // A picture with some detail, so the conversion does real work.
  const std::map<std::string, std::string> headers{{"x-w", "640"}, {"x-h", "360"}};
  std::vector<std::uint8_t> rgba(640 * 360 * 4);
  for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<std::uint8_t>(i * 7 + i / 2560);

  for (auto _ : state) {
    const auto w = mc::frame_side(headers, "x-w");
    const auto h = mc::frame_side(headers, "x-h");
    const bool taken = mc::call_frame_take(calls, w, h, rgba);
    benchmark::DoNotOptimize(taken);
    if (!taken) {
      state.SkipWithError("the picture was not taken");
      break;
    }
  }
  mc::call_end_any(calls);
  room->close();
}
BENCHMARK(call_frame_640x360)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true);

}  // namespace
