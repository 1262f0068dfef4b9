/*
 * Swaps the camera track of the running call, feeds it with the page's pictures, and lists and
 * switches the sound devices. The functions that touch the call take the mutex briefly, copy
 * shared pointers out of the slot and work on those copies, so a slow room or audio call does not
 * hold up other users of the slot. A picture passes from the size check through the conversion to
 * I420 into the track's source. A device change goes first to the running call, then to the
 * process's choice, then to the settings; start-up fills the choice from the settings.
 */
#include "calls/call_media_commands.hpp"

#include <libyuv/convert.h>

#include <charconv>
#include <mutex>
#include <utility>

#include "base/clock.hpp"
#include "rtc/media/audio_backend.hpp"
#include "service/settings.hpp"
#include "settings/settings_commands.hpp"

namespace melvok_desktop::calls {

using commands::Json;

namespace {

// The room of the call when it has entered it (its media are running from then on).
std::shared_ptr<rtc::Room> room_in_call(const Calls& calls) {
  std::lock_guard lock(calls.shared->mutex);
  const auto& call = calls.shared->call;
  // The microphone's presence is the sign that the room was entered; a room without it counts as
  // no call here.
  if (!call || !call->room || !call->room->mic) return nullptr;
  return call->room->room;
}

void camera_unpublish(const std::shared_ptr<rtc::Room>& room, std::shared_ptr<rtc::LocalVideoTrack> track) {
  if (!track) return;
  // The sid is read before the reset, since the track cannot be asked afterwards. This reference
  // is gone by the time the room unpublishes, and callers move theirs in for the same reason. The
  // unpublish result is dropped, so a refusal does not stop the caller.
  const std::string sid = track->sid();
  track.reset();
  if (room && !sid.empty()) (void)room->unpublish(sid);
}

// The choice is read, changed and written as one step.
std::mutex& choice_mutex() {
  // One mutex serves every change of the choice; it is separate from the calls mutex, and neither
  // is taken here while the other is held.
  static std::mutex m;
  return m;
}

Json device_list_json(const std::vector<rtc::AudioDevice>& devices) {
  Json list = Json::array();
  for (const auto& d : devices) list.push_back(Json{{"id", d.id}, {"name", d.name}});
  return list;
}

// An empty id stands for the default device inside the program and goes to the page as null.
Json id_or_null(const std::string& id) { return id.empty() ? Json(nullptr) : Json(id); }

}  // namespace

Result<bool> call_camera_set(const Calls& calls, bool on) {
  auto& data = *calls.shared;
  std::uint64_t serial = 0;
  std::shared_ptr<rtc::Room> room;
  std::shared_ptr<rtc::LocalVideoTrack> old;
  {
    std::lock_guard lock(data.mutex);
    if (!data.call) return fail("no_call");
    if (!data.call->room) return fail("not_connected");
    // The serial is kept because the mutex is let go during publishing: by the second lock the
    // slot may be empty or hold another call.
    serial = data.call->serial;
    room = data.call->room->room;
    // The slot gives up its track before the mutex is released, so pictures arriving from now on
    // find no camera and are turned away.
    old = std::move(data.call->room->camera);
    data.call->room->camera.reset();
  }
  camera_unpublish(room, std::move(old));
  if (!on) return false;
  if (!room) return fail("not_connected");

  auto source = std::make_shared<rtc::VideoSource>(kCameraWidth, kCameraHeight, false);
  rtc::PublishOptions options;
  options.source = rtc::TrackSource::camera;
  auto published = room->publish_video("camera", source, options);
  if (!published) return fail(published.error());
  std::shared_ptr<rtc::LocalVideoTrack> track = std::move(*published);

  std::shared_ptr<rtc::LocalVideoTrack> displaced;
  bool stored = false;
  {
    std::lock_guard lock(data.mutex);
    // Serial and room must both still match; otherwise the fresh track would land in a call that
    // it was not published for.
    if (data.call && data.call->serial == serial && data.call->room && data.call->room->room == room) {
      // Another request put its camera in meanwhile: the newer one stays.
      displaced = std::move(data.call->room->camera);
      // The track is copied, not moved, and the displaced one is unpublished only after the lock
      // ends.
      data.call->room->camera = track;
      stored = true;
    }
  }
  camera_unpublish(room, std::move(displaced));
  if (!stored) {
    // The call ended or changed during publishing, so the new track is taken back out of the room
    // it went into.
    camera_unpublish(room, std::move(track));
    return fail("no_call");
  }
  return true;
}

std::uint32_t frame_side(const std::map<std::string, std::string>& headers, const std::string& name) {
  const auto it = headers.find(name);
  if (it == headers.end()) return 0;
  const std::string& text = it->second;
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b != '\t' && (b < 0x20 || b > 0x7e)) return 0;
  }
  std::uint32_t side = 0;
  const char* end = text.data() + text.size();
  const auto [at, ec] = std::from_chars(text.data(), end, side);
  // The parse must use up the whole text: "640" gives 640, while "640px" stops early and
  // "4294967296" is out of range, so both give 0. A tab passes the byte check above but still
  // fails here. The 0 is later refused by frame_fits.
  if (ec != std::errc() || at != end || text.empty()) return 0;
  return side;
}

