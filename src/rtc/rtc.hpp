#pragma once
// The room layer: what a call and a walkie-talkie channel need of a real-time room. A room
// holds participants (this device and the remote ones); each participant publishes tracks
// (audio or video, from a microphone, a camera or a shared screen), which the others
// subscribe to; a room also carries small data packets by topic. Media is encrypted end to end
// with a key the room does not know (`KeyProvider`), and each remote participant's encryption
// state is reported as it changes.
//
// Two implementations stand behind `Connector`: the in-process hub of tests (rtc/fake) and the
// real client (rtc/client), which speaks to the room relay over a `SignalChannel`.
//
// Threads: every operation may be called from any thread. `Connector::connect` and the
// publishing calls block for a network round trip at most, so coroutines run them on the
// blocking pool. Events are taken one at a time from the room's `EventQueue`; a remote video
// track's decoded frames come through a `FrameStream`.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/result.hpp"

namespace melvok_desktop::rtc {

enum class TrackKind : std::uint8_t { audio = 0, video = 1 };
enum class TrackSource : std::uint8_t { unknown = 0, camera = 1, microphone = 2, screen_share = 3, screen_share_audio = 4 };

// The end-to-end state of one participant's incoming media, as seen here.
enum class EncryptionState : std::uint8_t {
  fresh = 0,               // nothing decrypted yet
  ok = 1,                  // the last frame decrypted
  encryption_failed = 2,
  decryption_failed = 3,   // frames arrive that do not open with the key at their index
  missing_key = 4,         // frames name a key index that holds no key
  key_ratcheted = 5,
  internal_error = 6,
};

// ---------------------------------------------------------------- video buffers and frames

// A picture in I420 (three planes) or NV12 (luma, then interleaved chroma), tightly packed
// unless the strides say otherwise. Never changed once shared.
struct VideoBuffer {
  enum class Format : std::uint8_t { i420, nv12 };
  Format format = Format::i420;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t stride_y = 0;
  std::uint32_t stride_u = 0;  // I420: the U plane; NV12: the interleaved UV plane
  std::uint32_t stride_v = 0;  // I420 only
  std::vector<std::uint8_t> data;  // the planes one after the other

  // Tightly packed buffers of the given size (chroma sides rounded up).
  static VideoBuffer i420(std::uint32_t width, std::uint32_t height);
  static VideoBuffer nv12(std::uint32_t width, std::uint32_t height);

  const std::uint8_t* plane_y() const;
  const std::uint8_t* plane_u() const;  // NV12: the UV plane
  const std::uint8_t* plane_v() const;  // I420 only
  std::uint8_t* plane_y();
  std::uint8_t* plane_u();
  std::uint8_t* plane_v();

  // The same picture as I420 (a copy for NV12, a copy for I420 too).
  VideoBuffer to_i420() const;
  // I420 scaled to `width` × `height` (libyuv, box filter).
  VideoBuffer scaled(std::uint32_t width, std::uint32_t height) const;
  // 32-bit pixels, bytes blue, green, red, alpha (alpha 255), BT.601 limited range, rows of
  // `stride` bytes into `out` (at least stride × height bytes).
  void to_argb(std::uint8_t* out, std::uint32_t stride) const;
};

struct VideoFrame {
  std::shared_ptr<const VideoBuffer> buffer;
  std::uint32_t rotation = 0;     // 0, 90, 180 or 270, clockwise
  std::int64_t timestamp_us = 0;  // wall clock, Unix microseconds
};

// The decoded frames of one remote video track, holding at most one undelivered frame: a newer
// frame replaces an unread one. `next` blocks until a frame comes or the stream ends (the
// track was unsubscribed or unpublished, the room closed, or `close` was called).
class FrameStream {
 public:
  // Producer side.
  void push(VideoFrame frame) {
    {
      std::lock_guard lock(mutex_);
      if (ended_) return;
      pending_ = std::move(frame);
    }
    wake_.notify_all();
  }
  void end() {
    {
      std::lock_guard lock(mutex_);
      ended_ = true;
      pending_.reset();
    }
    wake_.notify_all();
  }
  // Consumer side.
  std::optional<VideoFrame> next() {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [&] { return ended_ || pending_.has_value(); });
    if (ended_) return std::nullopt;
    auto frame = std::move(*pending_);
    pending_.reset();
    return frame;
  }
  // As `next`, giving up after `limit` (none both when ended and when nothing came).
  std::optional<VideoFrame> next_for(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, limit, [&] { return ended_ || pending_.has_value(); });
    if (ended_ || !pending_) return std::nullopt;
    auto frame = std::move(*pending_);
    pending_.reset();
    return frame;
  }
  void close() { end(); }
  bool ended() const {
    std::lock_guard lock(mutex_);
    return ended_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::optional<VideoFrame> pending_;
  bool ended_ = false;
};

