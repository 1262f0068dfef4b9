// The room client: the relay's protocol, the room's state and events, and the media of its
// tracks. One reader thread takes the relay's messages in order; one keeper thread pings and
// watches for silence; each published video track encodes on its own thread and each
// subscribed remote video track decodes on its own, so neither blocks the reader.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "rtc/client/client.hpp"
#include "rtc/client/wire.hpp"
#include "rtc/frame_crypto.hpp"
#include "rtc/media/audio_backend.hpp"
#include "rtc/media/mixer.hpp"
#include "rtc/media/opus.hpp"
#include "rtc/media/vp8.hpp"
#include "service/strict_json.hpp"

namespace melvok_desktop::rtc::client {
namespace {

using nlohmann::json;
using steady = std::chrono::steady_clock;

constexpr std::size_t kSamplesPerFrame = 960;       // 20 ms at 48 kHz
constexpr std::size_t kVideoDecodeQueue = 8;       // undecoded frames kept per remote video track
constexpr std::uint32_t kCameraBitrate = 800'000;
constexpr std::uint32_t kScreenBitrate = 1'500'000;
constexpr double kCameraFps = 30;
constexpr double kScreenFps = 15;

// The default dump throws on bytes that are not UTF-8; the replace handler writes U+FFFD in their
// place. The indent of -1 keeps the message on one line.
std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// A missing key and a value of another type both give none, so handlers treat the two alike.
std::optional<std::string> text_of(const json& j, const char* key) {
  const auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool sid_ok(std::string_view sid) { return !sid.empty() && sid.size() <= 255; }

// Only the sid and a known kind are required. The rest falls back: an empty name, the source
// "unknown", and not muted when the flag is missing or not a boolean. Callers skip a publication
// that gives none and go on with the others.
std::optional<PublicationInfo> publication_read(const json& p) {
  if (!p.is_object()) return std::nullopt;
  auto sid = text_of(p, "sid");
  auto kind = text_of(p, "kind");
  if (!sid || !sid_ok(*sid) || !kind) return std::nullopt;
  auto k = kind_from_word(*kind);
  if (!k) return std::nullopt;
  PublicationInfo info;
  info.sid = std::move(*sid);
  info.name = text_of(p, "name").value_or("");
  info.kind = *k;
  info.source = source_from_word(text_of(p, "source").value_or("unknown"));
  const auto muted = p.find("muted");
  info.muted = muted != p.end() && muted->is_boolean() && muted->get<bool>();
  return info;
}

// Wall clock time, used to stamp decoded frames. Intervals and timeouts here use the steady clock
// instead, which does not jump when the system time is set.
std::int64_t unix_us_now() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A thread that joins itself gets an exception, and destroying a joinable thread ends the process,
// so a thread that is tearing down its own owner is detached. This can happen to Core: its threads
// hold references to it, and the last one may be released on such a thread.
void join_unless_self(std::thread& t) {
  if (!t.joinable()) return;
  if (t.get_id() == std::this_thread::get_id()) {
    t.detach();
  } else {
    t.join();
  }
}

class Core;

// Sends one local track's sealed media messages.
class MediaOut {
 public:
  MediaOut(std::weak_ptr<Core> core, std::string sid, std::uint16_t track, TrackKind kind,
           std::shared_ptr<KeyProvider> keys)
      : core_(std::move(core)), sid_(std::move(sid)), track_(track), kind_(kind), keys_(std::move(keys)) {}

  // Seals and sends one encoded frame; false when it was dropped for want of a key.
  bool send(std::span<const std::uint8_t> payload, bool key_frame, std::uint64_t timestamp);
  const std::string& sid() const { return sid_; }

 private:
  // Weak, because Core holds the senders and each sender holds its MediaOut; a strong pointer here
  // would close the circle and Core would never be destroyed.
  std::weak_ptr<Core> core_;
  std::string sid_;
  std::uint16_t track_;
  TrackKind kind_;
  std::shared_ptr<KeyProvider> keys_;
  // Guards the sealer and the sequence number together, so that a number is taken and used in one
  // step.
  std::mutex mutex_;
  FrameSealer sealer_;
  std::uint32_t sequence_ = 0;
};

// The audio of one published microphone track: 20 ms of PCM in, one Opus packet out.
class AudioSender {
 public:
  AudioSender(std::unique_ptr<media::OpusEncoder> encoder, std::shared_ptr<MediaOut> out)
      : encoder_(std::move(encoder)), out_(std::move(out)) {}

  // Runs for each captured frame. A frame of any other length than 960 samples is dropped and does
  // not move the timestamp.
  void on_pcm(std::span<const std::int16_t> pcm) {
    std::lock_guard lock(mutex_);
    if (stopped_ || pcm.size() != kSamplesPerFrame) return;
    const std::uint64_t ts = timestamp_;
    // The timestamp moves on before the mute check, so it keeps counting captured time while
    // muted. After 50 muted frames it stands 50 * 960 = 48000 samples further, one second, and the
    // receiver sees the pause at its real length.
    timestamp_ += kSamplesPerFrame;
    if (muted_.load()) return;  // muted: nothing leaves
    auto packet = encoder_->encode(pcm);
    if (!packet) return;
    out_->send(*packet, false, ts);
  }
  // The flag is atomic and set without the mutex, so muting does not wait for an encode in
  // progress. A frame already past the check in on_pcm may still go out.
  void set_muted(bool muted) { muted_.store(muted); }
  bool muted() const { return muted_.load(); }
  // Takes the mutex that on_pcm holds through encoding and sending. Once this returns, no frame is
  // under way and later ones are turned away.
  void stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  const std::string& sid() const { return out_->sid(); }

 private:
  std::mutex mutex_;
  std::unique_ptr<media::OpusEncoder> encoder_;
  std::shared_ptr<MediaOut> out_;
  std::atomic<bool> muted_{false};
  bool stopped_ = false;
  std::uint64_t timestamp_ = 0;
};

// Where a microphone's captured frames go: the track that publishes it, if any.
struct MicFeed {
  std::mutex mutex;
  // Weak, so the feed does not keep a sender alive. With no sender set, or one already gone,
  // captured frames are dropped.
  std::weak_ptr<AudioSender> sender;

  // The lock covers only the copying of the pointer. Encoding happens after it is released, so
  // publish_audio can point the feed at a new sender without waiting for a frame to finish.
  void deliver(std::span<const std::int16_t> pcm) {
    std::shared_ptr<AudioSender> s;
    {
      std::lock_guard lock(mutex);
      s = sender.lock();
    }
    if (s) s->on_pcm(pcm);
  }
};

// Pairs the feed with the handle of the capture stream that fills it. The stream's callback owns a
// share of the feed, so moving to another device changes the handle while the feed, and the track
// behind it, stay the same.
class MicSource final : public AudioSource {
 public:
  MicSource(std::shared_ptr<MicFeed> feed, std::shared_ptr<void> capture)
      : feed_(std::move(feed)), capture_(std::move(capture)) {}
  const std::shared_ptr<MicFeed>& feed() const { return feed_; }
  // Re-opens the capture on another device; the old stream stays when the new one fails.
  Status reopen(media::AudioBackend& backend, const std::string& device) {
    auto feed = feed_;
    // The new stream is opened before the lock is taken and before the old handle is touched,
    // which is why a failure leaves the old one in place. The assignment below then releases the
    // old handle.
    auto handle = backend.open_capture(device, [feed](std::span<const std::int16_t> pcm) { feed->deliver(pcm); });
    if (!handle) return fail(handle.error());
    std::lock_guard lock(mutex_);
    capture_ = std::move(*handle);
    return {};
  }

 private:
  std::shared_ptr<MicFeed> feed_;
  std::mutex mutex_;
  std::shared_ptr<void> capture_;
};

// One published video track: the latest captured frame waits (older ones are dropped) for the
// encoder thread.
class VideoSender {
 public:
  VideoSender(std::shared_ptr<VideoSource> source, std::shared_ptr<MediaOut> out, std::uint32_t bitrate, double fps)
      : source_(std::move(source)), out_(std::move(out)), bitrate_(bitrate), fps_(fps) {}
  // The worker uses this object through a bare `this`, so it has to be joined before the members
  // go away.
  ~VideoSender() { stop(); }

  void start() {
    worker_ = std::thread([this] { run(); });
  }
  void offer(const VideoFrame& frame) {
    // The worker reads the buffer without checking it, so a frame without one must be stopped
    // here.
    if (!frame.buffer) return;
    {
      std::lock_guard lock(mutex_);
      if (stopped_) return;
      latest_ = frame;
    }
    wake_.notify_all();
  }
  // Only sets an atomic flag, so it can be called under the room's lock, as on_keyframe_request
  // does. The key frame comes with the next picture the worker encodes.
  void request_key() { force_key_.store(true); }
  // The flag is set under the mutex so the worker cannot miss it between testing its condition and
  // going to sleep. The join lets an encode in progress finish. A second call finds no joinable
  // thread and returns.
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
      latest_.reset();
    }
    wake_.notify_all();
    join_unless_self(worker_);
  }
  const std::string& sid() const { return out_->sid(); }
  const std::shared_ptr<VideoSource>& source() const { return source_; }

