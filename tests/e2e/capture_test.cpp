// Capture in the real program's web view, through the end-to-end host (whose web view has
// WebKit's mock camera and microphone switched on): the page's own address gets the camera,
// the microphone and the device list, and nothing else it asks for; the camera's frames can be
// read from a canvas; a voice recording is an MP4 file with AAC-LC sound, as the backend takes
// recordings; and what a recording with a camera track gives on this desktop.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/desktop.hpp"
#include "e2e/host.hpp"
#include "e2e/mp4.hpp"
#include "messages/base64.hpp"
#include "service/devservice_process.hpp"

namespace md = melvok_desktop;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// Records `ms` of the given tracks with the given type, asking for the data before stopping
// (the recorder may otherwise drop its last, partial piece), and gives {mime, size, data
// (Base64), seconds (the decoded length of its sound, 0 when it has none)}.
std::string record_script(const std::string& constraints, const std::string& mime, int ms) {
  // `constraints` is pasted in as JavaScript source and `mime` inside single quotes, so neither
  // may break the script around it. The one-time `dataavailable` listener is set before
  // `requestData()` so the answer cannot be missed. `decodeAudioData` detaches the buffer it is
  // given, hence the `slice()`. The Base64 text is built in pieces of 32768 bytes, since one
  // `apply` with the whole recording could pass too many arguments: 70000 bytes go as 32768, 32768
  // and 4464.
  return R"JS(
const stream = await navigator.mediaDevices.getUserMedia()JS" + constraints + R"JS();
const recorder = new MediaRecorder(stream, { mimeType: ')JS" + mime + R"JS(' });
const parts = [];
recorder.ondataavailable = (e) => { if (e.data && e.data.size) parts.push(e.data); };
const stopped = new Promise((done, fail) => {
  recorder.onstop = done;
  recorder.onerror = (e) => fail(new Error('recorder: ' + (e.error ? e.error.message : 'error')));
});
recorder.start();
await new Promise((done) => setTimeout(done, )JS" + std::to_string(ms) + R"JS());
const asked = new Promise((done) => recorder.addEventListener('dataavailable', done, { once: true }));
recorder.requestData();
await asked;
await new Promise((done) => setTimeout(done, 300));
recorder.stop();
await stopped;
stream.getTracks().forEach((t) => t.stop());
const bytes = new Uint8Array(await new Blob(parts).arrayBuffer());
let seconds = 0;
if (bytes.length) {
  const audio = new AudioContext();
  try { seconds = (await audio.decodeAudioData(bytes.slice().buffer)).duration; } catch (e) { seconds = 0; }
  audio.close();
}
let text = '';
for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
return { mime: recorder.mimeType, size: bytes.length, data: btoa(text), seconds };
)JS";
}

// The recording's bytes. Missing `data` or text that is not strict Base64 gives an empty vector,
// which the tests' size assertions then turn into a failure. `recording` must be a JSON object, as
// `value()` throws on other types.
std::vector<std::uint8_t> decoded(const json& recording) {
  auto bytes = md::messages::base64_strict(recording.value("data", ""));
  return bytes ? std::vector<std::uint8_t>(bytes->begin(), bytes->end()) : std::vector<std::uint8_t>{};
}

