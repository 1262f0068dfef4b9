#pragma once
// The page's hand on the running call's media: the camera track (the page owns the camera
// and sends its pictures; they are converted here and fed to a track in the call's room) and
// the sound devices the call's audio uses.
//
// The calls lock is held only to read or swap what the slot holds; publishing, converting
// pictures and asking the audio layer all happen outside it.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/data_layout.hpp"
#include "base/result.hpp"
#include "calls/calls.hpp"
#include "commands/context.hpp"
#include "rtc/rtc.hpp"

namespace melvok_desktop::calls {

// The camera track's source: 640 × 360, not a screen.
inline constexpr std::uint32_t kCameraWidth = 640;
inline constexpr std::uint32_t kCameraHeight = 360;
// The largest side of a camera picture taken from the page.
inline constexpr std::uint32_t kFrameSideMax = 1280;

// Puts a new camera track into the call's room (on) or only takes the old one out (off); the
// old track is always unpublished first, so a failure leaves the camera off. Whether the
// camera is on afterwards; "no_call", "not_connected", or the room's refusal of the track.
// Blocks for the room's round trip: run it on the blocking pool.
Result<bool> call_camera_set(const Calls& calls, bool on);

// A picture side as its request header gives it: 0 when the header is absent, holds a byte
// outside visible ASCII (a tab is allowed) or is not a whole number.
std::uint32_t frame_side(const std::map<std::string, std::string>& headers, const std::string& name);
// Whether a picture of `width` × `height` with `bytes` bytes of pixels is one to take: each
// side 1 to 1280 and even, and four bytes a pixel exactly.
bool frame_fits(std::uint32_t width, std::uint32_t height, std::size_t bytes);
// The page's pixels (red, green, blue, alpha bytes, rows without padding) as a tightly packed
// I420 picture of the same size. `rgba` holds width × height × 4 bytes.
rtc::VideoBuffer frame_i420(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height);
// Hands one picture of the page to the call's camera track: false when the picture does not
// fit, or there is no call in its room with the camera on.
bool call_frame_take(const Calls& calls, std::uint32_t width, std::uint32_t height,
                     std::span<const std::uint8_t> rgba);

// The sound devices the running call's audio sees, by index; both empty without a call in its
// room. Asks the audio layer: run it on the blocking pool.
struct CallDeviceLists {
  std::vector<rtc::AudioDevice> mics;
  std::vector<rtc::AudioDevice> speakers;
};
CallDeviceLists call_devices_list(const Calls& calls);
// The answer of `call_devices`: the lists and the process's choice (null for the default).
commands::Json call_devices_json(const CallDeviceLists& lists);

// Switches the running call's microphone ("mic") or speaker ("speaker") to the first device
// of that id; nothing happens without a call in its room. "no_such_device" or the audio
// layer's failure text. Asks the audio layer: run it on the blocking pool.
Status call_device_switch(const Calls& calls, std::string_view kind, std::string_view id);
// The process's choice for later calls: "mic" sets the microphone, every other kind the
// speaker; an empty id is the default device.
void call_device_choose(std::string_view kind, std::string_view id);
// `call_device_set` whole: the switch, then the choice and the settings; a failed switch
// changes neither.
commands::Answer call_device_set(const commands::Ctx& cx, const Calls& calls, std::string_view kind,
                                 std::string_view id);

// At start-up: the stored microphone and speaker become the process's choice.
void call_devices_restore(const DataLayout& layout);

}  // namespace melvok_desktop::calls