 private:
  void run() {
    const auto start = steady::now();
    // Made from the first picture, because the width and height are not known before it. If making
    // it fails, that picture is dropped and the next one tries again.
    std::unique_ptr<media::Vp8Encoder> encoder;
    for (;;) {
      VideoFrame frame;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return stopped_ || latest_.has_value(); });
        if (stopped_) return;
        frame = std::move(*latest_);
        latest_.reset();
      }
      const VideoBuffer* picture = frame.buffer.get();
      // Declared outside the branch because `picture` may point to it until the encode below is
      // done.
      VideoBuffer converted;
      if (picture->format != VideoBuffer::Format::i420) {
        converted = picture->to_i420();
        picture = &converted;
      }
      if (!encoder) {
        auto made = media::Vp8Encoder::make(picture->width, picture->height, bitrate_, fps_, source_->screencast());
        if (!made) continue;
        encoder = std::move(*made);
      }
      // Microseconds since the worker started, turned into ticks of 90 kHz: one second is 1000000
      // * 9 / 100 = 90000, and 33333 microseconds give 2999. The time is taken when the picture is
      // about to be encoded, not when it was captured.
      const auto pts = static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::microseconds>(steady::now() - start).count() * 9 / 100);
      // Reads and clears the request in one step. A request that arrives during the encode sets
      // the flag again and is met by the next picture, where a separate clear afterwards could
      // wipe it out.
      const bool key = force_key_.exchange(false);
      auto encoded = encoder->encode(*picture, pts, key);
      if (!encoded || !encoded->has_value()) {
        if (key) force_key_.store(true);  // the asked-for key frame is still owed
        continue;
      }
      // A key frame that could not be sealed (no key yet) is owed again, so receivers can
      // start as soon as a key is there.
      if (!out_->send((*encoded)->bytes, (*encoded)->key, pts) && (*encoded)->key) force_key_.store(true);
    }
  }

  std::shared_ptr<VideoSource> source_;
  std::shared_ptr<MediaOut> out_;
  std::uint32_t bitrate_;
  double fps_;
  // Starts set, so the first picture is asked for as a key frame, without which a receiver cannot
  // begin decoding.
  std::atomic<bool> force_key_{true};
  std::mutex mutex_;
  std::condition_variable wake_;
  std::optional<VideoFrame> latest_;
  bool stopped_ = false;
  std::thread worker_;
};

// One subscribed remote video track: opened payloads wait for the decoder thread; when it
// falls behind the waiting ones are dropped and decoding resumes at the next key frame.
class VideoReceiver {
 public:
  explicit VideoReceiver(std::shared_ptr<FrameStream> stream) : stream_(std::move(stream)) {}
  ~VideoReceiver() { stop(); }

  void start() {
    worker_ = std::thread([this] { run(); });
  }
  // Called on the reader thread, so it only queues and never waits for the decoder.
  void offer(std::vector<std::uint8_t> payload, bool key) {
    {
      std::lock_guard lock(mutex_);
      if (stopped_) return;
      // With 8 payloads waiting, the ninth clears them all and is queued alone. If it is not a key
      // frame the worker throws it away too, and goes on doing so until one arrives, because a
      // later frame builds on those just dropped.
      if (queue_.size() >= kVideoDecodeQueue) {
        queue_.clear();
        need_key_ = true;
      }
      queue_.push_back({std::move(payload), key});
    }
    wake_.notify_all();
  }
  // Often runs after end_stream, so the stream's end() is then called a second time. The join
  // waits for a decode in progress, which is why callers come here without the room's lock.
  void stop() {
    stream_->end();
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
      queue_.clear();
    }
    wake_.notify_all();
    join_unless_self(worker_);
  }
  // Ends the consumer's stream at once (the decoder thread is stopped afterwards, outside the
  // room's lock), so the stream has ended by the time the event that says so is taken.
  void end_stream() { stream_->end(); }
  const std::shared_ptr<FrameStream>& stream() const { return stream_; }

 private:
  struct Item {
    std::vector<std::uint8_t> payload;
    bool key = false;
  };
  void run() {
    std::unique_ptr<media::Vp8Decoder> decoder;
    for (;;) {
      Item item;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return stopped_ || !queue_.empty(); });
        if (stopped_) return;
        item = std::move(queue_.front());
        queue_.pop_front();
        // Frames that depend on missing ones are taken off the queue and discarded here. The first
        // key frame gets through and clears the flag for those after it.
        if (need_key_ && !item.key) continue;
        need_key_ = false;
      }
      if (!decoder) {
        auto made = media::Vp8Decoder::make();
        if (!made) continue;
        decoder = std::move(*made);
      }
      auto decoded = decoder->decode(item.payload);
      if (!decoded) {
        std::lock_guard lock(mutex_);
        // After a failed decode the following frames would build on a damaged picture, so the
        // worker waits for a key frame again.
        need_key_ = true;
        continue;
      }
      if (!decoded->has_value()) continue;
      VideoFrame frame;
      frame.buffer = std::make_shared<const VideoBuffer>(std::move(**decoded));
      // The time of decoding on this machine; the sender's timestamp is not passed to the
      // receiver.
      frame.timestamp_us = unix_us_now();
      stream_->push(std::move(frame));
    }
  }

  std::shared_ptr<FrameStream> stream_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Item> queue_;
  // Starts set because a subscription may begin in the middle of a stream, where the first payload
  // need not be a key frame.
  bool need_key_ = true;
  bool stopped_ = false;
  std::thread worker_;
};

// The remote audio of the room: every subscribed audio track feeds the mixer; the playout
// stream pulls the mix.
struct AudioOut {
  // Taken by the reader pushing packets, by the calls that remove a track and by the playout
  // callback pulling the mix. Tracks are removed while Core's mutex is held, so code under this
  // one must not reach for Core's.
  std::mutex mutex;
  media::Mixer mixer;

