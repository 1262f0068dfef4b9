/*
 * Plays both ends of a room in memory. Joining, publishing, muting and leaving first change the
 * list of people under the mutex and then push the matching event, so a reader woken by an event
 * finds the list already up to date. The program works through the rtc::Room overrides, which note
 * its tracks and data for the test to read back. A close or a drop pushes Disconnected and then
 * ends the event queue. ScriptConnector hands out these rooms, keeps them in connecting order, and
 * can be told to fail.
 */
#pragma once
// A scripted room for the walkie-talkie's tests: the test plays the remote participants (they
// join, publish, mute, send data and leave), and the room records what this program did in it
// (its published tracks with their mute flags, the data it sent, whether it was closed).
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "rtc/rtc.hpp"

namespace radio_test {

namespace rtc = melvok_desktop::rtc;

class ScriptMic final : public rtc::LocalAudioTrack {
 public:
  std::string sid() const override { return "TR_mic"; }
  std::string name() const override { return "mic"; }
  rtc::TrackKind kind() const override { return rtc::TrackKind::audio; }
  rtc::TrackSource source() const override { return rtc::TrackSource::microphone; }
  void set_muted(bool m) override {
    muted_ = m;
    // Counts calls and not real changes, so muting twice adds 2. It goes up after the flag is set,
    // so a test that waits for the count then reads the new flag.
    ++changes;
  }
  bool muted() const override { return muted_; }
  std::atomic<int> changes{0};

 private:
  std::atomic<bool> muted_{false};
};

// One accepted publish_data call. What a closed room refuses is not recorded.
struct SentData {
  std::string topic;
  std::string text;
  bool reliable = false;
  std::vector<std::string> destinations;
};

class ScriptRoom final : public rtc::Room {
 public:
  explicit ScriptRoom(std::string identity) : identity_(std::move(identity)) {}

  // --- what the test plays
  void join(const std::string& identity) {
    {
      std::lock_guard lock(mutex_);
      people_.push_back(rtc::ParticipantInfo{identity, {}});
    }
    // Pushed with the lock released, so whoever handles the event can call remote_participants at
    // once.
    events_->push(rtc::event::ParticipantConnected{identity});
  }
  // An audio track of the participant, muted or not.
  void publish_audio(const std::string& identity, bool muted) {
    // The sid comes from the identity, as in TR_zed.phone for zed.phone, so two tracks of one
    // identity would share it.
    rtc::PublicationInfo pub{"TR_" + identity, "mic", rtc::TrackKind::audio, rtc::TrackSource::microphone, muted, true};
    {
      std::lock_guard lock(mutex_);
      // Someone who has not joined gets no entry here, though the event still goes out, so a test
      // lets them join first.
      for (auto& p : people_)
        if (p.identity == identity) p.publications.push_back(pub);
    }
    events_->push(rtc::event::TrackPublished{identity, pub});
  }
  void mute(const std::string& identity, bool muted) {
    rtc::PublicationInfo pub;
    {
      std::lock_guard lock(mutex_);
      // Sets the flag on all tracks of the participant, but the single event carries only the last
      // of them. If there is no such track, the event carries an empty publication.
      for (auto& p : people_)
        if (p.identity == identity)
          for (auto& each : p.publications) {
            each.muted = muted;
            pub = each;
          }
    }
    if (muted) {
      events_->push(rtc::event::TrackMuted{identity, pub});
    } else {
      events_->push(rtc::event::TrackUnmuted{identity, pub});
    }
  }
  void data_from(const std::string& identity, const std::string& topic, const std::string& text) {
    // The sender is not looked up in the list, so data can also come from someone who has not
    // joined or has already left.
    events_->push(rtc::event::DataReceived{identity, topic, std::vector<std::uint8_t>(text.begin(), text.end())});
  }
  void leave(const std::string& identity) {
    {
      std::lock_guard lock(mutex_);
      std::erase_if(people_, [&](const auto& p) { return p.identity == identity; });
    }
    events_->push(rtc::event::ParticipantDisconnected{identity});
  }
  // The relay dropped this client.
  void drop() {
    // closed_ stays false here, so closed() still shows whether the program itself closes the room
    // after the drop.
    events_->push(rtc::event::Disconnected{"dropped"});
    events_->end();
  }

  // --- what the program did
  std::vector<SentData> sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }
  std::vector<std::string> sent_texts() const {
    std::vector<std::string> texts;
    // sent() takes the lock and returns a copy. Locking here as well would hang, since mutex_ is
    // not recursive.
    for (const auto& d : sent()) texts.push_back(d.text);
    return texts;
  }
  // Null until the program publishes its microphone; a later publish replaces the earlier one.
  std::shared_ptr<ScriptMic> mic() const {
    std::lock_guard lock(mutex_);
    return mic_;
  }
  bool closed() const { return closed_; }
  std::atomic<bool> fail_microphone{false};
  std::atomic<bool> published_muted{false};  // what the publish options asked for
  std::atomic<int> publishes{0};