// All tests share one service, session and host, started once for the suite, so each script stops
// the tracks it opened before the next test asks for a device.
class Capture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Without a display nothing is started and the pointers stay null; SetUp then fails each test
    // with the reason.
    if (std::getenv("DISPLAY") == nullptr) return;
    service_ = new melvok_test::DevService();
    session_ = new melvok_test::PrivateSession();
    // Built last, because the host is given references to both the session and the service.
    host_ = new melvok_test::Host(*session_, *service_);
  }
  static void TearDownTestSuite() {
    // Reverse order of construction, so the host goes before what it was built on. Deleting null
    // pointers is harmless when nothing was started.
    delete host_;
    delete session_;
    delete service_;
    host_ = nullptr;
    session_ = nullptr;
    service_ = nullptr;
  }
  void SetUp() override {
    // A fatal failure here skips the test body, but TearDown still runs, which is why that checks
    // `host_` again.
    ASSERT_NE(host_, nullptr) << "end-to-end tests run under scripts/desktop-env (no DISPLAY)";
    // The three conditions hold together only once the driver's script object exists and the app's
    // own page has finished loading.
    auto up = host_->driver().eval_until(
        "return !!window.__melvokE2e && location.pathname === '/index.html' && document.readyState === 'complete';", 30s);
    ASSERT_TRUE(up.ok && up.value == true) << up.error << "\n" << host_->log_tail();
  }
  void TearDown() override {
    if (host_ == nullptr) return;
    auto events = host_->driver().page_events();
    // A null JSON value also counts as `empty()`, so `is_array()` is needed to make a missing list
    // fail.
    EXPECT_TRUE(events.is_array() && events.empty()) << events.dump();
  }

  static melvok_test::DevService* service_;
  static melvok_test::PrivateSession* session_;
  static melvok_test::Host* host_;
};

melvok_test::DevService* Capture::service_ = nullptr;
melvok_test::PrivateSession* Capture::session_ = nullptr;
melvok_test::Host* Capture::host_ = nullptr;

// The devices are listed while the stream is still live, because browsers withhold labels from a
// page without capture access; entries lacking an id or a label are not counted.
TEST_F(Capture, ThePageGetsTheCameraAndMicrophoneAndTheirList) {
  auto a = host_->driver().eval(R"JS(
const stream = await navigator.mediaDevices.getUserMedia({ audio: true, video: true });
const tracks = stream.getTracks().map((t) => ({ kind: t.kind, live: t.readyState === 'live' }));
const devices = await navigator.mediaDevices.enumerateDevices();
stream.getTracks().forEach((t) => t.stop());
return { secure: window.isSecureContext, tracks: tracks.sort((x, y) => x.kind.localeCompare(y.kind)),
         audio: devices.filter((d) => d.kind === 'audioinput' && d.deviceId && d.label).length,
         video: devices.filter((d) => d.kind === 'videoinput' && d.deviceId && d.label).length };
)JS");
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value["secure"], true);
  // The script sorts the tracks by kind, so audio comes before video whatever order the stream
  // gives.
  EXPECT_EQ(a.value["tracks"], json::parse(R"([{"kind":"audio","live":true},{"kind":"video","live":true}])"));
  EXPECT_GE(a.value.value("audio", 0), 1) << a.value.dump();
  EXPECT_GE(a.value.value("video", 0), 1) << a.value.dump();
}

// The script waits for `videoWidth`, which is 0 until the first frame's size is known. It then
// samples every 97th pixel and packs its red, green and blue into one number: a 640×480 frame
// would give 3168 samples.
TEST_F(Capture, TheCamerasFramesReadBackFromACanvas) {
  // What scanning a code from the camera does: a frame drawn into a canvas and read back.
  auto a = host_->driver().eval(R"JS(
const stream = await navigator.mediaDevices.getUserMedia({ video: true });
const video = document.createElement('video');
video.muted = true;
video.srcObject = stream;
await video.play();
for (const end = Date.now() + 5000; video.videoWidth === 0 && Date.now() < end;) await new Promise((d) => setTimeout(d, 50));
await new Promise((d) => setTimeout(d, 300));
const canvas = document.createElement('canvas');
canvas.width = video.videoWidth;
canvas.height = video.videoHeight;
const g = canvas.getContext('2d', { willReadFrequently: true });
g.drawImage(video, 0, 0);
const px = g.getImageData(0, 0, canvas.width, canvas.height).data;
const seen = new Set();
for (let i = 0; i < px.length; i += 4 * 97) seen.add(px[i] * 65536 + px[i + 1] * 256 + px[i + 2]);
stream.getTracks().forEach((t) => t.stop());
video.srcObject = null;
return { w: canvas.width, h: canvas.height, colours: seen.size };
)JS");
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_GT(a.value.value("w", 0), 0) << a.value.dump();
  EXPECT_GT(a.value.value("h", 0), 0) << a.value.dump();
  // A canvas nothing was drawn into reads back as a single colour, so at least two are asked for.
  EXPECT_GT(a.value.value("colours", 0), 1) << "the frame read back is one flat colour: " << a.value.dump();
}