  void push(std::string_view sid, std::uint32_t seq, std::uint64_t ts, std::vector<std::uint8_t> opus) {
    std::lock_guard lock(mutex);
    mixer.push(sid, seq, ts, std::move(opus), steady::now());
  }
  void remove(std::string_view sid) {
    std::lock_guard lock(mutex);
    mixer.remove(sid);
  }
  void mix(std::span<std::int16_t> out) {
    std::lock_guard lock(mutex);
    mixer.mix(out, steady::now());
  }
};

class LocalAudioTrackImpl;
class LocalVideoTrackImpl;

// `wanted` is what this side asked for, and `info.subscribed` is what the relay has confirmed.
// Between the two the track is pending and its media is dropped. The receiver is set for a
// subscribed video track and stays null for audio.
struct RemotePublication {
  PublicationInfo info;
  bool wanted = false;  // asked for (automatically or by set_subscribed)
  std::shared_ptr<VideoReceiver> receiver;
};

struct Remote {
  std::string identity;
  std::vector<RemotePublication> publications;
  // The state last reported for this participant, kept so that an event is pushed when it changes
  // and not for each frame.
  EncryptionState encryption = EncryptionState::fresh;
};

// Holds the room's state and runs its two threads, each of which owns a reference to it.
// Participant and track events are pushed under the same lock as the change they report, so their
// order matches the state. Messages to the relay, thread joins and the opening of audio devices
// happen with the lock released, because they can take long or need the lock themselves.
class Core final : public std::enable_shared_from_this<Core>, public AudioDevices {
 public:
  Core(std::shared_ptr<SignalChannel> channel, RoomOptions room, ClientOptions options)
      : channel_(std::move(channel)), room_(std::move(room)), options_(std::move(options)),
        events_(std::make_shared<EventQueue>()), audio_out_(std::make_shared<AudioOut>()) {}

  ~Core() override { stop_threads(); }

  // Sends the join and waits for the relay's answer.
  Status join(std::string_view token) {
    last_heard_.store(steady::now().time_since_epoch().count());
    // The reader has to be running before the join goes out, since it alone takes the relay's
    // answer and wakes the wait below. Its own reference keeps Core alive until the loop ends.
    reader_ = std::thread([self = shared_from_this()] { self->read_loop(); });
    json j = {{"type", "join"}, {"token", std::string(token)}};
    if (auto sent = channel_->send_text(dump(j)); !sent) {
      shutdown("", false);
      return fail(sent.error());
    }
    std::unique_lock lock(mutex_);
    // `answered` is false only on a timeout. A refusal sets join_error_, and a line that ends
    // first sets ended_, so each of the three outcomes gets its own message below.
    const bool answered =
        wake_.wait_for(lock, options_.join_timeout, [&] { return joined_ || !join_error_.empty() || ended_; });
    if (!joined_) {
      std::string error = !join_error_.empty() ? join_error_
                          : answered         ? std::string("the room connection ended before the room was joined")
                                             : std::string("the room relay did not answer the join");
      // shutdown takes the same mutex, which is not recursive, so holding it here would deadlock.
      // The empty reason keeps Disconnected out of a room the caller never received.
      lock.unlock();
      shutdown("", false);
      return fail(error);
    }
    lock.unlock();
    // Starts only after a successful join; until then join_timeout is the limit on a relay that
    // does not answer.
    keeper_ = std::thread([self = shared_from_this()] { self->keep_loop(); });
    return {};
  }

  // ------------------------------------------------------------ the Room's operations

  std::string local_identity() const {
    std::lock_guard lock(mutex_);
    return identity_;
  }

  std::vector<ParticipantInfo> remote_participants() const {
    std::lock_guard lock(mutex_);
    std::vector<ParticipantInfo> out;
    for (const auto& r : remotes_) {
      ParticipantInfo p;
      p.identity = r.identity;
      for (const auto& pub : r.publications) p.publications.push_back(pub.info);
      out.push_back(std::move(p));
    }
    return out;
  }

  std::shared_ptr<EventQueue> events() { return events_; }

  // Captured frames are dropped until publish_audio ties the feed to a sender. The room remembers
  // the microphone by a weak pointer, so set_recording can move it to another device without
  // keeping its capture open.
  Result<std::shared_ptr<AudioSource>> microphone() {
    auto backend = media::audio_backend();
    if (!backend) return fail("Failed to initialize platform audio");
    auto feed = std::make_shared<MicFeed>();
    auto capture = backend->open_capture(mic_device(), [feed](std::span<const std::int16_t> pcm) { feed->deliver(pcm); });
    if (!capture) return fail(capture.error());
    auto mic = std::make_shared<MicSource>(feed, std::move(*capture));
    std::lock_guard lock(mutex_);
    // Nothing else removes microphones that are gone, so the list is cleared of them whenever a
    // new one is added.
    std::erase_if(mics_, [](const std::weak_ptr<MicSource>& m) { return m.expired(); });
    mics_.push_back(mic);
    return std::shared_ptr<AudioSource>(mic);
  }

  Result<std::shared_ptr<LocalAudioTrack>> publish_audio(std::string name, std::shared_ptr<AudioSource> source,
                                                         PublishOptions options);
  Result<std::shared_ptr<LocalVideoTrack>> publish_video(std::string name, std::shared_ptr<VideoSource> source,
                                                         PublishOptions options);

  // The sender leaves the map under the lock and is stopped after it, because stopping a video
  // sender joins its thread. The local track is down before the relay is told, so it stays stopped
  // even when sending that message fails.
  Status unpublish(std::string_view sid) {
    std::shared_ptr<AudioSender> audio;
    std::shared_ptr<VideoSender> video;
    {
      std::lock_guard lock(mutex_);
      if (ended_) return fail("the room has ended");
      if (auto it = audio_senders_.find(sid); it != audio_senders_.end()) {
        audio = it->second;
        audio_senders_.erase(it);
      } else if (auto vt = video_senders_.find(sid); vt != video_senders_.end()) {
        video = vt->second;
        video_senders_.erase(vt);
      } else {
        return fail("the track is not published in this room");
      }
    }
    if (audio) audio->stop();
    if (video) {
      // Clearing the sink first stops the source from offering frames to a sender that is about to
      // end.
      video->source()->set_sink({});
      video->stop();
    }
    return send(json{{"type", "unpublish"}, {"sid", std::string(sid)}});
  }

  // The payload travels as base64 inside the JSON, four characters for three bytes, and send()
  // measures the finished text. A payload of 3000 bytes therefore takes 4000 characters of the
  // limit, besides the other fields.
  Status publish_data(std::span<const std::uint8_t> payload, std::string_view topic, bool reliable,
                      std::vector<std::string> destinations) {
    if (ended()) return fail("the room has ended");
    json j = {{"type", "data"},
              {"topic", std::string(topic)},
              {"payload", base64_encode(payload)},
              {"reliable", reliable},
              {"destinations", destinations}};
    return send(j);
  }