// ---------------------------------------------------------------- local media

// A source of local video that the program feeds (a camera picture from the page, the screen
// helper's pictures). A published track encodes whatever is captured after it was published.
class VideoSource {
 public:
  VideoSource(std::uint32_t width, std::uint32_t height, bool screencast)
      : width_(width), height_(height), screencast_(screencast) {}
  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  bool screencast() const { return screencast_; }

  // Hands a frame to whoever listens (the encoder of the published track); dropped when none does.
  void capture(VideoFrame frame) {
    std::function<void(const VideoFrame&)> sink;
    {
      std::lock_guard lock(mutex_);
      sink = sink_;
      ++captured_;
    }
    if (sink) sink(frame);
  }
  // Set by the track that publishes this source; an empty function detaches it.
  void set_sink(std::function<void(const VideoFrame&)> sink) {
    std::lock_guard lock(mutex_);
    sink_ = std::move(sink);
  }
  std::uint64_t captured() const {
    std::lock_guard lock(mutex_);
    return captured_;
  }

 private:
  std::uint32_t width_;
  std::uint32_t height_;
  bool screencast_;
  mutable std::mutex mutex_;
  std::function<void(const VideoFrame&)> sink_;
  std::uint64_t captured_ = 0;
};

// The microphone: opened on the chosen input device (the audio backend's), or an error.
class AudioSource {
 public:
  virtual ~AudioSource() = default;
};

class LocalTrack {
 public:
  virtual ~LocalTrack() = default;
  virtual std::string sid() const = 0;   // given by the room when published
  virtual std::string name() const = 0;  // "mic", "camera", "screen"
  virtual TrackKind kind() const = 0;
  virtual TrackSource source() const = 0;
};

class LocalAudioTrack : public LocalTrack {
 public:
  // While muted the track sends nothing and the room reports it muted to the others.
  virtual void set_muted(bool muted) = 0;
  virtual bool muted() const = 0;
};

class LocalVideoTrack : public LocalTrack {
 public:
  virtual std::shared_ptr<VideoSource> video_source() const = 0;
};

struct PublishOptions {
  TrackSource source = TrackSource::unknown;
  std::uint32_t max_bitrate = 0;  // bit/s; 0: the client's default
  double max_framerate = 0;       // 0: the client's default
  bool muted = false;             // audio: the track starts muted, so nothing is sent before it is unmuted
};

// ---------------------------------------------------------------- keys

// The room's key ring for end-to-end media encryption: one shared key for every participant,
// at indexes 0..ring_size-1. Keys are the raw bytes given (the program passes the text of the
// media key, not decoded); each is stretched once into a frame key (PBKDF2-HMAC-SHA256 with the
// ratchet salt, 100,000 iterations, 16 bytes). Setting a key at an index a running room uses
// re-keys it. Never logs a key.
struct KeyProviderOptions {
  std::string ratchet_salt = "LKFrameEncryptionKey";  // 20 ASCII bytes
  int ratchet_window_size = 0;
  int failure_tolerance = -1;
  int key_ring_size = 16;
};

