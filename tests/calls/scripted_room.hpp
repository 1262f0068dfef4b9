/*
 * Implements the room and connector interfaces in memory, so that call code runs without a network
 * or media. A test drives ScriptedRoom through its script calls, which change state under one
 * mutex and then push events for the program to read from the queue. The interface methods work on
 * that same state and record what the program asked for, to be read back by the test. Remote
 * tracks have a frame stream kept by sid, from publishing or resubscribing until they are
 * unsubscribed, unpublished or the room closes. ScriptedConnector gives out the room it was built
 * with.
 */
#pragma once
// A room the test scripts: remote participants join, leave, publish and unpublish; frames
// reach the subscribed tracks' streams; the test reads what the program published,
// subscribed and closed. Subscription is automatic, as the room layer's default; events are
// pushed after the room's state changed, so a snapshot taken on an event already shows it.
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "rtc/rtc.hpp"

namespace calls_test {

namespace rtc = melvok_desktop::rtc;
using melvok_desktop::Result;
using melvok_desktop::Status;

// Carries no sound: it exists so that microphone() has something to return, and publish_audio
// drops the source it is given.
class ScriptedAudio final : public rtc::AudioSource {};

class ScriptedAudioTrack final : public rtc::LocalAudioTrack {
 public:
  explicit ScriptedAudioTrack(std::string sid) : sid_(std::move(sid)) {}
  std::string sid() const override { return sid_; }
  // Fixed, whatever name publish_audio received; the given name is kept in the LocalPublished
  // record.
  std::string name() const override { return "mic"; }
  rtc::TrackKind kind() const override { return rtc::TrackKind::audio; }
  rtc::TrackSource source() const override { return rtc::TrackSource::microphone; }
  void set_muted(bool muted) override { muted_ = muted; }
  bool muted() const override { return muted_; }

 private:
  std::string sid_;
  // Atomic because the program may mute on one thread while a test reads it on another, without
  // the room's mutex.
  std::atomic<bool> muted_{false};
};

// Nothing here changes after construction, so its getters need no lock.
class ScriptedVideoTrack final : public rtc::LocalVideoTrack {
 public:
  ScriptedVideoTrack(std::string sid, std::string name, rtc::TrackSource source, std::shared_ptr<rtc::VideoSource> video)
      : sid_(std::move(sid)), name_(std::move(name)), source_(source), video_(std::move(video)) {}
  std::string sid() const override { return sid_; }
  std::string name() const override { return name_; }
  rtc::TrackKind kind() const override { return rtc::TrackKind::video; }
  rtc::TrackSource source() const override { return source_; }
  std::shared_ptr<rtc::VideoSource> video_source() const override { return video_; }

 private:
  std::string sid_;
  std::string name_;
  rtc::TrackSource source_;
  std::shared_ptr<rtc::VideoSource> video_;
};

// One record per successful publish; `video` is null for a microphone. Unpublishing does not
// remove the record but adds the sid to a separate list.
struct LocalPublished {
  std::string sid;
  std::string name;
  rtc::PublishOptions options;
  std::shared_ptr<rtc::VideoSource> video;
};

// The mutex guards the lists and the streams. Events are pushed and streams ended after it is
// released, so code that reacts by calling back into the room finds it free. Keep that order in
// new methods.
class ScriptedRoom final : public rtc::Room {
 public:
  // --- The script's side.
  // A participant already in the room (no event).
  void present(const std::string& identity) {
    std::lock_guard lock(mutex_);
    participants_.push_back({identity, {}});
  }
  void join(const std::string& identity) {
    present(identity);
    events_->push(rtc::event::ParticipantConnected{identity});
  }
  // Removes the participant with its publications but pushes no track events, and its streams stay
  // open until unpublish or close ends them. Unpublish its tracks first when a test needs those
  // events.
  void leave(const std::string& identity) {
    {
      std::lock_guard lock(mutex_);
      std::erase_if(participants_, [&](const auto& p) { return p.identity == identity; });
    }
    events_->push(rtc::event::ParticipantDisconnected{identity});
  }
  // Publishes a remote track; a video track is subscribed at once.
  std::string publish(const std::string& identity, rtc::TrackKind kind, rtc::TrackSource source) {
    rtc::PublicationInfo info;
    {
      std::lock_guard lock(mutex_);
      // One counter serves remote and local tracks, so numbers do not repeat across prefixes: a
      // microphone published first is TA_1 and a remote camera after it TR_2.
      info.sid = "TR_" + std::to_string(++next_sid_);
      info.kind = kind;
      info.source = source;
      info.subscribed = true;
      // The identity has to be present already; otherwise the events still go out but no
      // participant lists the track.
      for (auto& p : participants_) {
        if (p.identity == identity) p.publications.push_back(info);
      }
      // Stored before the events are pushed, so a program that asks for the stream on
      // TrackSubscribed finds it.
      streams_[info.sid] = std::make_shared<rtc::FrameStream>();
    }
    events_->push(rtc::event::TrackPublished{identity, info});
    events_->push(rtc::event::TrackSubscribed{identity, info});
    return info.sid;
  }
  // The script's side, for a remote track. A std::string argument on a ScriptedRoom picks this
  // overload; the Room's own takes a string_view and concerns local tracks.
  void unpublish(const std::string& sid) {
    std::string identity;
    std::optional<rtc::PublicationInfo> info;
    std::shared_ptr<rtc::FrameStream> stream;
    {
      std::lock_guard lock(mutex_);
      for (auto& p : participants_) {
        for (auto it = p.publications.begin(); it != p.publications.end(); ++it) {
          if (it->sid == sid) {
            identity = p.identity;
            info = *it;
            p.publications.erase(it);
            // The erase made `it` invalid, so the inner loop has to stop here.
            break;
          }
        }
      }
      if (auto it = streams_.find(sid); it != streams_.end()) {
        stream = it->second;
        streams_.erase(it);
      }
    }
    if (stream) stream->end();
    // An unknown sid pushes no events.
    if (!info) return;
    // After set_subscribed(sid, false) the program has already been told, so the event is not sent
    // twice.
    if (info->subscribed) events_->push(rtc::event::TrackUnsubscribed{identity, *info});
    events_->push(rtc::event::TrackUnpublished{identity, *info});
  }
  // The frame is dropped when the track has no stream: unsubscribed, unpublished or the room
  // closed.
  void push_frame(const std::string& sid, rtc::VideoFrame frame) {
    std::shared_ptr<rtc::FrameStream> stream;
    {
      std::lock_guard lock(mutex_);
      if (auto it = streams_.find(sid); it != streams_.end()) stream = it->second;
    }
    if (stream) stream->push(std::move(frame));
  }
  void encryption(const std::string& identity, rtc::EncryptionState state) {
    events_->push(rtc::event::EncryptionStateChanged{identity, state});
  }
  // The connection is lost.
  void lose() {
    // The event goes in before the queue ends, so the reader learns the reason. closed() is not
    // touched, so it still tells whether the program closed the room itself.
    events_->push(rtc::event::Disconnected{"lost"});
    events_->end();
  }
  void fail_microphone() { mic_fails_ = true; }