  void set_subscribed(std::string_view sid, bool on) {
    std::shared_ptr<VideoReceiver> ended_receiver;
    {
      std::lock_guard lock(mutex_);
      if (ended_) return;
      auto [remote, pub] = find_publication(sid);
      if (pub == nullptr) return;
      // Turning a track on only records the wish here; on_subscribed completes it when the relay
      // confirms. Turning it off takes effect at once, and media still on its way is then dropped
      // by on_media.
      pub->wanted = on;
      if (!on && pub->info.subscribed) {
        pub->info.subscribed = false;
        ended_receiver = std::move(pub->receiver);
        if (ended_receiver) ended_receiver->end_stream();
        if (pub->info.kind == TrackKind::audio) audio_out_->remove(sid);
        events_->push(event::TrackUnsubscribed{remote->identity, pub->info});
      }
    }
    if (ended_receiver) ended_receiver->stop();
    send(json{{"type", "subscribe"}, {"sid", std::string(sid)}, {"on", on}});
  }

  // Gives null for an unknown sid, for an audio track and for a video track whose subscription is
  // not confirmed yet.
  std::shared_ptr<FrameStream> frame_stream(std::string_view sid) {
    std::lock_guard lock(mutex_);
    auto [remote, pub] = find_publication(sid);
    if (pub == nullptr || !pub->receiver) return nullptr;
    return pub->receiver->stream();
  }

  // ------------------------------------------------------------ AudioDevices

  std::vector<AudioDevice> recording() override {
    auto backend = media::audio_backend();
    return backend ? backend->recording() : std::vector<AudioDevice>{};
  }
  std::vector<AudioDevice> playout() override {
    auto backend = media::audio_backend();
    return backend ? backend->playout() : std::vector<AudioDevice>{};
  }

  Status set_recording(std::size_t index) override {
    auto backend = media::audio_backend();
    if (!backend) return fail("Failed to initialize platform audio");
    const auto devices = backend->recording();
    if (index >= devices.size()) return fail("Invalid device index");
    // The open microphones are collected as strong pointers under the lock and reopened after it,
    // so slow device calls do not hold up the room.
    std::vector<std::shared_ptr<MicSource>> live;
    {
      std::lock_guard lock(mutex_);
      for (auto& weak : mics_) {
        if (auto m = weak.lock()) live.push_back(std::move(m));
      }
    }
    for (auto& mic : live) {
      if (auto opened = mic->reopen(*backend, devices[index].id); !opened) return opened;
    }
    std::lock_guard lock(mutex_);
    // Reached once every open microphone has moved. microphone() reads this choice through
    // mic_device for those opened later.
    mic_override_ = devices[index].id;
    return {};
  }

  Status set_playout(std::size_t index) override {
    auto backend = media::audio_backend();
    if (!backend) return fail("Failed to initialize platform audio");
    const auto devices = backend->playout();
    if (index >= devices.size()) return fail("Invalid device index");
    bool reopen = false;
    {
      std::lock_guard lock(mutex_);
      // If nothing is playing yet, the choice is only remembered and start_playout uses it when
      // the first remote audio track is confirmed.
      reopen = playout_ != nullptr;
    }
    if (reopen) {
      auto handle = open_playout(*backend, devices[index].id);
      if (!handle) return fail(handle.error());
      std::lock_guard lock(mutex_);
      playout_ = std::move(*handle);
    }
    std::lock_guard lock(mutex_);
    speaker_override_ = devices[index].id;
    return {};
  }

  // ------------------------------------------------------------ the end

  // Ends the room once: `reason` empty ends it silently (a join that failed).
  void shutdown(std::string_view reason, bool polite) {
    std::vector<std::shared_ptr<VideoReceiver>> receivers;
    std::vector<std::shared_ptr<VideoSender>> video;
    std::vector<std::shared_ptr<AudioSender>> audio;
    std::shared_ptr<void> playout;
    {
      std::lock_guard lock(mutex_);
      // Several threads can arrive here and the first one decides the reason. When close() has
      // ended the room, for example, the reader leaves its loop and calls shutdown with "lost",
      // finds ended_ set and returns, so the one Disconnected event says "closed".
      if (ended_) return;
      ended_ = true;
      for (auto& r : remotes_) {
        for (auto& p : r.publications) {
          // Receivers, senders and the playout handle are taken out under the lock and stopped
          // below without it, since stopping may join a thread.
          if (p.receiver) receivers.push_back(std::move(p.receiver));
        }
      }
      for (auto& [sid, s] : video_senders_) video.push_back(s);
      for (auto& [sid, s] : audio_senders_) audio.push_back(s);
      video_senders_.clear();
      audio_senders_.clear();
      playout = std::move(playout_);
      // A publish still waiting for its sid wakes, finds the room ended and returns an error.
      pending_.clear();
    }
    // Wakes a join, the keeper and any publish that is waiting; all of them test ended_.
    wake_.notify_all();
    // The leave has to go before the channel is closed. Its result is ignored because the room is
    // ending either way.
    if (polite) channel_->send_text(dump(json{{"type", "leave"}}));
    channel_->close();
    for (auto& s : audio) s->stop();
    for (auto& s : video) {
      s->source()->set_sink({});
      s->stop();
    }
    for (auto& r : receivers) r->stop();
    playout.reset();
    // The event must go in before the queue is ended, and an empty reason skips it.
    if (!reason.empty()) events_->push(event::Disconnected{std::string(reason)});
    events_->end();
  }

  // Call this after shutdown: the keeper loops until ended_ is set, so joining it in a live room
  // would wait without end.
  void stop_threads() {
    join_unless_self(reader_);
    join_unless_self(keeper_);
  }

  bool ended() const {
    std::lock_guard lock(mutex_);
    return ended_;
  }

  // The result of the send is dropped, as a lost media frame is not sent again.
  void send_media(std::string_view sid, std::span<const std::uint8_t> media) {
    channel_->send_binary(media_message(sid, media));
  }

  const std::shared_ptr<KeyProvider>& keys() const { return room_.key_provider; }

  void send_mute(const std::string& sid, bool muted) {
    if (ended()) return;
    send(json{{"type", "mute"}, {"sid", sid}, {"muted", muted}});
  }

 private:
  // The limit applies to the finished text, after JSON escaping and base64. Join and leave go
  // straight to the channel and do not pass this check.
  Status send(const json& j) {
    std::string text = dump(j);
    if (text.size() > kTextLimit) return fail("the message is too long for the room relay");
    return channel_->send_text(std::move(text));
  }

  // Takes the lock itself, so it must be called without it, whereas speaker_device_locked expects
  // the caller to hold it. In both, a device picked in this room goes before the general choice.
  std::string mic_device() {
    std::lock_guard lock(mutex_);
    return mic_override_ ? *mic_override_ : media::device_choice().mic;
  }
  std::string speaker_device_locked() { return speaker_override_ ? *speaker_override_ : media::device_choice().speaker; }

  Result<std::shared_ptr<void>> open_playout(media::AudioBackend& backend, const std::string& device) {
    // The callback holds the mixer and not Core. Core owns the playout handle, so a reference back
    // to Core would keep both alive for good.
    auto out = audio_out_;
    return backend.open_playout(device, [out](std::span<std::int16_t> pcm) { out->mix(pcm); });
  }

  // Under the lock.
  std::pair<Remote*, RemotePublication*> find_publication(std::string_view sid) {
    // The pointers lead into vectors, so they hold only while the lock is kept and nothing is
    // added or erased.
    for (auto& r : remotes_) {
      for (auto& p : r.publications) {
        if (p.info.sid == sid) return {&r, &p};
      }
    }
    return {nullptr, nullptr};
  }
  Remote* find_remote(std::string_view identity) {
    for (auto& r : remotes_) {
      if (r.identity == identity) return &r;
    }
    return nullptr;
  }

