#include "calls/share.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "calls/helper_stop.hpp"
#include "calls/screen_capture.hpp"
#include "desktop/desktop_commands.hpp"

extern char** environ;

namespace melvok_desktop::calls {
namespace {

// Starts the helper with no arguments, its input and output as pipes and its error output
// discarded; none when it cannot be started.
std::optional<ChildProgram> helper_start(const std::filesystem::path& program) {
  int in[2];
  int out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return std::nullopt;
  UniqueFd in_read(in[0]);
  UniqueFd in_write(in[1]);
  if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  UniqueFd out_read(out[0]);
  UniqueFd out_write(out[1]);

  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return std::nullopt;
  posix_spawn_file_actions_adddup2(&actions, in_read.get(), 0);
  posix_spawn_file_actions_adddup2(&actions, out_write.get(), 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const std::string path = program.string();
  char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::nullopt;

  ChildProgram child;
  child.pid = pid;
  child.stdin_fd = std::move(in_write);
  child.stdout_fd = std::move(out_read);
  return child;
}

// A screen part taken out of the slot: the share ends, its helper is stopped and its track
// unpublished on the room (waited for, the outcome let go).
void screen_part_end(ScreenPart part, const std::shared_ptr<rtc::Room>& room) {
  if (part.stop) part.stop->store(true);
  const std::string sid = part.track ? part.track->sid() : std::string();
  part.track.reset();
  part.source.reset();
  if (part.helper) helper_stop(std::move(*part.helper));
  if (room && !sid.empty()) (void)room->unpublish(sid);
}

// The helper this request started, stopped when the request lets it go without handing it on.
struct HeldHelper {
  std::optional<ChildProgram> child;
  UniqueFd output;
  ~HeldHelper() {
    output = UniqueFd();
    if (child) helper_stop(std::move(*child));
  }
};

}  // namespace

ShareSize share_source_size(std::uint32_t width, std::uint32_t height) {
  const auto side = [](std::uint32_t s) {
    if (s < 3) s = 2;
    if (s > kScreenSideMax) s = kScreenSideMax;
    return s & ~std::uint32_t{1};
  };
  return {side(width), side(height)};
}

Result<bool> share_set(const Calls& calls, bool on) {
  return share_set_with(calls, on, desktop::bundle_path("Helpers/melvok-screen"));
}

Result<bool> share_set_with(const Calls& calls, bool on, const std::optional<std::filesystem::path>& helper) {
  auto& data = *calls.shared;
  std::uint64_t serial = 0;
  std::shared_ptr<rtc::Room> room;
  std::optional<ScreenPart> old_part;
  {
    std::lock_guard lock(data.mutex);
    if (data.picker) {
      if (on) return fail("share_choosing");
      helper_stop(std::move(*data.picker));
      data.picker.reset();
    }
    if (!data.call) return fail("no_call");
    if (!data.call->room) return fail("not_connected");
    serial = data.call->serial;
    room = data.call->room->room;
    if (data.call->room->screen) {
      old_part = std::move(data.call->room->screen);
      data.call->room->screen.reset();
    }
  }
  if (old_part) screen_part_end(std::move(*old_part), room);
  if (!on) return false;

  if (!helper) return fail("share_unavailable");
  auto started = helper_start(*helper);
  if (!started) return fail("share_unavailable");
  HeldHelper held;
  held.output = std::move(started->stdout_fd);
  {
    std::lock_guard lock(data.mutex);
    if (data.picker) helper_stop(std::move(*data.picker));
    data.picker = std::move(*started);
    data.picker_serial = serial;
  }

  // Blocks until the person picked (this runs on a blocking worker or a thread of its own).
  HelperMessage first = helper_message_read(held.output.get());

  bool ours = false;
  {
    std::lock_guard lock(data.mutex);
    if (data.picker && data.picker_serial == serial) {
      held.child = std::move(data.picker);
      data.picker.reset();
      ours = true;
    }
  }

  std::optional<ShareSize> size;
  if (auto* picked = std::get_if<helper_message::Picked>(&first)) {
    if (ours) size = share_source_size(picked->width, picked->height);
  } else if (auto* picture = std::get_if<helper_message::Picture>(&first)) {
    if (ours) size = share_source_size(picture->width, picture->height);
  } else if (std::holds_alternative<helper_message::None>(first)) {
    return false;  // `held` stops the helper when it is ours and closes the output
  }
  if (!size) return fail(ours ? "share_failed" : "no_call");

  auto source = std::make_shared<rtc::VideoSource>(size->w, size->h, true);
  rtc::PublishOptions options;
  options.source = rtc::TrackSource::screen_share;
  options.max_bitrate = kScreenMaxBitrate;
  options.max_framerate = kScreenMaxFramerate;
  auto published = room->publish_video("screen", source, options);
  if (!published) return fail(published.error());
  std::shared_ptr<rtc::LocalVideoTrack> track = std::move(*published);

  auto stop = std::make_shared<std::atomic<bool>>(false);
  std::optional<ScreenPart> displaced;
  bool stored = false;
  {
    std::lock_guard lock(data.mutex);
    if (data.call && data.call->serial == serial && data.call->room) {
      if (data.call->room->screen) {
        displaced = std::move(data.call->room->screen);
        data.call->room->screen.reset();
      }
      ScreenPart part;
      part.track = track;
      part.source = source;
      part.stop = stop;
      part.helper = std::move(held.child);
      held.child.reset();
      data.call->room->screen = std::move(part);
      stored = true;
    }
  }
  if (displaced) {
    // Another request stored its share meanwhile: that one ends; its track was its own.
    displaced->stop->store(true);
    const std::string sid = displaced->track ? displaced->track->sid() : std::string();
    displaced->track.reset();
    if (displaced->helper) helper_stop(std::move(*displaced->helper));
    if (!sid.empty()) screen_unpublish(sid, room);
  }
  if (!stored) {
    stop->store(true);
    const std::string sid = track->sid();
    track.reset();
    // `held` stops the helper and closes its output.
    (void)room->unpublish(sid);
    return fail("no_call");
  }
  std::thread capture(screen_capture, calls, serial, source, stop, track, std::move(held.output));
  capture.detach();
  return true;
}

}  // namespace melvok_desktop::calls
