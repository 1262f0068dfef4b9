/*
 * Reads a helper process's output as a stream of tagged messages and feeds the pictures in it to a
 * video source. One loop blocks on the descriptor, while a detached thread sends the last picture
 * again when no new one has come for over a second. The two share the latest picture under its own
 * mutex and a stop flag that ends both. When the output ends by itself, the loop takes the share
 * out of the call under the calls lock and tears it down with the lock let go.
 */
#include "calls/screen_capture.hpp"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "base/clock.hpp"
#include "base/runtime.hpp"
#include "calls/helper_stop.hpp"

namespace melvok_desktop::calls {
namespace {

// Reads `size` bytes; false on an error or an end before them.
bool read_exact(int fd, std::uint8_t* to, std::size_t size) {
  // A pipe may hand over a message in pieces, so reading goes on until `size` bytes are there. A
  // signal's interruption is retried; a return of 0 is the end of the output.
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, to + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

// Lowest byte first, whatever the machine's own order: 0x80 0x07 0x00 0x00 gives 0x0780, which is
// 1920.
std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

// Even sides keep width * height * 3 / 2 exact, and the upper limit bounds the buffer allocated
// from a header.
bool side_valid(std::uint32_t side) { return side >= 1 && side <= kScreenSideMax && side % 2 == 0; }

}  // namespace

// A message is a 12-byte header (a four-letter tag and two 32-bit numbers), followed by pixels
// only for "FRAM". An unknown tag, a bad size or a short read all count as the end, since the
// start of the next message could no longer be found.
HelperMessage helper_message_read(int fd) {
  std::uint8_t header[12];
  if (!read_exact(fd, header, sizeof header)) return helper_message::Over{};
  const std::string_view tag(reinterpret_cast<const char*>(header), 4);
  const std::uint32_t a = le32(header + 4);
  const std::uint32_t b = le32(header + 8);
  if (tag == "FRAM") {
    if (!side_valid(a) || !side_valid(b)) return helper_message::Over{};
    // Widened to size_t before multiplying. 1920 x 1080 gives 3110400 bytes: 2073600 of luma and
    // half as many of chroma.
    helper_message::Picture picture{a, b, std::vector<std::uint8_t>(std::size_t{a} * b * 3 / 2)};
    if (!read_exact(fd, picture.bytes.data(), picture.bytes.size())) return helper_message::Over{};
    return picture;
  }
  if (tag == "PICK") return helper_message::Picked{a, b};
  if (tag == "NONE") return helper_message::None{};
  if (tag == "STOP") return helper_message::Stop{a};
  return helper_message::Over{};
}

void source_push(rtc::VideoSource& source, std::uint32_t width, std::uint32_t height,
                 const std::vector<std::uint8_t>& nv12) {
  auto buffer = std::make_shared<rtc::VideoBuffer>();
  buffer->format = rtc::VideoBuffer::Format::nv12;
  buffer->width = width;
  buffer->height = height;
  buffer->stride_y = width;
  // Chroma is stored as U and V pairs, so its stride is rounded up to even: width 5 gives 6, width
  // 6 stays 6.
  buffer->stride_u = (width + 1) / 2 * 2;
  const std::size_t luma = std::size_t{width} * height;
  const std::size_t chroma_rows = (std::size_t{height} + 1) / 2;
  // Zero-filled first, so whatever a short input does not cover has a defined value.
  buffer->data.assign(luma + std::size_t{buffer->stride_u} * chroma_rows, 0);
  // The given bytes are tightly packed: luma rows of `width`, chroma rows of `width` too.
  const std::size_t have = nv12.size();
  std::memcpy(buffer->data.data(), nv12.data(), std::min(luma, have));
  // Copied row by row because the target stride can be one byte wider than the packed source row.
  // The loop stops where the given bytes run out.
  for (std::size_t row = 0; row < chroma_rows; ++row) {
    const std::size_t from = luma + row * width;
    if (from >= have) break;
    std::memcpy(buffer->data.data() + luma + row * buffer->stride_u, nv12.data() + from,
                std::min<std::size_t>(width, have - from));
  }
  rtc::VideoFrame frame;
  frame.buffer = std::move(buffer);
  frame.rotation = 0;
  frame.timestamp_us = clock().wall_ms() * 1000;
  source.capture(std::move(frame));
}

// Runs on a detached thread, so it holds shared ownership of all it uses. It may notice `stop`
// only after its 250 ms sleep.
void picture_repeat(std::shared_ptr<std::atomic<bool>> stop, std::shared_ptr<LatestPicture> latest,
                    std::shared_ptr<rtc::VideoSource> source) {
  using namespace std::chrono_literals;
  while (!stop->load()) {
    std::this_thread::sleep_for(250ms);
    std::shared_ptr<const std::vector<std::uint8_t>> copy;
    std::uint32_t w = 0;
    std::uint32_t h = 0;
    {
      std::lock_guard lock(latest->mutex);
      const auto now = std::chrono::steady_clock::now();
      if (latest->bytes && now - latest->at > 1s) {
        // Restarts the one-second wait, so a still picture goes out about once a second and not on
        // every 250 ms pass.
        latest->at = now;
        // Only the pointer is taken under the lock; the pixels are immutable, and the push happens
        // after the lock is let go.
        copy = latest->bytes;
        w = latest->width;
        h = latest->height;
      }
    }
    if (copy && !stop->load()) source_push(*source, w, h, *copy);
  }
}

void screen_capture(Calls calls, std::uint64_t serial, std::shared_ptr<rtc::VideoSource> source,
                    std::shared_ptr<std::atomic<bool>> stop, std::shared_ptr<rtc::LocalVideoTrack> track,
                    UniqueFd helper_output) {
  // Kept to recognise this share at the end: `serial` names the call, the sid the share within it.
  const std::string track_sid = track ? track->sid() : std::string();
  auto latest = std::make_shared<LatestPicture>();
  std::thread repeater(picture_repeat, stop, latest, source);
  repeater.detach();

  for (;;) {
    HelperMessage message = helper_message_read(helper_output.get());
    if (std::holds_alternative<helper_message::Over>(message)) break;
    if (stop->load()) return;  // ended elsewhere: the slot is not ours to touch
    if (auto* picture = std::get_if<helper_message::Picture>(&message)) {
      source_push(*source, picture->width, picture->height, picture->bytes);
      const auto at = std::chrono::steady_clock::now();
      // Moved only after the push above has read the bytes. The new vector replaces the old one
      // whole, so a repeat under way keeps its own picture.
      auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(picture->bytes));
      std::lock_guard lock(latest->mutex);
      latest->bytes = std::move(bytes);
      latest->width = picture->width;
      latest->height = picture->height;
      latest->at = at;
      continue;
    }
    if (std::holds_alternative<helper_message::Picked>(message)) continue;
    break;  // none or stop
  }