  // ------------------------------------------------------------ the reader

  void read_loop() {
    while (auto m = channel_->receive()) {
      // Any message counts as a sign of life, media included, so a relay need not answer a ping
      // while frames are arriving.
      last_heard_.store(steady::now().time_since_epoch().count());
      if (m->binary) {
        on_media(m->bytes);
      } else {
        on_text(m->text);
      }
    }
    {
      std::lock_guard lock(mutex_);
      if (!joined_) {
        wake_.notify_all();
      }
    }
    shutdown(kReasonLost, false);
  }

  void keep_loop() {
    // The keeper wakes at the ping interval or a quarter of the silence limit, whichever is
    // shorter, but not more often than every 10 ms. With the defaults that is min(5000, 15000 / 4)
    // = 3750 ms, so silence is noticed at most about that long after the 15 seconds are over. A
    // ping goes out at the first wake at or after its due time.
    const auto tick = std::max<std::chrono::milliseconds>(
        std::chrono::milliseconds(10), std::min(options_.ping_interval, options_.silence_limit / 4));
    auto next_ping = steady::now() + options_.ping_interval;
    std::unique_lock lock(mutex_);
    while (!ended_) {
      // The condition variable is shared with the join and the publishes. Testing ended_ alone
      // lets the keeper sleep on when it is notified for one of those.
      wake_.wait_for(lock, tick, [&] { return ended_; });
      if (ended_) break;
      const auto now = steady::now();
      const auto heard = steady::time_point(steady::duration(last_heard_.load()));
      if (now - heard > options_.silence_limit) {
        lock.unlock();
        shutdown(kReasonLost, false);
        return;
      }
      if (now >= next_ping) {
        next_ping = now + options_.ping_interval;
        // Sending may block, so the lock is released for it. The loop tests ended_ again after
        // relocking, since the room can end in between.
        lock.unlock();
        send(json{{"type", "ping"}});
        lock.lock();
      }
    }
  }

  // Runs on the reader thread, so the handlers see messages in the order of arrival. Text that
  // does not parse, is not an object or has no type is ignored and does not end the room.
  void on_text(const std::string& text) {
    auto read = service::json_read_value(text);
    if (!read || !read->is_object()) return;
    const json& j = *read;
    const auto type = text_of(j, "type");
    if (!type) return;
    if (*type == "joined") return on_joined(j);
    if (*type == "error") return on_error(j);
    if (*type == "published") return on_published(j);
    if (*type == "participant_joined") return on_participant_joined(j);
    if (*type == "participant_left") return on_participant_left(j);
    if (*type == "track_published") return on_track_published(j);
    if (*type == "track_unpublished") return on_track_unpublished(j);
    if (*type == "track_muted") return on_track_muted(j);
    if (*type == "subscribed") return on_subscribed(j);
    if (*type == "data") return on_data(j);
    if (*type == "keyframe_request") return on_keyframe_request(j);
    // pong, unpublished and anything newer: life only.
  }

  void on_joined(const json& j) {
    std::vector<std::string> subscribe;
    {
      std::lock_guard lock(mutex_);
      // A repeated `joined` is ignored; applying it again would add to a list that is already in
      // use.
      if (joined_ || ended_) return;
      identity_ = text_of(j, "identity").value_or("");
      const auto parts = j.find("participants");
      if (parts != j.end() && parts->is_array()) {
        for (const auto& p : *parts) {
          if (!p.is_object()) continue;
          auto identity = text_of(p, "identity");
          if (!identity || identity->empty() || *identity == identity_ || find_remote(*identity)) continue;
          Remote r;
          r.identity = std::move(*identity);
          const auto pubs = p.find("publications");
          if (pubs != p.end() && pubs->is_array()) {
            for (const auto& pj : *pubs) {
              auto info = publication_read(pj);
              if (!info || find_publication(info->sid).second) continue;
              RemotePublication pub{std::move(*info), room_.auto_subscribe, nullptr};
              if (pub.wanted) subscribe.push_back(pub.info.sid);
              r.publications.push_back(std::move(pub));
            }
          }
          remotes_.push_back(std::move(r));
        }
      }
      // Set under the same lock that covered filling the list, so remote_participants() is
      // complete once the join returns. People and tracks already there raise no
      // ParticipantConnected or TrackPublished events; a caller reads them from that list.
      joined_ = true;
    }
    wake_.notify_all();
    for (const auto& sid : subscribe) send(json{{"type", "subscribe"}, {"sid", sid}, {"on", true}});
  }

  void on_error(const json& j) {
    const std::string code = text_of(j, "code").value_or("error");
    {
      std::lock_guard lock(mutex_);
      if (!joined_) {
        // An empty code is replaced because an empty join_error_ means "no error" to join(), which
        // would then wait for its full timeout. Ending the room is left to join() in this case.
        join_error_ = code.empty() ? "error" : code;
        wake_.notify_all();
        return;
      }
    }
    // Here too the code must not be empty: shutdown would take it for a silent end and push no
    // Disconnected.
    shutdown(code.empty() ? "error" : code, false);
  }

  void on_published(const json& j) {
    auto cid = text_of(j, "cid");
    auto sid = text_of(j, "sid");
    if (!cid || !sid || !sid_ok(*sid)) return;
    {
      std::lock_guard lock(mutex_);
      auto it = pending_.find(*cid);
      // An answer for a cid no longer waiting, such as one that comes after the publish timed out,
      // is ignored, and so is a second answer for the same cid.
      if (it == pending_.end() || it->second) return;
      it->second = std::move(*sid);
    }
    wake_.notify_all();
  }

  void on_participant_joined(const json& j) {
    auto identity = text_of(j, "identity");
    if (!identity || identity->empty()) return;
    std::lock_guard lock(mutex_);
    // The relay may name this device or someone already listed; neither makes a new entry or an
    // event.
    if (!joined_ || *identity == identity_ || find_remote(*identity)) return;
    remotes_.push_back(Remote{*identity, {}, EncryptionState::fresh});
    events_->push(event::ParticipantConnected{*identity});
  }

  void on_participant_left(const json& j) {
    auto identity = text_of(j, "identity");
    if (!identity) return;
    std::vector<std::shared_ptr<VideoReceiver>> receivers;
    {
      std::lock_guard lock(mutex_);
      auto it = std::find_if(remotes_.begin(), remotes_.end(), [&](const Remote& r) { return r.identity == *identity; });
      if (it == remotes_.end()) return;
      // Each subscribed track is reported as unsubscribed before the participant is reported as
      // gone. No TrackUnpublished is pushed for these tracks.
      for (auto& p : it->publications) {
        if (p.receiver) {
          p.receiver->end_stream();
          receivers.push_back(std::move(p.receiver));
        }
        if (p.info.subscribed) {
          p.info.subscribed = false;
          events_->push(event::TrackUnsubscribed{it->identity, p.info});
        }
        if (p.info.kind == TrackKind::audio) audio_out_->remove(p.info.sid);
      }
      // After the erase the entry's own identity is gone, so the event below uses the copy read
      // from the message.
      remotes_.erase(it);
      events_->push(event::ParticipantDisconnected{*identity});
    }
    for (auto& r : receivers) r->stop();
  }