  // --- What the program did.
  bool closed() const { return closed_; }
  // The program's requests in order, including those that changed nothing. The automatic
  // subscription made by publish is not among them.
  std::vector<std::pair<std::string, bool>> subscriptions() const {
    std::lock_guard lock(mutex_);
    return subscriptions_;
  }
  std::vector<LocalPublished> published() const {
    std::lock_guard lock(mutex_);
    return published_;
  }
  std::vector<std::string> unpublished() const {
    std::lock_guard lock(mutex_);
    return unpublished_;
  }
  // Null until publish_audio ran; a later publish replaces it.
  std::shared_ptr<ScriptedAudioTrack> mic() const {
    std::lock_guard lock(mutex_);
    return mic_;
  }

  // --- The room.
  std::string local_identity() const override { return "me.d0"; }
  std::vector<rtc::ParticipantInfo> remote_participants() const override {
    std::lock_guard lock(mutex_);
    return participants_;
  }
  std::shared_ptr<rtc::EventQueue> events() override { return events_; }
  Result<std::shared_ptr<rtc::AudioSource>> microphone() override {
    if (mic_fails_) return melvok_desktop::fail("no input device");
    return std::make_shared<ScriptedAudio>();
  }
  Result<std::shared_ptr<rtc::LocalAudioTrack>> publish_audio(std::string name, std::shared_ptr<rtc::AudioSource>,
                                                              rtc::PublishOptions options) override {
    std::lock_guard lock(mutex_);
    mic_ = std::make_shared<ScriptedAudioTrack>("TA_" + std::to_string(++next_sid_));
    published_.push_back({mic_->sid(), std::move(name), options, nullptr});
    return mic_;
  }
  Result<std::shared_ptr<rtc::LocalVideoTrack>> publish_video(std::string name, std::shared_ptr<rtc::VideoSource> source,
                                                              rtc::PublishOptions options) override {
    std::lock_guard lock(mutex_);
    if (!publish_refusal.empty()) return melvok_desktop::fail(publish_refusal);
    // The name is copied here and moved into the record on the next line, so the two lines cannot
    // be swapped.
    auto track = std::make_shared<ScriptedVideoTrack>("TV_" + std::to_string(++next_sid_), name, options.source, source);
    published_.push_back({track->sid(), std::move(name), options, source});
    return track;
  }
  // Records the sid without checking it and reports success. The published records stay as they
  // are.
  Status unpublish(std::string_view sid) override {
    std::lock_guard lock(mutex_);
    unpublished_.emplace_back(sid);
    return {};
  }
  Status publish_data(std::span<const std::uint8_t>, std::string_view, bool, std::vector<std::string>) override {
    return {};
  }
  // Notes the request first, then acts only on a real change. For a track TR_1 that is subscribed,
  // a first false ends its stream and pushes TrackUnsubscribed; a second false is noted and
  // returns with no event.
  void set_subscribed(std::string_view sid, bool subscribed) override {
    std::string identity;
    std::optional<rtc::PublicationInfo> info;
    std::shared_ptr<rtc::FrameStream> ended;
    {
      std::lock_guard lock(mutex_);
      subscriptions_.emplace_back(std::string(sid), subscribed);
      for (auto& p : participants_) {
        for (auto& pub : p.publications) {
          if (pub.sid == sid && pub.subscribed != subscribed) {
            pub.subscribed = subscribed;
            identity = p.identity;
            // Copied after the flag is changed, so the event carries the new state.
            info = pub;
          }
        }
      }
      if (!info) return;
      if (subscribed) {
        // The earlier stream was ended when the track was unsubscribed, so a new one is needed.
        // Frames pushed in between are lost.
        streams_[info->sid] = std::make_shared<rtc::FrameStream>();
      } else if (auto it = streams_.find(info->sid); it != streams_.end()) {
        ended = it->second;
        streams_.erase(it);
      }
    }
    if (ended) ended->end();
    if (subscribed) {
      events_->push(rtc::event::TrackSubscribed{identity, *info});
    } else {
      events_->push(rtc::event::TrackUnsubscribed{identity, *info});
    }
  }
  std::shared_ptr<rtc::FrameStream> frame_stream(std::string_view sid) override {
    std::lock_guard lock(mutex_);
    auto it = streams_.find(std::string(sid));
    return it == streams_.end() ? nullptr : it->second;
  }
  rtc::AudioDevices* audio_devices() override { return nullptr; }
  // The first call does the work and later ones return at once. The flag is tested and set under
  // the mutex, so two threads closing together push one Disconnected between them.
  void close() override {
    std::map<std::string, std::shared_ptr<rtc::FrameStream>> streams;
    {
      std::lock_guard lock(mutex_);
      if (closed_) return;
      closed_ = true;
      // Emptying the map makes frame_stream give null and push_frame drop its frames for the
      // tracks known so far.
      streams.swap(streams_);
    }
    for (auto& [sid, s] : streams) s->end();
    events_->push(rtc::event::Disconnected{"closed"});
    events_->end();
  }

