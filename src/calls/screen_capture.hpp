#pragma once
// The shared screen's pictures: the screen helper (a program of its own) writes messages to its
// standard output; `screen_capture` reads them on a thread of its own and hands every picture
// to the video source of the published screen track, while `picture_repeat` hands the last
// picture again when the screen stays still, so the far side keeps receiving video.
//
// The helper's messages: a 12-byte header (a tag of four ASCII letters, then two unsigned
// 32-bit little-endian numbers a and b), and for a picture its payload:
//   "FRAM" width height: an NV12 picture of width × height × 3 / 2 bytes (luma rows, then
//          the interleaved chroma rows); each side from 1 to 4096 and even;
//   "PICK" width height: the person picked a screen or a window of that size;
//   "NONE": the person picked nothing;  "STOP" code: the helper stops.
// Anything else, a failed read or an end within a message means the output is over.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/unique_fd.hpp"
#include "calls/calls.hpp"
#include "rtc/rtc.hpp"

namespace melvok_desktop::calls {

inline constexpr std::uint32_t kScreenSideMax = 4096;

namespace helper_message {
struct Picture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> bytes;  // NV12, tightly packed
};
struct Picked {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
struct None {};
struct Stop {
  std::uint32_t code = 0;
};
struct Over {};
}  // namespace helper_message

using HelperMessage =
    std::variant<helper_message::Picture, helper_message::Picked, helper_message::None, helper_message::Stop,
                 helper_message::Over>;

// Reads exactly one message from the helper's output (reads interrupted by a signal go on).
HelperMessage helper_message_read(int fd);

// Hands a tightly packed NV12 picture to the source as a frame of rotation 0 stamped with the
// wall clock (Unix microseconds), copied once into a buffer of its own.
void source_push(rtc::VideoSource& source, std::uint32_t width, std::uint32_t height,
                 const std::vector<std::uint8_t>& nv12);

// The last picture handed to the source, shared by the capture and the repeat threads.
struct LatestPicture {
  std::mutex mutex;
  std::shared_ptr<const std::vector<std::uint8_t>> bytes;  // none: nothing handed over yet
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::chrono::steady_clock::time_point at{};
};

// While `stop` is not set: every 250 ms, a picture handed over more than 1 s ago is handed
// over again.
void picture_repeat(std::shared_ptr<std::atomic<bool>> stop, std::shared_ptr<LatestPicture> latest,
                    std::shared_ptr<rtc::VideoSource> source);

// The body of the share's reading thread (see above). When the output ends by itself while the
// call with `serial` still holds this share, the share leaves the call: its helper is stopped
// and its track unpublished. When `stop` was set first (the share ended elsewhere), the call is
// left alone.
void screen_capture(Calls calls, std::uint64_t serial, std::shared_ptr<rtc::VideoSource> source,
                    std::shared_ptr<std::atomic<bool>> stop, std::shared_ptr<rtc::LocalVideoTrack> track,
                    UniqueFd helper_output);

// Asks the room to unpublish the track, in the background; the outcome is let go.
void screen_unpublish(std::string track_sid, std::shared_ptr<rtc::Room> room);

}  // namespace melvok_desktop::calls
