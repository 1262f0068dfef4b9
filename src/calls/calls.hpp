#pragma once
// The one place the process keeps what it knows about calls: the current call (at most one),
// the walkie-talkie channel (at most one), the calls that ended and still go to the history,
// the latest pictures of the remote videos, and a few facts kept between calls.
//
// `Calls` is a handle to one record behind one lock. Every read and write of the record's
// fields happens under that lock, and nothing under it waits on the network, a room, a child
// program or another task. Calls and channels are told apart by serials of one counter: a
// task, thread or command acts on a call only while the slot still holds that serial.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/unique_fd.hpp"
#include "calls/call_signals.hpp"
#include "calls/calls_port.hpp"
#include "rtc/rtc.hpp"

namespace melvok_desktop::calls {

using Instant = std::chrono::steady_clock::time_point;

// The latest picture of one remote video tile: a whole BMP file, shared so that the media
// scheme can keep sending an older picture while a newer one replaces it. Never changed after
// it is stored.
struct CallPicture {
  std::shared_ptr<const std::vector<std::uint8_t>> bytes;
  std::uint64_t n = 0;  // 1 for the first picture stored under its key, then one more each time
  std::uint32_t w = 0;
  std::uint32_t h = 0;
};

// A helper program started as a child: its process (none once handed to a reaper) and its
// pipes. The program never writes to its standard input; closing it asks the helper to end.
struct ChildProgram {
  std::optional<pid_t> pid;
  UniqueFd stdin_fd;
  UniqueFd stdout_fd;  // empty once handed to a reader
  UniqueFd stderr_fd;
};

// This computer's shared screen in the running call.
struct ScreenPart {
  std::shared_ptr<rtc::LocalVideoTrack> track;
  std::shared_ptr<rtc::VideoSource> source;
  std::shared_ptr<std::atomic<bool>> stop;  // set when the share is ended elsewhere
  std::optional<ChildProgram> helper;
};

// The media of a call once its session entered the room; moved out whole when the call ends.
struct CallRoom {
  std::shared_ptr<rtc::LocalAudioTrack> mic;
  std::shared_ptr<rtc::AudioSource> mic_source;
  std::string own_id;  // this account's user id
  std::optional<ScreenPart> screen;
  std::shared_ptr<rtc::Room> room;
  std::shared_ptr<rtc::KeyProvider> key_provider;
  std::shared_ptr<rtc::LocalVideoTrack> camera;  // none while the camera is off
};

// The current call.
struct CallSlot {
  std::optional<CallRoom> room;  // none until the session entered the room
  std::string chat;
  std::string room_name;  // the call id: names the room at the service, the media key's context
  std::string media_key;  // Base64, as the room pass carries it; empty until the pass arrives
  std::vector<std::string> people;  // everybody seen in the room, each once, at most 64
  Instant phase_since{};
  std::optional<Instant> connected_at;
  std::optional<Instant> checked_at;
  std::uint64_t serial = 0;
  bool muted = false;
  bool encrypted = false;
  bool video = false;
  bool outgoing = false;
  bool group = false;
  CallPhase phase = CallPhase::outgoing;
};

// The walkie-talkie channel; its fields belong to the radio code (calls/radio_slot.hpp).
struct RadioSlot;

// The process's shared media runtime and the connection kept warm between calls.
struct WarmConnection {
  std::shared_ptr<void> runtime;
};

// The whole record behind the lock.
struct CallsData {
  std::mutex mutex;
  std::optional<std::uint64_t> joined_muted;  // a call serial, reported once by the call state
  std::optional<CallSlot> call;
  std::shared_ptr<RadioSlot> radio;  // none: the channel is idle
  std::vector<EndedCall> ended_calls;
  std::uint64_t picker_serial = 0;
  std::optional<ChildProgram> picker;  // the screen helper whose first message is awaited
  std::string last_end_reason;
  std::optional<Instant> last_end_at;
  std::unordered_map<std::string, std::pair<std::string, Instant>> group_calls;  // chat → (room name, seen)
  // By picture key (the user part of the identity, "/screen" after it for a shared screen).
  std::map<std::string, CallPicture> pictures;
  std::unordered_map<std::string, Instant> on_air_elsewhere;
  std::uint64_t next_serial = 0;
  std::optional<WarmConnection> warm_connection;
};

// The managed call state: a reference-counted handle to the one record.
struct Calls {
  std::shared_ptr<CallsData> shared = std::make_shared<CallsData>();

  bool call_current() const {
    std::lock_guard lock(shared->mutex);
    return shared->call.has_value();
  }
};

}  // namespace melvok_desktop::calls
