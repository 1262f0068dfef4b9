// The call's camera and sound devices through the dispatcher, as the page sends them, with the
// call's real session in a room of the in-process hub and another member of that room watching
// what the call publishes and which pictures arrive.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <sstream>

#include <nlohmann/json.hpp>

#include "app/dispatch.hpp"
#include "calls/call_end.hpp"
#include "calls/call_media_commands.hpp"
#include "calls/calls.hpp"
#include "calls/calls_state.hpp"
#include "calls/session.hpp"
#include "rtc/fake/hub.hpp"
#include "rtc/media/audio_backend.hpp"
#include "service/settings.hpp"
#include "support/command_harness.hpp"
#include "support/waiting.hpp"

namespace {

namespace md = melvok_desktop;
namespace mc = melvok_desktop::calls;
namespace rtc = melvok_desktop::rtc;
using md::testing::Harness;
using md::testing::Outcome;
using md::testing::TempData;
using melvok_test::wait_until;

// The dispatcher tests here share one chat, one room and one key, so a call made by slot() and a
// session spawned by in_room() always describe the same call.
constexpr const char* kChat = "11111111-2222-4333-8444-555555555555";
// The session gets this key in its room pass and the Peer puts the same text into its key
// provider, so both ends work with one key.
const std::string kKey = "q83vEjRWeJq83vEjRWeJq83vEjRWeJq83vEjRWeJq80=";
// Used both as the call's id in the slot and in the connect address of the session and the Peer;
// the two meet only because both addresses name this room.
const std::string kRoom = "call-3b9d1c2e-5f60-4a7b-8c9d-0e1f2a3b4c5d";
// The identity the installed connector joins under. The hub's counters, the expected device
// switches and the Peer's event filter all compare with it.
const std::string kMe = "me.d1";

// Another member of the call's room, with the call's key, which sees its publications and
// receives its camera pictures.
class Peer {
 public:
  // Joins at construction, so a test that makes its Peer before in_room() has it in the room when
  // the call publishes. A failed join is recorded as a test failure and leaves room_ null, which
  // the other methods treat as a room without cameras.
  explicit Peer(rtc::fake::Hub& hub) {
    auto keys = std::make_shared<rtc::KeyProvider>();
    keys->set_shared_key(0, std::string_view(kKey));
    rtc::RoomOptions options;
    options.key_provider = keys;
    auto joined = hub.connector("peer.d1")->connect("wss://hub/rtc?room=" + kRoom, "", options);
    EXPECT_TRUE(joined) << (joined ? "" : joined.error());
    if (joined) room_ = *joined;
  }
  ~Peer() {
    if (room_) room_->close();
  }
  // The camera publications of the call announced so far and not yet taken back.
  std::vector<rtc::PublicationInfo> cameras() {
    // The list is brought up to date only here, so a caller waiting for a change has to ask again,
    // as the wait_until loops do.
    drain();
    return cameras_;
  }
  // The next picture of the call's camera, waiting up to `limit`.
  std::optional<rtc::VideoFrame> picture(std::chrono::milliseconds limit) {
    const auto list = cameras();
    // No camera, no stream for it and no picture within the limit all come back as nullopt; the
    // caller just tries again. The last entry is used because a replaced track's successor is
    // appended behind it.
    if (list.empty()) return std::nullopt;
    auto stream = room_->frame_stream(list.back().sid);
    if (!stream) return std::nullopt;
    return stream->next_for(limit);
  }

