/*
 * Runs the PulseAudio backend against a live server that has a null sink named melvok_null. Tests
 * under the fixture skip themselves when no server answers; the last one uses a socket path that
 * does not exist and needs none. The main test plays a sine into the sink and records the sink's
 * monitor, sharing data with the stream callbacks through atomics and a mutex.
 */
#include "rtc/media/pulse_backend.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "support/null_audio.hpp"

namespace media = melvok_desktop::rtc::media;
using namespace std::chrono_literals;

namespace {

// done() runs on the calling thread, so it must itself lock whatever the callbacks write.
bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

bool has(const std::vector<melvok_desktop::rtc::AudioDevice>& list, const std::string& id) {
  return std::any_of(list.begin(), list.end(), [&](const auto& d) { return d.id == id; });
}

class RtcMediaPulse : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so a machine without a sound server
    // reports skips, not failures.
    if (!backend.reachable())
      GTEST_SKIP() << "no PulseAudio server answers; run the test under scripts/desktop-env, which starts one";
  }
  media::PulseBackend backend;
};

TEST_F(RtcMediaPulse, ListsTheNullSinkAndItsMonitor) {
  EXPECT_TRUE(has(backend.playout(), "melvok_null"));
  EXPECT_TRUE(has(backend.recording(), "melvok_null.monitor"));
}

// A sine played into the null sink comes back out of its monitor at its own frequency.
TEST_F(RtcMediaPulse, PlaysASineThatTheMonitorRecords) {
  const auto tone = melvok_test::sine(440, 48000, 10000);  // one second: a whole number of periods
  std::atomic<std::size_t> position{0};
  std::atomic<int> pulls{0};
  auto speaker = backend.open_playout("melvok_null", [&](std::span<std::int16_t> out) {
    // Each pull carries on where the last one stopped. As the tone holds whole periods, wrapping
    // from its last sample to its first keeps the phase; a jump there would disturb the measured
    // frequency.
    std::size_t p = position.load();
    for (auto& s : out) s = tone[p++ % tone.size()];
    position = p;
    ++pulls;
  });
  ASSERT_TRUE(speaker) << speaker.error();

  // Declared before mic, so they outlive the stream whose callback refers to them.
  std::mutex m;
  std::vector<std::int16_t> recorded;
  auto mic = backend.open_capture("melvok_null.monitor", [&](std::span<const std::int16_t> pcm) {
    EXPECT_EQ(pcm.size(), std::size_t{960});
    std::lock_guard lock(m);
    recorded.insert(recorded.end(), pcm.begin(), pcm.end());
  });
  ASSERT_TRUE(mic) << mic.error();
  // A second of sound, and its last half measured.
  ASSERT_TRUE(wait_for([&] {
    std::lock_guard lock(m);
    // The size is tested first because last(24000) needs that many samples. The level then waits
    // until the sine fills enough of the half second: its own RMS is about 7071.
    return recorded.size() >= 48000 && melvok_test::rms(std::span(recorded).last(24000)) > 1000;
  })) << "recorded " << recorded.size() << " samples";
  {
    // Capture is still running, and an insert could move the vector's storage away from under the
    // span.
    std::lock_guard lock(m);
    const auto tail = std::span(recorded).last(24000);
    EXPECT_NEAR(melvok_test::dominant_hz(tail), 440, 3);
  }

  // Released streams call nothing any more.
  speaker->reset();
  // Read after the release, so earlier pulls do not matter; one more during the sleep would show a
  // callback outliving its stream.
  const int pulled = pulls.load();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(pulls.load(), pulled);
}

TEST_F(RtcMediaPulse, UnknownDevicesAreNotFound) {
  auto speaker = backend.open_playout("melvok_no_such_sink", [](std::span<std::int16_t>) {});
  ASSERT_FALSE(speaker);
  EXPECT_EQ(speaker.error(), media::kDeviceNotFound);
  auto mic = backend.open_capture("melvok_no_such_source", [](std::span<const std::int16_t>) {});
  ASSERT_FALSE(mic);
  EXPECT_EQ(mic.error(), media::kDeviceNotFound);
}

// Not under the fixture: this needs no server.
TEST(RtcMediaPulseNoServer, AnAbsentServerFailsAtOnceWithTheAudioText) {
  media::PulseBackend nowhere("unix:/nonexistent/melvok/pulse/native");
  EXPECT_FALSE(nowhere.reachable());
  EXPECT_TRUE(nowhere.recording().empty());
  EXPECT_TRUE(nowhere.playout().empty());
  auto mic = nowhere.open_capture("", [](std::span<const std::int16_t>) {});
  ASSERT_FALSE(mic);
  // No device could be looked up either, but the missing server decides the error: the audio text,
  // not kDeviceNotFound.
  EXPECT_EQ(mic.error(), media::kAudioInitFailed);
  auto speaker = nowhere.open_playout("", [](std::span<std::int16_t>) {});
  ASSERT_FALSE(speaker);
  EXPECT_EQ(speaker.error(), media::kAudioInitFailed);
}

}  // namespace