class KeyProvider {
 public:
  explicit KeyProvider(KeyProviderOptions options = {});
  ~KeyProvider();
  const KeyProviderOptions& options() const { return options_; }

  // Stores the key at `index` (0 ≤ index < ring size; others are ignored) and derives its
  // frame key. Raises the generation.
  void set_shared_key(int index, std::span<const std::uint8_t> key);
  void set_shared_key(int index, std::string_view key);
  // The 16-byte frame key at `index`; none when the slot is empty.
  std::optional<std::vector<std::uint8_t>> frame_key(int index) const;
  // The index last set.
  int current_index() const;
  // Raised by every set.
  std::uint64_t generation() const;

 private:
  KeyProviderOptions options_;
  mutable std::mutex mutex_;
  std::vector<std::optional<std::vector<std::uint8_t>>> ring_;
  int current_ = 0;
  std::uint64_t generation_ = 0;
};

// ---------------------------------------------------------------- participants and events

struct PublicationInfo {
  std::string sid;
  std::string name;
  TrackKind kind = TrackKind::audio;
  TrackSource source = TrackSource::unknown;
  bool muted = false;
  bool subscribed = false;
  bool operator==(const PublicationInfo&) const = default;
};

struct ParticipantInfo {
  std::string identity;  // "userId.deviceId"
  std::vector<PublicationInfo> publications;
  bool operator==(const ParticipantInfo&) const = default;
};

namespace event {
struct ParticipantConnected { std::string identity; };
struct ParticipantDisconnected { std::string identity; };
struct TrackPublished { std::string identity; PublicationInfo publication; };
struct TrackUnpublished { std::string identity; PublicationInfo publication; };
struct TrackSubscribed { std::string identity; PublicationInfo publication; };
struct TrackUnsubscribed { std::string identity; PublicationInfo publication; };
struct TrackMuted { std::string identity; PublicationInfo publication; };
struct TrackUnmuted { std::string identity; PublicationInfo publication; };
// `identity` empty: this device's own state.
struct EncryptionStateChanged { std::string identity; EncryptionState state = EncryptionState::fresh; };
// `identity` as stamped by the relay (never what the sender claims); empty when the relay
// knew no sender.
struct DataReceived { std::string identity; std::string topic; std::vector<std::uint8_t> payload; };
// The room is gone: the relay dropped this client, the connection failed, or the room was closed.
struct Disconnected { std::string reason; };
}  // namespace event

using RoomEvent = std::variant<event::ParticipantConnected, event::ParticipantDisconnected, event::TrackPublished,
                               event::TrackUnpublished, event::TrackSubscribed, event::TrackUnsubscribed,
                               event::TrackMuted, event::TrackUnmuted, event::EncryptionStateChanged,
                               event::DataReceived, event::Disconnected>;

// The room's events in order. The producer pushes and finally ends the queue; the consumer
// takes them one at a time. `next` blocks; coroutines poll `try_next` on a short timer or run
// `next_for` on the blocking pool.
class EventQueue {
 public:
  void push(RoomEvent e) {
    {
      std::lock_guard lock(mutex_);
      if (ended_) return;
      events_.push_back(std::move(e));
    }
    wake_.notify_all();
  }
  void end() {
    {
      std::lock_guard lock(mutex_);
      ended_ = true;
    }
    wake_.notify_all();
  }
  // The next event; none once the queue ended and is empty.
  std::optional<RoomEvent> next() {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [&] { return ended_ || !events_.empty(); });
    return take_locked();
  }
  // As `next`, giving up after `limit`: `timed_out` tells an empty wait from the end.
  std::optional<RoomEvent> next_for(std::chrono::milliseconds limit, bool& timed_out) {
    std::unique_lock lock(mutex_);
    timed_out = !wake_.wait_for(lock, limit, [&] { return ended_ || !events_.empty(); });
    if (timed_out) return std::nullopt;
    return take_locked();
  }
  bool ended() const {
    std::lock_guard lock(mutex_);
    return ended_ && events_.empty();
  }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return events_.size();
  }

 private:
  std::optional<RoomEvent> take_locked() {
    if (events_.empty()) return std::nullopt;
    auto e = std::move(events_.front());
    events_.pop_front();
    return e;
  }
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<RoomEvent> events_;
  bool ended_ = false;
};