 private:
  // Applies the queued room events to cameras_. The zero wait makes the loop stop as soon as the
  // queue has nothing ready, so it never blocks a polling test.
  void drain() {
    if (!room_) return;
    bool timed_out = false;
    while (auto e = room_->events()->next_for(std::chrono::milliseconds(0), timed_out)) {
      // Only video of the call's own identity is kept, which leaves out the microphone the session
      // publishes on entering.
      if (auto* p = std::get_if<rtc::event::TrackPublished>(&*e); p && p->identity == kMe &&
                                                               p->publication.kind == rtc::TrackKind::video) {
        cameras_.push_back(p->publication);
      } else if (auto* u = std::get_if<rtc::event::TrackUnpublished>(&*e); u && u->identity == kMe) {
        // Matched by sid and not by name: after a replacement both tracks are called "camera", and
        // a match by name would drop the new one as well.
        std::erase_if(cameras_, [&](const auto& c) { return c.sid == u->publication.sid; });
      }
    }
  }
  std::shared_ptr<rtc::Room> room_;
  std::vector<rtc::PublicationInfo> cameras_;
};

// A picture of the page: `w` × `h` pixels of one colour.
std::string pixels(std::size_t w, std::size_t h, std::array<std::uint8_t, 4> rgba = {255, 0, 0, 255}) {
  std::string out;
  out.reserve(w * h * 4);
  for (std::size_t i = 0; i < w * h; ++i) out.append(reinterpret_cast<const char*>(rgba.data()), 4);
  return out;
}

// Parsing without exceptions turns a missing or broken file into a discarded value instead of
// throwing here.
nlohmann::json fixture(const std::string& name) {
  std::ifstream in(std::string(MELVOK_SOURCE_DIR) + "/tests/fixtures/page/" + name);
  return nlohmann::json::parse(in, nullptr, false);
}

// Runs the real session against the in-process hub. A test either stops at slot(), a call without
// a session, or goes on with in_room(), and then sends commands through the dispatcher and checks
// the hub, the settings and the shared call state.
class CallMedia : public ::testing::Test {
 protected:
  // The device choice and the connector belong to the process, not to the fixture, so they are set
  // afresh for each test. The connector has to be in place before a session is spawned.
  void SetUp() override {
    rtc::media::device_choice_set({});
    rtc::connector_install(hub.connector(kMe));
  }
  // The order matters: the call is ended first, then the hub must report that its room is closed,
  // and only then is the connector taken away. Without the wait a session still leaving could
  // outlast the hub it uses.
  void TearDown() override {
    mc::call_end_any(calls());
    EXPECT_TRUE(wait_until([&] { return hub.open_rooms(kMe) == 0; }));
    rtc::connector_install(nullptr);
    rtc::media::device_choice_set({});
  }

  mc::Calls& calls() { return *h.state<mc::Calls>(); }

  // A call still on its way to the room.
  std::uint64_t slot() {
    auto serial = mc::call_slot_make(calls(), mc::CallMaking{kChat, kRoom, true, false, false});
    EXPECT_TRUE(serial);
    return serial.value_or(0);
  }
  // A call whose session entered the hub's room and published its microphone.
  void in_room() {
    const auto serial = slot();
    // The serial ties the session to the slot made just above.
    mc::call_session_spawn(calls(), serial, mc::RoomPass{"wss://hub/rtc?room=" + kRoom, "token", kKey, kRoom}, "me");
    ASSERT_TRUE(wait_until([&] {
      // The session fills in the room from its own thread, so the condition reads it under the
      // shared mutex and checks that a call exists before looking into it.
      std::lock_guard lock(calls().shared->mutex);
      return calls().shared->call && calls().shared->call->room;
    }));
  }

  // One camera picture as the page sends it: the pixels as the body, the size in headers.
  Outcome frame(const std::string& body, std::optional<std::string> w, std::optional<std::string> hh) {
    // Shared with the reply callback, so that an answer arriving after the ten seconds below still
    // finds a living promise.
    auto promise = std::make_shared<std::promise<Outcome>>();
    auto future = promise->get_future();
    md::shell::Reply reply([promise](int status, std::string, std::vector<std::uint8_t> bytes) {
      promise->set_value(Outcome{status, std::string(bytes.begin(), bytes.end()), true});
    });
    md::shell::CommandRequest request;
    request.name = "call_frame";
    request.body = body;
    request.label = "call";
    if (w) request.headers["x-w"] = *w;
    if (hh) request.headers["x-h"] = *hh;
    md::app::gate_dispatch(h.services, std::move(request), std::move(reply));
    // A command that never answers ends in a default Outcome after ten seconds instead of hanging
    // the whole run.
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return Outcome{};
    return future.get();
  }
  Outcome frame(std::size_t w, std::size_t hh) { return frame(pixels(w, hh), std::to_string(w), std::to_string(hh)); }
  // An error answer counts as not taken, and its body is then not read as a value.
  bool taken(const Outcome& o) { return o.ok() && o.value() == true; }

  // Read from disk at each use, so the tests see what was really stored and not a copy in memory.
  nlohmann::json settings() { return nlohmann::json::parse(data.read_settings(), nullptr, false); }