  // The output ended by itself: the share ends, when it is still this call's.
  stop->store(true);
  // Filled under the calls lock and taken apart after it, so stopping the helper does not hold up
  // other users of that lock.
  std::optional<ScreenPart> part;
  std::shared_ptr<rtc::Room> room;
  {
    auto& data = *calls.shared;
    std::lock_guard lock(data.mutex);
    if (data.call && data.call->serial == serial && data.call->room && data.call->room->screen &&
        data.call->room->screen->track && data.call->room->screen->track->sid() == track_sid) {
      part = std::move(data.call->room->screen);
      // Moving from an optional leaves it engaged, so it is reset for the call to show no share.
      data.call->room->screen.reset();
      room = data.call->room->room;
    }
  }
  // Nothing was taken: the call or its share is gone or is another one by now, and its owner deals
  // with it.
  if (!part) return;
  part->stop->store(true);
  part->track.reset();
  part->source.reset();
  if (part->helper) helper_stop(std::move(*part->helper));
  if (room) screen_unpublish(track_sid, std::move(room));
}

void screen_unpublish(std::string track_sid, std::shared_ptr<rtc::Room> room) {
  // Queued on the blocking pool and not awaited; the job owns the room handle, and the result is
  // dropped.
  runtime().blocking().submit([sid = std::move(track_sid), room = std::move(room)] { (void)room->unpublish(sid); });
}

}  // namespace melvok_desktop::calls
