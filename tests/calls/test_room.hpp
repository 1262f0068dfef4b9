/*
 * Stands in for a room and a microphone track where a test needs the interfaces but no connection.
 * ListedRoom reports the people it was built with, refuses to publish audio or video, and accepts
 * data, unpublishing and subscription changes without recording them. MemoTrack keeps only its
 * muted flag. The close count and that flag are atomic, so code under test may change them on
 * another thread while the test reads them.
 */
#pragma once
// A room for tests: remote participants as the test lists them, a close that is counted.
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "rtc/rtc.hpp"

namespace calls_test {

class ListedRoom final : public melvok_desktop::rtc::Room {
 public:
  explicit ListedRoom(std::vector<std::string> identities) {
    // Identities keep their order and duplicates stay; the other details of a participant are left
    // at their defaults. The list never changes afterwards.
    for (auto& identity : identities) people_.push_back({std::move(identity), {}});
  }
  // A count and not a flag, so closing twice shows as 2.
  std::atomic<int> closed{0};

  std::string local_identity() const override { return "me.d0"; }
  std::vector<melvok_desktop::rtc::ParticipantInfo> remote_participants() const override { return people_; }
  std::shared_ptr<melvok_desktop::rtc::EventQueue> events() override { return events_; }
  melvok_desktop::Result<std::shared_ptr<melvok_desktop::rtc::AudioSource>> microphone() override {
    return melvok_desktop::fail("no microphone here");
  }
  melvok_desktop::Result<std::shared_ptr<melvok_desktop::rtc::LocalAudioTrack>> publish_audio(
      std::string, std::shared_ptr<melvok_desktop::rtc::AudioSource>, melvok_desktop::rtc::PublishOptions) override {
    return melvok_desktop::fail("not here");
  }
  melvok_desktop::Result<std::shared_ptr<melvok_desktop::rtc::LocalVideoTrack>> publish_video(
      std::string, std::shared_ptr<melvok_desktop::rtc::VideoSource>, melvok_desktop::rtc::PublishOptions) override {
    return melvok_desktop::fail("not here");
  }
  melvok_desktop::Status unpublish(std::string_view) override { return {}; }
  melvok_desktop::Status publish_data(std::span<const std::uint8_t>, std::string_view, bool,
                                      std::vector<std::string>) override {
    return {};
  }
  void set_subscribed(std::string_view, bool) override {}
  // There are no pictures here, so a caller gets a null stream.
  std::shared_ptr<melvok_desktop::rtc::FrameStream> frame_stream(std::string_view) override { return nullptr; }
  melvok_desktop::rtc::AudioDevices* audio_devices() override { return nullptr; }
  void close() override { ++closed; }

 private:
  std::vector<melvok_desktop::rtc::ParticipantInfo> people_;
  // Made once with the room, so every call of events() hands out the same queue. Nothing in this
  // class puts events into it.
  std::shared_ptr<melvok_desktop::rtc::EventQueue> events_ = std::make_shared<melvok_desktop::rtc::EventQueue>();
};

// A microphone track whose mute is only remembered.
class MemoTrack final : public melvok_desktop::rtc::LocalAudioTrack {
 public:
  std::string sid() const override { return "TR_mic"; }
  std::string name() const override { return "mic"; }
  melvok_desktop::rtc::TrackKind kind() const override { return melvok_desktop::rtc::TrackKind::audio; }
  melvok_desktop::rtc::TrackSource source() const override { return melvok_desktop::rtc::TrackSource::microphone; }
  void set_muted(bool muted) override { muted_ = muted; }
  bool muted() const override { return muted_; }

 private:
  std::atomic<bool> muted_{false};
};

}  // namespace calls_test