  // Members are destroyed in reverse order: the harness with its call state first, then the hub,
  // and the data directory last.
  TempData data;
  rtc::fake::Hub hub;
  Harness h;
};

TEST_F(CallMedia, TheCameraNeedsACallInItsRoom) {
  EXPECT_EQ(h.call("call_camera", R"({"on":true})").error(), "no_call");
  EXPECT_FALSE(taken(frame(640, 360)));
  // With a call but no room the answer changes from "no_call" to "not_connected", for turning the
  // camera off as well as on.
  slot();
  EXPECT_EQ(h.call("call_camera", R"({"on":true})").error(), "not_connected");
  EXPECT_EQ(h.call("call_camera", R"({"on":false})").error(), "not_connected");
  EXPECT_FALSE(taken(frame(640, 360)));
  EXPECT_TRUE(hub.published(kRoom, kMe).empty());
}

TEST_F(CallMedia, TheCameraTrackCarriesThePagesPicturesToTheRoom) {
  Peer peer(hub);
  in_room();
  const Outcome on = h.call("call_camera", R"({"on":true})");
  ASSERT_TRUE(on.ok()) << on.body;
  EXPECT_EQ(on.value(), true);
  ASSERT_TRUE(wait_until([&] { return peer.cameras().size() == 1; }));
  const auto camera = peer.cameras().front();
  EXPECT_EQ(camera.name, "camera");
  EXPECT_EQ(camera.source, rtc::TrackSource::camera);

  // Pictures reach the peer once its end-to-end state with the call is settled.
  std::optional<rtc::VideoFrame> got;
  // Each round sends a fresh picture, since those sent before the peer is ready never reach it.
  // The command must take every one of them all the same: whether somebody can watch is not its
  // concern.
  ASSERT_TRUE(wait_until([&] {
    EXPECT_TRUE(taken(frame(640, 360)));
    got = peer.picture(std::chrono::milliseconds(20));
    return got.has_value();
  }));
  ASSERT_TRUE(got->buffer);
  EXPECT_EQ(got->buffer->format, rtc::VideoBuffer::Format::i420);
  EXPECT_EQ(got->buffer->width, 640u);
  EXPECT_EQ(got->buffer->height, 360u);
  EXPECT_EQ(got->rotation, 0u);
  // Microseconds since 1970: the bound is 1.6 billion seconds, so a zero or a count from the
  // program's start would fail.
  EXPECT_GT(got->timestamp_us, 1'600'000'000'000'000);
  // Full red gives a luma of about 82, the same value as in the first row of the conversion test
  // below.
  EXPECT_NEAR(got->buffer->plane_y()[0], 82, 1) << "a red picture";

  // Turning it on again replaces the track: one camera in the room.
  EXPECT_EQ(h.call("call_camera", R"({"on":true})").value(), true);
  // Both conditions are needed: one camera alone is already true before the replacement is seen,
  // and a new sid alone could still have the old track beside it.
  ASSERT_TRUE(wait_until([&] { return peer.cameras().size() == 1 && peer.cameras().front().sid != camera.sid; }));
  // The hub also lists the microphone, so the cameras are counted by name.
  const auto published = hub.published(kRoom, kMe);
  EXPECT_EQ(std::count_if(published.begin(), published.end(), [](const auto& p) { return p.name == "camera"; }), 1);

  EXPECT_EQ(h.call("call_camera", R"({"on":false})").value(), false);
  EXPECT_TRUE(wait_until([&] { return peer.cameras().empty(); }));
  EXPECT_FALSE(taken(frame(640, 360))) << "no camera, no picture";
  std::lock_guard lock(calls().shared->mutex);
  EXPECT_FALSE(calls().shared->call->room->camera);
}

TEST_F(CallMedia, OnlyPicturesOfAFittingSizeAreTaken) {
  in_room();
  ASSERT_EQ(h.call("call_camera", R"({"on":true})").value(), true);
  struct Case {
    std::size_t bytes;
    std::optional<std::string> w, h;
    bool taken;
  };
  // Each refused row departs from a fitting picture in its size, its body length or the spelling
  // of a header. The body must be exactly w * h * 4 bytes, both sides even and above zero, and the
  // width at most 1280. Headers are plain decimal digits: a blank, a sign, a hex prefix, a control
  // byte or a non-ASCII letter is refused.
  const Case cases[] = {
      {640 * 360 * 4, "640", "360", true},
      {2 * 2 * 4, "2", "2", true},
      {1280 * 2 * 4, "1280", "2", true},
      {641 * 360 * 4, "641", "360", false},          // odd
      {640 * 1281 * 4, "640", "1281", false},        // odd and too tall
      {1282 * 2 * 4, "1282", "2", false},            // too wide
      {640 * 360 * 4 - 1, "640", "360", false},      // one byte short
      {640 * 360 * 4 + 1, "640", "360", false},      // one byte over
      {0, "0", "0", false},
      {640 * 360 * 4, std::nullopt, "360", false},   // no width
      {640 * 360 * 4, "640", std::nullopt, false},   // no height
      {640 * 360 * 4, "640 ", "360", false},
      {640 * 360 * 4, "\t640", "360", false},
      {640 * 360 * 4, "+640", "360", false},
      {640 * 360 * 4, "0x280", "360", false},
      {640 * 360 * 4, "640\x01", "360", false},
      {640 * 360 * 4, "64\xc3\xa9", "360", false},
      {2 * 2 * 4, "2", "4294967298", false},         // beyond 32 bits, not read as 2
  };
  for (const auto& c : cases) {
    const Outcome o = frame(std::string(c.bytes, '\x7f'), c.w, c.h);
    // A refused picture is an ordinary answer of false, so the page can drop it and send the next.
    ASSERT_TRUE(o.ok()) << "never an error: " << o.body;
    EXPECT_EQ(o.value(), c.taken) << c.w.value_or("-") << " x " << c.h.value_or("-") << ", " << c.bytes << " bytes";
  }
  std::uint64_t captured = 0;
  {
    // The count is copied out under the lock because the room and its camera belong to state
    // shared with the session.
    std::lock_guard lock(calls().shared->mutex);
    captured = calls().shared->call->room->camera->video_source()->captured();
  }
  // Three is the number of rows marked true; a refused picture that still got through would raise
  // it.
  EXPECT_EQ(captured, 3u) << "only the pictures taken reach the source";
}

TEST(CallFramePixels, ThePagesBytesAreRedGreenBlueAlpha) {
  struct Case {
    std::array<std::uint8_t, 4> rgba;
    int y, u, v;
  };
  // BT.601 limited range.
  const Case cases[] = {
      {{255, 0, 0, 255}, 82, 90, 240},
      {{0, 0, 255, 255}, 41, 240, 110},
      {{0, 255, 0, 0}, 144, 54, 34},  // alpha plays no part
  };
  for (const auto& c : cases) {
    const std::string rgba = pixels(2, 2, c.rgba);
    const auto picture = mc::frame_i420(std::span(reinterpret_cast<const std::uint8_t*>(rgba.data()), rgba.size()), 2, 2);
    // In I420 the colour planes have half the width and height, so a 2 by 2 picture has four Y
    // values and one U and one V. The strides are asserted first because the plane indexes below
    // rely on them.
    ASSERT_EQ(picture.stride_y, 2u);
    ASSERT_EQ(picture.stride_u, 1u);
    ASSERT_EQ(picture.stride_v, 1u);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(picture.plane_y()[i], c.y, 1) << int(c.rgba[0]) << "," << int(c.rgba[1]);
    EXPECT_NEAR(picture.plane_u()[0], c.u, 1) << int(c.rgba[0]) << "," << int(c.rgba[1]);
    EXPECT_NEAR(picture.plane_v()[0], c.v, 1) << int(c.rgba[0]) << "," << int(c.rgba[1]);
  }
}

TEST_F(CallMedia, WithoutACallTheChoiceIsOnlyStored) {
  hub.set_audio_devices({{"m1", "Desk microphone"}}, {{"s1", "Speakers"}});
  // No device on the hub has the id m9; without a call the id is stored without being looked up.
  EXPECT_TRUE(h.call("call_device_set", R"({"kind":"mic","id":"m9"})").ok());
  const Outcome listed = h.call("call_devices");
  ASSERT_TRUE(listed.ok()) << listed.body;
  // Compared as whole text, so a change in key order or spacing fails too.
  EXPECT_EQ(listed.body, fixture("call_devices.json")["no_call"].get<std::string>());
  EXPECT_EQ(settings()["call_mic"], "m9");
  EXPECT_EQ(rtc::media::device_choice().mic, "m9");

  // Any kind but the microphone is the speaker; an empty id is the default device.
  EXPECT_TRUE(h.call("call_device_set", R"({"kind":"headset","id":"s7"})").ok());
  EXPECT_EQ(settings()["call_speaker"], "s7");
  EXPECT_EQ(h.call("call_devices").value()["speaker"], "s7");
  EXPECT_TRUE(h.call("call_device_set", R"({"kind":"mic","id":""})").ok());
  EXPECT_EQ(h.call("call_devices").value()["mic"], nullptr);
  EXPECT_TRUE(hub.device_switches().empty()) << "nothing was switched";
}

TEST_F(CallMedia, TheRunningCallSwitchesToTheFirstDeviceOfTheId) {
  // The id m2 stands at places 1 and 2 of the microphones; the switch expected below uses place 1.
  hub.set_audio_devices({{"m1", "Desk microphone"}, {"m2", "Headset microphone"}, {"m2", "Headset (again)"}},
                        {{"s1", "Speakers"}, {"s2", "Headphones"}});
  in_room();
  ASSERT_TRUE(h.call("call_device_set", R"({"kind":"speaker","id":"s1"})").ok());
  const Outcome listed = h.call("call_devices");
  ASSERT_TRUE(listed.ok()) << listed.body;
  EXPECT_EQ(listed.body, fixture("call_devices.json")["in_call"].get<std::string>());

  ASSERT_TRUE(h.call("call_device_set", R"({"kind":"mic","id":"m2"})").ok());
  // In order of the commands: the speaker s1 at place 0, then the microphone m2 at place 1. The
  // middle field is true for a microphone.
  const std::vector<rtc::fake::DeviceSwitch> want{{kMe, false, 0}, {kMe, true, 1}};
  EXPECT_EQ(hub.device_switches(), want);
  EXPECT_EQ(rtc::media::device_choice().mic, "m2");
  EXPECT_EQ(settings()["call_mic"], "m2");
  EXPECT_EQ(settings()["call_speaker"], "s1");
}

TEST_F(CallMedia, AFailedSwitchKeepsTheOldChoice) {
  hub.set_audio_devices({{"m1", "Desk microphone"}, {"m2", "Headset microphone"}}, {{"s1", "Speakers"}});
  in_room();
  // One switch that works gives the failing ones something to preserve; it is also the single
  // entry counted at the end.
  ASSERT_TRUE(h.call("call_device_set", R"({"kind":"mic","id":"m1"})").ok());
  const std::string stored = data.read_settings();

  struct Case {
    const char* body;
    const char* error;
  };
  // Ids are looked up only within their own kind. "camera" is not the microphone, so it is treated
  // as a speaker, and m2 is not found among those.
  const Case cases[] = {
      {R"({"kind":"mic","id":"s1"})", "no_such_device"},      // a speaker's id
      {R"({"kind":"speaker","id":"m2"})", "no_such_device"},  // a microphone's id
      {R"({"kind":"camera","id":"m2"})", "no_such_device"},
  };
  for (const auto& c : cases) EXPECT_EQ(h.call("call_device_set", c.body).error(), c.error) << c.body;

  hub.fail_device_switch("Failed to initialize platform audio");
  // The device exists this time, but the switch itself fails, and its message reaches the page
  // unchanged.
  EXPECT_EQ(h.call("call_device_set", R"({"kind":"mic","id":"m2"})").error(), "Failed to initialize platform audio");

  // The whole settings text is compared, so a failed command may not touch any other setting
  // either.
  EXPECT_EQ(data.read_settings(), stored);
  EXPECT_EQ(rtc::media::device_choice().mic, "m1");
  EXPECT_EQ(rtc::media::device_choice().speaker, "");
  EXPECT_EQ(hub.device_switches().size(), 1u);
}

TEST_F(CallMedia, TheStoredDevicesAreChosenAtTheStart) {
  md::service::Settings s;
  s.call_mic = "m3";
  s.call_speaker = "s4";
  const auto layout = md::DataLayout::resolve();
  ASSERT_TRUE(layout);
  ASSERT_TRUE(md::service::settings_save(layout->root(), s));
  // Restoring copies the saved ids into the process-wide choice. No device list is set on the hub
  // here, so the ids are taken without being looked up.
  mc::call_devices_restore(*layout);
  EXPECT_EQ(rtc::media::device_choice().mic, "m3");
  EXPECT_EQ(rtc::media::device_choice().speaker, "s4");
}

}  // namespace