  void on_track_published(const json& j) {
    auto identity = text_of(j, "identity");
    const auto p = j.find("publication");
    if (!identity || p == j.end()) return;
    auto info = publication_read(*p);
    if (!info) return;
    bool subscribe = false;
    {
      std::lock_guard lock(mutex_);
      Remote* r = find_remote(*identity);
      if (r == nullptr || find_publication(info->sid).second) return;
      info->subscribed = false;
      // Recorded before the subscribe request is sent, because on_subscribed looks the publication
      // up and ignores a sid it does not find.
      r->publications.push_back(RemotePublication{*info, room_.auto_subscribe, nullptr});
      subscribe = room_.auto_subscribe;
      events_->push(event::TrackPublished{*identity, *info});
    }
    if (subscribe) send(json{{"type", "subscribe"}, {"sid", info->sid}, {"on", true}});
  }

  void on_track_unpublished(const json& j) {
    auto identity = text_of(j, "identity");
    auto sid = text_of(j, "sid");
    if (!identity || !sid) return;
    std::shared_ptr<VideoReceiver> receiver;
    {
      std::lock_guard lock(mutex_);
      Remote* r = find_remote(*identity);
      if (r == nullptr) return;
      auto it = std::find_if(r->publications.begin(), r->publications.end(),
                             [&](const RemotePublication& p) { return p.info.sid == *sid; });
      if (it == r->publications.end()) return;
      receiver = std::move(it->receiver);
      if (receiver) receiver->end_stream();
      if (it->info.subscribed) {
        it->info.subscribed = false;
        events_->push(event::TrackUnsubscribed{r->identity, it->info});
      }
      if (it->info.kind == TrackKind::audio) audio_out_->remove(*sid);
      // Copied after subscribed is cleared and before the erase, so TrackUnpublished carries the
      // final state of an entry that no longer exists.
      PublicationInfo info = it->info;
      r->publications.erase(it);
      events_->push(event::TrackUnpublished{r->identity, std::move(info)});
    }
    if (receiver) receiver->stop();
  }

  void on_track_muted(const json& j) {
    auto identity = text_of(j, "identity");
    auto sid = text_of(j, "sid");
    const auto muted = j.find("muted");
    if (!identity || !sid || muted == j.end() || !muted->is_boolean()) return;
    std::lock_guard lock(mutex_);
    auto [r, pub] = find_publication(*sid);
    // The sid must belong to the participant named in the message, and a repeat of the known state
    // is dropped, so each event stands for a real change.
    if (pub == nullptr || r->identity != *identity || pub->info.muted == muted->get<bool>()) return;
    pub->info.muted = muted->get<bool>();
    if (pub->info.muted) {
      events_->push(event::TrackMuted{r->identity, pub->info});
    } else {
      events_->push(event::TrackUnmuted{r->identity, pub->info});
    }
  }

  void on_subscribed(const json& j) {
    auto sid = text_of(j, "sid");
    const auto on = j.find("on");
    // A confirmation of "off" needs no work, since set_subscribed has already torn the track down.
    if (!sid || on == j.end() || !on->is_boolean() || !on->get<bool>()) return;
    std::shared_ptr<VideoReceiver> receiver;
    bool need_playout = false;
    {
      std::lock_guard lock(mutex_);
      if (ended_) return;
      auto [r, pub] = find_publication(*sid);
      // `wanted` is false when the subscription was withdrawn while this answer was on its way. A
      // second answer for a subscribed track would replace its receiver, so it is turned away as
      // well.
      if (pub == nullptr || !pub->wanted || pub->info.subscribed) return;
      pub->info.subscribed = true;
      if (pub->info.kind == TrackKind::video) {
        receiver = std::make_shared<VideoReceiver>(std::make_shared<FrameStream>());
        // The receiver is in place before the event is pushed, so whoever takes TrackSubscribed
        // can ask for frame_stream at once.
        pub->receiver = receiver;
      } else {
        need_playout = playout_ == nullptr;
      }
      events_->push(event::TrackSubscribed{r->identity, pub->info});
    }
    if (receiver) receiver->start();
    if (need_playout) start_playout();
  }

  // The playout stream opens with the first remote audio; a failure leaves the room silent
  // but running (the device list still answers, and set_playout may open it later).
  void start_playout() {
    auto backend = media::audio_backend();
    if (!backend) return;
    std::string device;
    {
      std::lock_guard lock(mutex_);
      if (playout_ || ended_) return;
      device = speaker_device_locked();
    }
    auto handle = open_playout(*backend, device);
    if (!handle) return;
    std::lock_guard lock(mutex_);
    // Checked again because the room may have ended while the device was being opened without the
    // lock. The handle is then dropped on return, after the lock, which was declared later, has
    // been released.
    if (ended_ || playout_) return;
    playout_ = std::move(*handle);
  }

  // A payload that is missing or is not base64 drops the message; a missing sender or topic is
  // passed on as empty text.
  void on_data(const json& j) {
    auto payload = text_of(j, "payload");
    if (!payload) return;
    auto bytes = base64_decode(*payload);
    if (!bytes) return;
    events_->push(event::DataReceived{text_of(j, "from").value_or(""), text_of(j, "topic").value_or(""), std::move(*bytes)});
  }

  void on_keyframe_request(const json& j) {
    auto sid = text_of(j, "sid");
    if (!sid) return;
    std::lock_guard lock(mutex_);
    if (auto it = video_senders_.find(*sid); it != video_senders_.end()) it->second->request_key();
  }

  // A media message of a subscribed remote track: opened (a frame that does not open never
  // reaches a decoder), the sender's encryption state followed, then mixed or decoded.
  void on_media(const std::vector<std::uint8_t>& bytes) {
    const auto message = media_message_read(bytes);
    if (!message || message->media.empty()) return;
    const auto& keys = room_.key_provider;
    const std::uint8_t version = message->media[0];
    if (keys ? version != 1 : version != 0) return;  // never a clear frame while encryption is on
    // Opened before the lock is taken, so decryption does not hold up the rest of the room.
    auto opened = keys ? frame_open(*keys, message->media) : frame_open_plain(message->media);
    std::shared_ptr<VideoReceiver> receiver;
    {
      std::lock_guard lock(mutex_);
      auto [r, pub] = find_publication(message->sid);
      if (pub == nullptr || !pub->info.subscribed) return;
      // A malformed frame says nothing about the keys, so it leaves the encryption state as it
      // was.
      if (!opened && opened.error() == OpenError::malformed) return;
      EncryptionState state = EncryptionState::ok;
      if (!opened) state = opened.error() == OpenError::missing_key ? EncryptionState::missing_key : EncryptionState::decryption_failed;
      // The state belongs to the participant, not to one track, and is followed only when the room
      // has keys. A run of frames without a key followed by good ones gives two events:
      // missing_key at the first frame and ok at the first that opens.
      if (keys && state != r->encryption) {
        r->encryption = state;
        events_->push(event::EncryptionStateChanged{r->identity, state});
      }
      if (!opened) return;
      // The kind in the header has to match the publication, so that an audio payload is never
      // handed to the video decoder or the other way round.
      if (opened->header.kind != pub->info.kind) return;
      if (pub->info.kind == TrackKind::audio) {
        if (pub->info.muted) return;
        audio_out_->push(message->sid, opened->header.sequence, opened->header.timestamp, std::move(opened->payload));
        return;
      }
      receiver = pub->receiver;
    }
    // Done without the lock, while the shared pointer keeps the receiver alive. If it was stopped
    // in the meantime, offer drops the payload.
    if (receiver) receiver->offer(std::move(opened->payload), opened->header.key_frame);
  }