bool frame_fits(std::uint32_t width, std::uint32_t height, std::size_t bytes) {
  // Even sides are needed because I420 halves the colour planes in both directions.
  const auto side_ok = [](std::uint32_t s) { return s >= 1 && s <= kFrameSideMax && s % 2 == 0; };
  if (!side_ok(width) || !side_ok(height)) return false;
  // The sides are bounded before this product, which is widened to size_t first. A 640 × 360
  // picture must bring exactly 921600 bytes.
  return bytes == std::size_t{width} * height * 4;
}

// The size of `rgba` is not checked here; call_frame_take runs frame_fits first, which also keeps
// the casts to int in range. For a width of 640 the source stride is 2560 bytes.
rtc::VideoBuffer frame_i420(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height) {
  rtc::VideoBuffer out = rtc::VideoBuffer::i420(width, height);
  // libyuv names formats by the order within a little-endian word: its "ABGR" is the bytes
  // red, green, blue, alpha in memory, as a canvas gives them.
  libyuv::ABGRToI420(rgba.data(), static_cast<int>(width * 4), out.plane_y(), static_cast<int>(out.stride_y),
                     out.plane_u(), static_cast<int>(out.stride_u), out.plane_v(), static_cast<int>(out.stride_v),
                     static_cast<int>(width), static_cast<int>(height));
  return out;
}

bool call_frame_take(const Calls& calls, std::uint32_t width, std::uint32_t height,
                     std::span<const std::uint8_t> rgba) {
  // The cheap check comes first, so a picture of the wrong size never takes the mutex.
  if (!frame_fits(width, height, rgba.size())) return false;
  std::shared_ptr<rtc::VideoSource> source;
  {
    std::lock_guard lock(calls.shared->mutex);
    const auto& call = calls.shared->call;
    if (!call || !call->room || !call->room->camera) return false;
    // The shared pointer keeps the source alive through the conversion even if the camera is
    // switched off meanwhile; the picture then goes to a source no longer in the slot.
    source = call->room->camera->video_source();
  }
  if (!source) return false;
  rtc::VideoFrame frame;
  frame.buffer = std::make_shared<const rtc::VideoBuffer>(frame_i420(rgba, width, height));
  frame.rotation = 0;
  // The wall clock gives milliseconds and the frame wants microseconds.
  frame.timestamp_us = clock().wall_ms() * 1000;
  source->capture(std::move(frame));
  return true;
}

CallDeviceLists call_devices_list(const Calls& calls) {
  CallDeviceLists lists;
  auto room = room_in_call(calls);
  // `devices` is a bare pointer obtained from the room, so `room` stays in scope for as long as it
  // is used.
  rtc::AudioDevices* devices = room ? room->audio_devices() : nullptr;
  if (!devices) return lists;
  lists.mics = devices->recording();
  lists.speakers = devices->playout();
  return lists;
}

Json call_devices_json(const CallDeviceLists& lists) {
  const rtc::media::DeviceChoice choice = rtc::media::device_choice();
  return Json{{"mics", device_list_json(lists.mics)},
              {"speakers", device_list_json(lists.speakers)},
              {"mic", id_or_null(choice.mic)},
              {"speaker", id_or_null(choice.speaker)}};
}

Status call_device_switch(const Calls& calls, std::string_view kind, std::string_view id) {
  auto room = room_in_call(calls);
  rtc::AudioDevices* devices = room ? room->audio_devices() : nullptr;
  if (!devices) return {};
  const bool mic = kind == "mic";
  if (!mic && kind != "speaker") return fail("no_such_device");
  // The audio layer selects by position, so the list is fetched anew and the index used at once;
  // an index from an earlier list could point at another device.
  const std::vector<rtc::AudioDevice> listed = mic ? devices->recording() : devices->playout();
  for (std::size_t i = 0; i < listed.size(); ++i) {
    if (listed[i].id != id) continue;
    return mic ? devices->set_recording(i) : devices->set_playout(i);
  }
  return fail("no_such_device");
}

void call_device_choose(std::string_view kind, std::string_view id) {
  std::lock_guard lock(choice_mutex());
  // The whole choice is read and written back under the mutex, so a microphone change and a
  // speaker change at the same time do not undo each other.
  rtc::media::DeviceChoice choice = rtc::media::device_choice();
  (kind == "mic" ? choice.mic : choice.speaker) = std::string(id);
  rtc::media::device_choice_set(std::move(choice));
}

commands::Answer call_device_set(const commands::Ctx& cx, const Calls& calls, std::string_view kind,
                                 std::string_view id) {
  if (auto switched = call_device_switch(calls, kind, id); !switched) return fail(switched.error());
  call_device_choose(kind, id);
  const bool mic = kind == "mic";
  // The lambda owns a copy of the id as a string, so it does not depend on the caller's view.
  return settings::settings_update(cx, [mic, id = std::string(id)](service::Settings& s) {
    (mic ? s.call_mic : s.call_speaker) = id;
  });
}

void call_devices_restore(const DataLayout& layout) {
  // Without a data folder there are no settings to read, and the process's choice stays as it was.
  if (layout.empty()) return;
  const service::Settings s = service::settings_load(layout.root());
  std::lock_guard lock(choice_mutex());
  rtc::media::device_choice_set(rtc::media::DeviceChoice{s.call_mic, s.call_speaker});
}

}  // namespace melvok_desktop::calls