  // --- rtc::Room
  std::string local_identity() const override { return identity_; }
  std::vector<rtc::ParticipantInfo> remote_participants() const override {
    std::lock_guard lock(mutex_);
    return people_;
  }
  std::shared_ptr<rtc::EventQueue> events() override { return events_; }
  melvok_desktop::Result<std::shared_ptr<rtc::AudioSource>> microphone() override {
    if (fail_microphone) return melvok_desktop::fail("Failed to initialize platform audio");
    return std::make_shared<rtc::AudioSource>();
  }
  melvok_desktop::Result<std::shared_ptr<rtc::LocalAudioTrack>> publish_audio(std::string, std::shared_ptr<rtc::AudioSource>,
                                                                               rtc::PublishOptions options) override {
    auto mic = std::make_shared<ScriptMic>();
    // Only noted for the test: the new ScriptMic starts unmuted whatever the options asked for.
    published_muted = options.muted;
    ++publishes;
    std::lock_guard lock(mutex_);
    // Set last, so once mic() is no longer null, published_muted and publishes already tell of
    // that first publish.
    mic_ = mic;
    return mic;
  }
  melvok_desktop::Result<std::shared_ptr<rtc::LocalVideoTrack>> publish_video(std::string, std::shared_ptr<rtc::VideoSource>,
                                                                               rtc::PublishOptions) override {
    return melvok_desktop::fail("no video here");
  }
  melvok_desktop::Status unpublish(std::string_view) override { return {}; }
  melvok_desktop::Status publish_data(std::span<const std::uint8_t> payload, std::string_view topic, bool reliable,
                                      std::vector<std::string> destinations) override {
    if (closed_) return melvok_desktop::fail("closed");
    std::lock_guard lock(mutex_);
    sent_.push_back(SentData{std::string(topic), std::string(payload.begin(), payload.end()), reliable,
                             std::move(destinations)});
    return {};
  }
  void set_subscribed(std::string_view, bool) override {}
  std::shared_ptr<rtc::FrameStream> frame_stream(std::string_view) override { return nullptr; }
  rtc::AudioDevices* audio_devices() override { return nullptr; }
  void close() override {
    // The exchange lets only the first close through, even from two threads, so closing pushes one
    // Disconnected event.
    if (closed_.exchange(true)) return;
    events_->push(rtc::event::Disconnected{"closed"});
    events_->end();
  }

 private:
  std::string identity_;
  // Guards people_, sent_ and mic_. The flags and counters are atomic instead, and events_ is not
  // replaced after construction.
  mutable std::mutex mutex_;
  std::vector<rtc::ParticipantInfo> people_;
  std::shared_ptr<rtc::EventQueue> events_ = std::make_shared<rtc::EventQueue>();
  std::vector<SentData> sent_;
  std::shared_ptr<ScriptMic> mic_;
  std::atomic<bool> closed_{false};
};

// Gives a new scripted room to every connect, and keeps them for the test.
class ScriptConnector final : public rtc::Connector {
 public:
  explicit ScriptConnector(std::string identity) : identity_(std::move(identity)) {}
  melvok_desktop::Result<std::shared_ptr<rtc::Room>> connect(std::string_view url, std::string_view token,
                                                             rtc::RoomOptions options) override {
    std::lock_guard lock(mutex_);
    // Noted before the error check, so a failed connect shows up too. After a failure an index
    // into urls therefore no longer matches the same index into rooms.
    urls.emplace_back(url);
    tokens.emplace_back(token);
    key_providers.push_back(options.key_provider);
    if (!connect_error.empty()) return melvok_desktop::fail(connect_error);
    auto room = std::make_shared<ScriptRoom>(identity_);
    // Set before the program gets the room, so its first microphone() call already meets it.
    room->fail_microphone = fail_microphone;
    rooms.push_back(room);
    return room;
  }
  melvok_desktop::Result<std::shared_ptr<void>> warm() override {
    ++warmed;
    if (!warm_error.empty()) return melvok_desktop::fail(warm_error);
    return std::make_shared<int>(0);
  }
  std::shared_ptr<ScriptRoom> room(std::size_t i) {
    std::lock_guard lock(mutex_);
    // Null for a room that is not there yet, so a test can poll while the program is still
    // connecting.
    return i < rooms.size() ? rooms[i] : nullptr;
  }
  std::size_t room_count() {
    std::lock_guard lock(mutex_);
    return rooms.size();
  }

  std::mutex mutex_;
  std::vector<std::string> urls;
  std::vector<std::string> tokens;
  std::vector<std::shared_ptr<rtc::KeyProvider>> key_providers;
  std::vector<std::shared_ptr<ScriptRoom>> rooms;
  // This, warm_error and fail_microphone are plain values, to be set before the program connects
  // or warms up.
  std::string connect_error;
  std::string warm_error;
  bool fail_microphone = false;
  std::atomic<int> warmed{0};

 private:
  std::string identity_;
};

}  // namespace radio_test