  friend class LocalAudioTrackImpl;
  friend class LocalVideoTrackImpl;

  // Waits for the relay's `published` answer to a publish; the sid or an error.
  Result<std::string> publish_round(std::string_view name, TrackKind kind, TrackSource source, bool muted) {
    std::string cid;
    {
      std::lock_guard lock(mutex_);
      if (ended_) return fail("the room has ended");
      // The cid ties the relay's answer to this call: "c1" for the first publish, then "c2". It is
      // entered in pending_ before the message goes out, because on_published ignores a cid it
      // does not know and a quick answer would be lost.
      cid = "c" + std::to_string(++next_cid_);
      pending_.emplace(cid, std::nullopt);
    }
    json j = {{"type", "publish"},
              {"cid", cid},
              {"name", std::string(name)},
              {"kind", std::string(kind_word(kind))},
              {"source", std::string(source_word(source))},
              {"muted", muted}};
    if (auto sent = send(j); !sent) {
      std::lock_guard lock(mutex_);
      pending_.erase(cid);
      return fail(sent.error());
    }
    std::unique_lock lock(mutex_);
    // The entry is looked up again on each wake, because shutdown may have cleared the map while
    // the lock was released. A missing entry therefore counts as the end of the room.
    wake_.wait_for(lock, options_.reply_timeout, [&] {
      auto it = pending_.find(cid);
      return ended_ || it == pending_.end() || it->second.has_value();
    });
    auto it = pending_.find(cid);
    if (ended_ || it == pending_.end()) return fail("the room has ended");
    if (!it->second) {
      // Removing the entry makes a late answer to this publish fall through in on_published.
      pending_.erase(it);
      return fail("the room relay did not confirm the track");
    }
    std::string sid = std::move(*it->second);
    pending_.erase(it);
    return sid;
  }

 public:
  // Audio and video tracks share one count that starts at 1, and unpublishing does not give a
  // number back.
  std::uint16_t next_track() {
    std::lock_guard lock(mutex_);
    return ++track_count_;
  }
  void add_audio_sender(std::shared_ptr<AudioSender> s) {
    std::lock_guard lock(mutex_);
    audio_senders_.emplace(s->sid(), std::move(s));
  }
  bool add_video_sender(std::shared_ptr<VideoSender> s) {
    std::lock_guard lock(mutex_);
    // By then shutdown has already collected the senders it will stop. Refusing a late one leaves
    // it to publish_video to stop it.
    if (ended_) return false;
    video_senders_.emplace(s->sid(), std::move(s));
    return true;
  }
  Result<std::string> publish(std::string_view name, TrackKind kind, TrackSource source, bool muted = false) {
    return publish_round(name, kind, source, muted);
  }

 private:
  // The members up to audio_out_ are set in the constructor and never replaced, so they are read
  // without mutex_.
  const std::shared_ptr<SignalChannel> channel_;
  const RoomOptions room_;
  const ClientOptions options_;
  const std::shared_ptr<EventQueue> events_;
  const std::shared_ptr<AudioOut> audio_out_;
  std::thread reader_;
  std::thread keeper_;
  std::atomic<steady::rep> last_heard_{0};

  // Guards all the members that follow it.
  mutable std::mutex mutex_;
  // One condition serves the join, the publishes and the keeper, so it is always signalled with
  // notify_all; notify_one could wake a waiter whose condition has not changed.
  std::condition_variable wake_;
  bool joined_ = false;
  bool ended_ = false;
  std::string join_error_;
  std::string identity_;
  std::vector<Remote> remotes_;
  std::map<std::string, std::optional<std::string>> pending_;  // publishes waiting for their sid, by cid
  std::uint64_t next_cid_ = 0;
  std::uint16_t track_count_ = 0;
  // std::less<> lets the map be searched with a string_view without building a string.
  std::map<std::string, std::shared_ptr<AudioSender>, std::less<>> audio_senders_;
  std::map<std::string, std::shared_ptr<VideoSender>, std::less<>> video_senders_;
  std::vector<std::weak_ptr<MicSource>> mics_;
  // Null until the first remote audio track is confirmed; letting go of the handle gives the
  // stream up.
  std::shared_ptr<void> playout_;
  std::optional<std::string> mic_override_;
  std::optional<std::string> speaker_override_;
};

bool MediaOut::send(std::span<const std::uint8_t> payload, bool key_frame, std::uint64_t timestamp) {
  auto core = core_.lock();
  if (!core || core->ended()) return false;
  std::vector<std::uint8_t> media;
  {
    // Held while the frame is numbered and sealed, and released before it is handed to the
    // channel.
    std::lock_guard lock(mutex_);
    MediaHeader header;
    header.kind = kind_;
    header.key_frame = key_frame;
    header.track = track_;
    header.sequence = sequence_;
    // Keeps the low 48 bits. At 90000 ticks a second these last about 99 years before the value
    // wraps.
    header.timestamp = timestamp & 0xFFFF'FFFF'FFFFull;
    if (keys_) {
      header.version = 1;
      header.key_index = static_cast<std::uint8_t>(keys_->current_index());
      auto sealed = sealer_.seal(*keys_, header, payload);
      if (!sealed) return false;  // no key: dropped, never sent in the clear
      media = std::move(*sealed);
    } else {
      header.version = 0;
      media = frame_plain(header, payload);
    }
    // Reached only when the frame was made, so one dropped for want of a key uses up no number and
    // leaves no gap for the receiver.
    ++sequence_;
  }
  core->send_media(sid_, media);
  // True means the frame was made and handed to the channel, not that the relay got it.
  return true;
}

class LocalAudioTrackImpl final : public LocalAudioTrack {
 public:
  LocalAudioTrackImpl(std::weak_ptr<Core> core, std::string sid, std::string name, TrackSource source,
                      std::shared_ptr<AudioSender> sender, std::shared_ptr<MicSource> mic)
      : core_(std::move(core)), sid_(std::move(sid)), name_(std::move(name)), source_(source),
        sender_(std::move(sender)), mic_(std::move(mic)) {}
  std::string sid() const override { return sid_; }
  std::string name() const override { return name_; }
  TrackKind kind() const override { return TrackKind::audio; }
  TrackSource source() const override { return source_; }
  void set_muted(bool muted) override {
    if (sender_->muted() == muted) return;
    // The sender is muted before the relay is told, and this works even when the room is already
    // gone. An unchanged state has returned above and sends nothing.
    sender_->set_muted(muted);
    if (auto core = core_.lock()) core->send_mute(sid_, muted);
  }
  bool muted() const override { return sender_->muted(); }

 private:
  // Weak, so a track the caller still holds does not keep an ended room alive.
  std::weak_ptr<Core> core_;
  std::string sid_;
  std::string name_;
  TrackSource source_;
  std::shared_ptr<AudioSender> sender_;
  std::shared_ptr<MicSource> mic_;  // the capture lives as long as the track
};

class LocalVideoTrackImpl final : public LocalVideoTrack {
 public:
  LocalVideoTrackImpl(std::string sid, std::string name, TrackSource source, std::shared_ptr<VideoSource> video)
      : sid_(std::move(sid)), name_(std::move(name)), source_(source), video_(std::move(video)) {}
  std::string sid() const override { return sid_; }
  std::string name() const override { return name_; }
  TrackKind kind() const override { return TrackKind::video; }
  TrackSource source() const override { return source_; }
  std::shared_ptr<VideoSource> video_source() const override { return video_; }

