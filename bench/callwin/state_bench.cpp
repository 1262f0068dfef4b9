// The cost of one call state poll as every window of the page makes it about every 700 ms: the
// call watch, then the view's answer written, for an active group video call with 64 others in
// a room of the in-process hub, 16 remote cameras and 2 shared screens. Prints the median and
// the 90th percentile of the time per poll (the goal is at most 0.3 ms at the median).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "calls/call_state.hpp"
#include "calls/calls_state.hpp"
#include "messages/messenger.hpp"
#include "rtc/fake/hub.hpp"

namespace md = melvok_desktop;
namespace mc = melvok_desktop::calls;

int main() {
  constexpr int kPeople = 64;
  constexpr int kCameras = 16;
  constexpr int kScreens = 2;
  constexpr int kRounds = 3000;
  const std::string chat = "7f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0";

  md::rtc::fake::Hub hub;
  auto room = hub.connector("me.d0")->connect("wss://hub/rtc?room=call-1", "", {});
  if (!room) {
    std::fprintf(stderr, "no room: %s\n", room.error().c_str());
    return 1;
  }
  for (int i = 0; i < kPeople; ++i) {
    auto person = hub.participant("call-1", "user" + std::to_string(i) + ".d1");
    if (!person->join()) return 1;
    person->publish(md::rtc::TrackKind::audio, md::rtc::TrackSource::microphone, "mic");
    if (i < kCameras) person->publish(md::rtc::TrackKind::video, md::rtc::TrackSource::camera, "camera");
  }

  mc::Calls calls;
  const auto serial = mc::call_slot_make(calls, mc::CallMaking{chat, "call-1", true, true, true});
  if (!serial) return 1;
  {
    std::lock_guard lock(calls.shared->mutex);
    auto& call = *calls.shared->call;
    mc::CallRoom part;
    part.room = *room;
    part.own_id = "me";
    call.room = std::move(part);
    call.phase = mc::CallPhase::active;
    call.connected_at = mc::calls_now();
    call.encrypted = true;
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(64, 0);
    for (int i = 0; i < kCameras; ++i) {
      calls.shared->pictures["user" + std::to_string(i) + ".d1"] = mc::CallPicture{bytes, 40, 640, 360};
    }
    for (int i = 0; i < kScreens; ++i) {
      calls.shared->pictures["user" + std::to_string(i) + ".d1/screen"] = mc::CallPicture{bytes, 12, 1920, 1080};
    }
  }
  const mc::CallCtx ctx{std::make_shared<md::messages::Messenger>(), {}, {}};
  const mc::CallAsker asker = mc::call_asker_of(nullptr, "call");

  std::size_t bytes_out = 0;
  std::vector<double> micros;
  micros.reserve(kRounds);
  for (int i = 0; i < kRounds + 200; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const std::string text = mc::call_state_poll(calls, ctx, asker).dump();
    const auto took = std::chrono::steady_clock::now() - start;
    bytes_out = text.size();
    if (i >= 200) micros.push_back(std::chrono::duration<double, std::micro>(took).count());
  }
  std::sort(micros.begin(), micros.end());
  std::printf("call_state poll (%d people, %d cameras, %d screens, %zu bytes): median %.1f us, p90 %.1f us over %d polls\n",
              kPeople, kCameras, kScreens, bytes_out, micros[micros.size() / 2], micros[micros.size() * 9 / 10],
              kRounds);
  (*room)->close();
  return 0;
}