// The geolocation promise settles even when neither callback comes, as 'no answer' after ten
// seconds. Only the PERMISSION_DENIED code becomes 'denied'; a position that is merely unavailable
// gives 'error 2' and fails the test.
TEST_F(Capture, OtherPermissionsAreDenied) {
  auto a = host_->driver().eval(R"JS(
const notes = await Notification.requestPermission();
const place = await new Promise((done) => {
  const t = setTimeout(() => done('no answer'), 10000);
  navigator.geolocation.getCurrentPosition(() => { clearTimeout(t); done('given'); },
                                          (e) => { clearTimeout(t); done(e.code === e.PERMISSION_DENIED ? 'denied' : 'error ' + e.code); });
});
return { notes, place };
)JS");
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value["notes"], "denied");
  EXPECT_EQ(a.value["place"], "denied");
}

TEST_F(Capture, AVoiceRecordingIsAnMp4FileWithAacLcSound) {
  auto a = host_->driver().eval(record_script("{ audio: true }", "audio/mp4", 3000));
  ASSERT_TRUE(a.ok) << a.error;
  // Only the start is compared, since a recorder may add a codecs parameter to its type.
  EXPECT_TRUE(a.value.value("mime", "").starts_with("audio/mp4")) << a.value.value("mime", "");
  const auto bytes = decoded(a.value);
  // An MP4 box starts with four bytes of size and four of type, so this guards the read of bytes 4
  // to 7 below.
  ASSERT_GE(bytes.size(), 12u);
  EXPECT_EQ(std::string(bytes.begin() + 4, bytes.begin() + 8), "ftyp");
  const auto boxes = melvok_test::mp4_top_boxes(bytes);
  ASSERT_TRUE(boxes) << "the boxes' sizes do not add up to the file";
  bool moov = false, mdat = false;
  for (const auto& b : *boxes) {
    moov = moov || b.type == "moov";
    mdat = mdat || b.type == "mdat";
  }
  EXPECT_TRUE(moov && mdat);
  EXPECT_EQ(melvok_test::mp4_aac_object_type(bytes), 2) << "not AAC-LC";
  EXPECT_FALSE(melvok_test::mp4_has_type(bytes, "avc1"));
  // The whole of the three seconds (and the wait before stopping), as its sound decodes.
  const double seconds = a.value.value("seconds", 0.0);
  // The nominal length is 3.3 s: 3000 ms of recording plus the 300 ms pause. Sound that could not
  // be decoded reports 0 and fails here.
  EXPECT_GE(seconds, 2.7);
  EXPECT_LE(seconds, 4.0);
}

TEST_F(Capture, ARecordingWithTheCameraIsAnMp4FileWithH264AndAac) {
  auto a = host_->driver().eval(record_script("{ audio: true, video: { width: 480, height: 480 } }", "video/mp4", 3000));
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_TRUE(a.value.value("mime", "").starts_with("video/mp4")) << a.value.value("mime", "");
  // Must come before the byte checks, which an empty recording would fail. The skip leaves the
  // test body at once, while TearDown still checks the page's events.
  if (a.value.value("size", 0) == 0) {
    GTEST_SKIP() << "this WebKitGTK records nothing from a camera track: it wants GStreamer's autovideoflip, "
                    "which GStreamer has only from 1.24 (the recorder stops with no bytes and no error), so "
                    "round video notes are not recorded here";
  }
  const auto bytes = decoded(a.value);
  ASSERT_GE(bytes.size(), 12u);
  EXPECT_EQ(std::string(bytes.begin() + 4, bytes.begin() + 8), "ftyp");
  EXPECT_TRUE(melvok_test::mp4_top_boxes(bytes));
  // `avc1` is the sample entry of H.264 video, the same type the voice recording must not contain.
  EXPECT_TRUE(melvok_test::mp4_has_type(bytes, "avc1"));
  EXPECT_EQ(melvok_test::mp4_aac_object_type(bytes), 2);
}

}  // namespace