 private:
  std::string sid_;
  std::string name_;
  TrackSource source_;
  std::shared_ptr<VideoSource> video_;
};

Result<std::shared_ptr<LocalAudioTrack>> Core::publish_audio(std::string name, std::shared_ptr<AudioSource> source,
                                                             PublishOptions options) {
  // A null source or one of another class is refused here, because only a MicSource has the feed
  // that is tied to the sender below.
  auto mic = std::dynamic_pointer_cast<MicSource>(source);
  if (!mic) return fail("the audio source is not a microphone of this client");
  // Made before the publish, so a failure here leaves no track announced at the relay. Without a
  // bitrate in the options it is 32000.
  auto encoder = media::OpusEncoder::make(options.max_bitrate > 0 ? static_cast<int>(options.max_bitrate) : 32000);
  if (!encoder) return fail(encoder.error());
  const TrackSource track_source = options.source == TrackSource::unknown ? TrackSource::microphone : options.source;
  auto sid = publish(name, TrackKind::audio, track_source, options.muted);
  if (!sid) return fail(sid.error());
  auto out = std::make_shared<MediaOut>(weak_from_this(), *sid, next_track(), TrackKind::audio, room_.key_provider);
  auto sender = std::make_shared<AudioSender>(std::move(*encoder), std::move(out));
  // A track published muted sends nothing until it is unmuted.
  if (options.muted) sender->set_muted(true);
  add_audio_sender(sender);
  {
    std::lock_guard lock(mic->feed()->mutex);
    // Set last: from here on the capture thread may call the sender, which by now knows its mute
    // state. Publishing the same microphone again moves the feed to the newer track.
    mic->feed()->sender = sender;
  }
  return std::shared_ptr<LocalAudioTrack>(
      std::make_shared<LocalAudioTrackImpl>(weak_from_this(), *sid, std::move(name), track_source, sender, mic));
}

Result<std::shared_ptr<LocalVideoTrack>> Core::publish_video(std::string name, std::shared_ptr<VideoSource> source,
                                                             PublishOptions options) {
  if (!source) return fail("no video source");
  const TrackSource track_source =
      options.source != TrackSource::unknown ? options.source
                                             : (source->screencast() ? TrackSource::screen_share : TrackSource::camera);
  auto sid = publish(name, TrackKind::video, track_source);
  if (!sid) return fail(sid.error());
  const bool screen = source->screencast();
  // The defaults follow the video source itself, not the track source named in the options:
  // 1500000 at 15 frames a second for a screencast, 800000 at 30 otherwise.
  const std::uint32_t bitrate = options.max_bitrate > 0 ? options.max_bitrate : (screen ? kScreenBitrate : kCameraBitrate);
  const double fps = options.max_framerate > 0 ? options.max_framerate : (screen ? kScreenFps : kCameraFps);
  auto out = std::make_shared<MediaOut>(weak_from_this(), *sid, next_track(), TrackKind::video, room_.key_provider);
  auto sender = std::make_shared<VideoSender>(source, std::move(out), bitrate, fps);
  // Started before it is registered, so a shutdown that finds it in the map also finds the thread
  // it has to join.
  sender->start();
  if (!add_video_sender(sender)) {
    sender->stop();
    return fail("the room has ended");
  }
  std::weak_ptr<VideoSender> weak = sender;
  // The sender owns the source, and the source keeps this callback. A strong pointer in it would
  // hold both in a circle, so a weak one is used and frames that come after the sender is gone are
  // dropped.
  source->set_sink([weak](const VideoFrame& frame) {
    if (auto s = weak.lock()) s->offer(frame);
  });
  return std::shared_ptr<LocalVideoTrack>(std::make_shared<LocalVideoTrackImpl>(*sid, std::move(name), track_source, source));
}

// What a caller holds: closing (or dropping) it leaves the room.
class ClientRoom final : public Room {
 public:
  explicit ClientRoom(std::shared_ptr<Core> core) : core_(std::move(core)) {}
  // A room already closed passes through without effect: shutdown returns at ended_, and the
  // threads are no longer joinable.
  ~ClientRoom() override { close(); }

  std::string local_identity() const override { return core_->local_identity(); }
  std::vector<ParticipantInfo> remote_participants() const override { return core_->remote_participants(); }
  std::shared_ptr<EventQueue> events() override { return core_->events(); }
  Result<std::shared_ptr<AudioSource>> microphone() override { return core_->microphone(); }
  Result<std::shared_ptr<LocalAudioTrack>> publish_audio(std::string name, std::shared_ptr<AudioSource> source,
                                                         PublishOptions options) override {
    return core_->publish_audio(std::move(name), std::move(source), options);
  }
  Result<std::shared_ptr<LocalVideoTrack>> publish_video(std::string name, std::shared_ptr<VideoSource> source,
                                                         PublishOptions options) override {
    return core_->publish_video(std::move(name), std::move(source), options);
  }
  Status unpublish(std::string_view sid) override { return core_->unpublish(sid); }
  Status publish_data(std::span<const std::uint8_t> payload, std::string_view topic, bool reliable,
                      std::vector<std::string> destinations) override {
    return core_->publish_data(payload, topic, reliable, std::move(destinations));
  }
  void set_subscribed(std::string_view sid, bool on) override { core_->set_subscribed(sid, on); }
  std::shared_ptr<FrameStream> frame_stream(std::string_view sid) override { return core_->frame_stream(sid); }
  // A bare pointer into Core, so it must not be used after the room has been dropped.
  AudioDevices* audio_devices() override { return core_.get(); }
  void close() override {
    // Shutdown comes first, because the join that follows waits for loops that end only with the
    // room.
    core_->shutdown(kReasonClosed, true);
    core_->stop_threads();
  }

 private:
  std::shared_ptr<Core> core_;
};

// The process's shared media runtime: the audio backend, made once.
Result<std::shared_ptr<void>> media_runtime() {
  // The lock is held while the backend is made, so two first callers cannot both make one. A
  // failure is not stored, and the next call tries again.
  static std::mutex mutex;
  static std::shared_ptr<void> runtime;
  std::lock_guard lock(mutex);
  if (!runtime) {
    auto backend = media::audio_backend();
    if (!backend) return fail("Failed to initialize platform audio");
    runtime = std::move(backend);
  }
  return runtime;
}

class ClientConnector final : public Connector {
 public:
  explicit ClientConnector(ClientOptions options) : options_(std::move(options)) {}

  Result<std::shared_ptr<Room>> connect(std::string_view url, std::string_view token, RoomOptions room) override {
    auto channel = options_.open ? options_.open(url) : wss_connect(url);
    if (!channel) return fail(channel.error());
    // An opener from the options may succeed with a null pointer, and Core uses the channel
    // without checking it.
    if (!*channel) return fail("the room connection could not be opened");
    auto core = std::make_shared<Core>(std::move(*channel), std::move(room), options_);
    if (auto joined = core->join(token); !joined) {
      // join() has already shut the room down when it fails, so the reader can be joined here and
      // does not run on after the error is returned.
      core->stop_threads();
      return fail(joined.error());
    }
    return std::shared_ptr<Room>(std::make_shared<ClientRoom>(std::move(core)));
  }

  Result<std::shared_ptr<void>> warm() override { return media_runtime(); }

 private:
  ClientOptions options_;
};

}  // namespace

std::shared_ptr<Connector> make_connector(ClientOptions options) {
  return std::make_shared<ClientConnector>(std::move(options));
}

}  // namespace melvok_desktop::rtc::client