// ---------------------------------------------------------------- audio devices

struct AudioDevice {
  std::string id;
  std::string name;
  bool operator==(const AudioDevice&) const = default;
};

// The sound devices the room's audio sees, by index, and the switch of the running room's
// input or output. Failures answer the texts "Device not found", "Failed to initialize
// platform audio" or "Invalid device index".
class AudioDevices {
 public:
  virtual ~AudioDevices() = default;
  virtual std::vector<AudioDevice> recording() = 0;
  virtual std::vector<AudioDevice> playout() = 0;
  virtual Status set_recording(std::size_t index) = 0;
  virtual Status set_playout(std::size_t index) = 0;
};

// ---------------------------------------------------------------- rooms

struct RoomOptions {
  std::shared_ptr<KeyProvider> key_provider;  // none: media travel unencrypted (tests only)
  bool auto_subscribe = true;                 // remote tracks are subscribed as they are published
};

class Room {
 public:
  virtual ~Room() = default;

  // This device's identity in the room.
  virtual std::string local_identity() const = 0;
  // A snapshot of the remote participants with their publications.
  virtual std::vector<ParticipantInfo> remote_participants() const = 0;
  // The room's events, from the connection on.
  virtual std::shared_ptr<EventQueue> events() = 0;

  // The platform microphone on the input device chosen for calls; an error text when no
  // usable input exists.
  virtual Result<std::shared_ptr<AudioSource>> microphone() = 0;
  virtual Result<std::shared_ptr<LocalAudioTrack>> publish_audio(std::string name, std::shared_ptr<AudioSource> source,
                                                                 PublishOptions options) = 0;
  virtual Result<std::shared_ptr<LocalVideoTrack>> publish_video(std::string name, std::shared_ptr<VideoSource> source,
                                                                 PublishOptions options) = 0;
  virtual Status unpublish(std::string_view track_sid) = 0;
  // A data packet to everyone (no destinations) or to the named identities.
  virtual Status publish_data(std::span<const std::uint8_t> payload, std::string_view topic, bool reliable,
                              std::vector<std::string> destinations = {}) = 0;

  // Subscribes to or drops a remote publication; a new subscription is reported by a later
  // TrackSubscribed event.
  virtual void set_subscribed(std::string_view track_sid, bool subscribed) = 0;
  // The decoded frames of a subscribed remote video track; none for another sid.
  virtual std::shared_ptr<FrameStream> frame_stream(std::string_view track_sid) = 0;

  // The sound devices of this room's audio; none when the room has no audio of its own.
  virtual AudioDevices* audio_devices() = 0;

  // Leaves the room: the events end with Disconnected, frame streams end. Idempotent.
  virtual void close() = 0;
};

// Makes rooms. `connect` blocks until the room is joined or refused.
class Connector {
 public:
  virtual ~Connector() = default;
  virtual Result<std::shared_ptr<Room>> connect(std::string_view url, std::string_view token, RoomOptions options) = 0;
  // Makes the process's shared media runtime (the audio engine and codecs' common parts) if it
  // is not made yet, and gives a handle that keeps it alive; an error text when it cannot be.
  virtual Result<std::shared_ptr<void>> warm() = 0;
};

// The process's connector (the real client unless a test installed another).
Connector& connector();
// Installs `c` as the process's connector (tests); none puts the real client back.
void connector_install(std::shared_ptr<Connector> c);

// The user part of an identity: the text before its first "." (the whole text without one).
inline std::string_view identity_user(std::string_view identity) {
  const auto dot = identity.find('.');
  return dot == std::string_view::npos ? identity : identity.substr(0, dot);
}

}  // namespace melvok_desktop::rtc