  std::string publish_refusal;  // set before publishing: the room refuses a video track with it

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<rtc::EventQueue> events_ = std::make_shared<rtc::EventQueue>();
  std::vector<rtc::ParticipantInfo> participants_;
  std::map<std::string, std::shared_ptr<rtc::FrameStream>> streams_;
  std::vector<std::pair<std::string, bool>> subscriptions_;
  std::vector<LocalPublished> published_;
  std::vector<std::string> unpublished_;
  std::shared_ptr<ScriptedAudioTrack> mic_;
  // This flag and the next are read without the mutex, hence atomic.
  std::atomic<bool> closed_{false};
  std::atomic<bool> mic_fails_{false};
  int next_sid_ = 0;
};

// Gives out one scripted room; a connect can be held until the test lets it go.
class ScriptedConnector final : public rtc::Connector {
 public:
  explicit ScriptedConnector(std::shared_ptr<ScriptedRoom> room) : room_(std::move(room)) {}

  // Keeps its arguments, reports its arrival to wait_entered, then waits for as long as the hold
  // lasts. The wait has no time limit, so a test that calls hold() must call release(). Without a
  // hold it passes straight through.
  Result<std::shared_ptr<rtc::Room>> connect(std::string_view url, std::string_view token,
                                            rtc::RoomOptions options) override {
    std::unique_lock lock(mutex_);
    url_ = url;
    token_ = token;
    options_ = options;
    entered_ = true;
    // A held connect and wait_entered share this condition variable, so all waiters are woken and
    // each checks its own condition.
    wake_.notify_all();
    wake_.wait(lock, [&] { return !hold_; });
    // Looked at after the wait, so a test may set the refusal while a connect is held, before
    // release().
    if (!refusal.empty()) return melvok_desktop::fail(refusal);
    return std::shared_ptr<rtc::Room>(room_);
  }
  Result<std::shared_ptr<void>> warm() override {
    std::lock_guard lock(mutex_);
    // Failed attempts count too.
    ++warmed_;
    if (warm_fails) return melvok_desktop::fail("no media runtime");
    return std::make_shared<int>(1);
  }

  void hold() {
    std::lock_guard lock(mutex_);
    hold_ = true;
  }
  void release() {
    std::lock_guard lock(mutex_);
    hold_ = false;
    wake_.notify_all();
  }
  // Waits until a connect came in.
  bool wait_entered() {
    std::unique_lock lock(mutex_);
    // False after 20 seconds without a connect. The flag is not cleared, so once a connect came in
    // later calls return true at once.
    return wake_.wait_for(lock, std::chrono::seconds(20), [&] { return entered_; });
  }
  rtc::RoomOptions options() const {
    std::lock_guard lock(mutex_);
    return options_;
  }
  int warmed() const {
    std::lock_guard lock(mutex_);
    return warmed_;
  }

  // Empty means that the connect succeeds.
  std::string refusal;
  bool warm_fails = false;

 private:
  std::shared_ptr<ScriptedRoom> room_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::string url_;
  std::string token_;
  rtc::RoomOptions options_;
  bool hold_ = false;
  bool entered_ = false;
  int warmed_ = 0;
};

}  // namespace calls_test
