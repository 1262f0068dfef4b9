/*
 * Checks the simulated audio device by looping its microphone into its speaker and measuring what
 * arrives. The first test sends a tone and then clicks through a queue that the capture callback
 * fills and the playout callback drains. The second covers device lookup, scripted failures, and
 * the installed backend and device choice, which are shared by the whole process and so are reset
 * before it ends.
 */
#include "support/null_audio.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include <thread>

#include "rtc/media/audio_backend.hpp"

namespace media = melvok_desktop::rtc::media;
using namespace std::chrono_literals;

namespace {

// Asks once more after the deadline, so a condition met during the last sleep still counts.
bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return done();
}

// The microphone looped straight into the speaker, as a call between two ends would do.
TEST(RtcMediaNullAudio, ToneAndClicksReachTheMeasuringSink) {
  auto audio = std::make_shared<melvok_test::NullAudio>();
  // Guards the queue, which both callbacks use. The two are declared before the streams and so
  // destroyed after them, as the callbacks hold references to both.
  std::mutex m;
  std::deque<std::int16_t> wire;
  audio->source_tone(660);
  auto mic = audio->open_capture("", [&](std::span<const std::int16_t> pcm) {
    std::lock_guard lock(m);
    wire.insert(wire.end(), pcm.begin(), pcm.end());
  });
  ASSERT_TRUE(mic);
  auto speaker = audio->open_playout("", [&](std::span<std::int16_t> out) {
    std::lock_guard lock(m);
    for (auto& s : out) {
      // When the queue runs dry, the rest of the buffer is left as it was handed in.
      if (wire.empty()) break;
      s = wire.front();
      wire.pop_front();
    }
  });
  ASSERT_TRUE(speaker);
  EXPECT_EQ(audio->capture_device(), "null-mic");
  EXPECT_EQ(audio->playout_device(), "null-speaker");
  ASSERT_TRUE(wait_for([&] { return audio->heard_samples() > 48000 / 2; }));
  EXPECT_NEAR(audio->dominant_hz(), 660, 2);
  // The RMS of a sine is its peak over the root of 2, so a peak of 8000 gives about 5657.
  EXPECT_NEAR(audio->rms(), 8000 / std::sqrt(2.0), 400);

  // The tone still on its way must not count as a click: quiet first.
  audio->source_silence();
  ASSERT_TRUE(wait_for([&] { return audio->rms(100ms) == 0; }));
  audio->clear_heard();
  audio->source_clicks();
  ASSERT_TRUE(wait_for([&] { return audio->clicks().size() >= 2 && audio->clicks_sent().size() >= 2; }));
  const auto sent = audio->clicks_sent();
  const auto heard = audio->clicks();
  ASSERT_GE(sent.size(), 2u);
  // One click a second, each heard after it was made.
  EXPECT_NEAR(std::chrono::duration<double>(heard[1] - heard[0]).count(), 1.0, 0.1);
  EXPECT_GE(heard[0], sent[0] - 25ms);

  mic->reset();
  speaker->reset();
  EXPECT_FALSE(audio->capture_open());
  EXPECT_EQ(audio->playout_device(), "");
}

TEST(RtcMediaNullAudio, DevicesAndScriptedFailures) {
  auto audio = std::make_shared<melvok_test::NullAudio>(
      std::vector<melvok_desktop::rtc::AudioDevice>{{"m1", "Mic one"}, {"m2", "Mic two"}},
      std::vector<melvok_desktop::rtc::AudioDevice>{{"s1", "Speaker"}});
  auto nothing = [](std::span<const std::int16_t>) {};
  auto second = audio->open_capture("m2", nothing);
  ASSERT_TRUE(second);
  EXPECT_EQ(audio->capture_device(), "m2");
  auto missing = audio->open_capture("m3", nothing);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), media::kDeviceNotFound);

  // m1 is a listed device, so the error below comes from the script and not from the lookup.
  audio->fail_capture(std::string(media::kAudioInitFailed));
  auto failed = audio->open_capture("m1", nothing);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), media::kAudioInitFailed);
  audio->fail_capture(std::nullopt);
  EXPECT_TRUE(audio->open_capture("m1", nothing));

  // The process backend is whatever a test installed.
  media::audio_backend_install(audio);
  EXPECT_EQ(media::audio_backend().get(), audio.get());
  EXPECT_EQ(media::audio_backend()->recording().size(), 2u);
  // Left installed, this backend would still be in place for later tests in the same process.
  media::audio_backend_install(nullptr);
  EXPECT_NE(media::audio_backend().get(), audio.get());
  media::audio_backend_install(nullptr);

  media::device_choice_set({"m2", "s1"});
  EXPECT_EQ(media::device_choice().mic, "m2");
  EXPECT_EQ(media::device_choice().speaker, "s1");
  media::device_choice_set({});
}

}  // namespace
