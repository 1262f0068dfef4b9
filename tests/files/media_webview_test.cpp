// A real web view plays the address `media_open` answers: a small MP4 made here is sealed into
// the cache, opened into `Playing`, played and sought by a video element through the media
// scheme's 206 answers; once the app locks, the scheme answers 403 and `Playing` is empty.
#include <gtest/gtest.h>

#include <glib.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "files/file_cache.hpp"
#include "files/media_open.hpp"
#include "files/media_scheme.hpp"
#include "calls/calls.hpp"
#include "lock/lock.hpp"
#include "melvok-crypto/lib/attachment.hpp"
#include "messages/base64.hpp"
#include "messages/history_file.hpp"
#include "messages/messenger.hpp"
#include "service/fake_key_store.hpp"
#include "shell/page_rig.hpp"
#include "support/temp_dir.hpp"

namespace md = melvok_desktop;
using nlohmann::json;

namespace {

// The file id names both the sealed file in the cache and the attachment record, so both places
// must use the same constant.
constexpr const char* kChat = "c0ffee00-0000-4000-8000-00000000bb01";
constexpr const char* kFileId = "5ab1e000-0000-4000-8000-0000000000c1";
constexpr std::int64_t kSent = 4'000'000'000'000;

// Either variable counts once it is set, even to an empty value, because getenv gives null only
// for an unset one.
bool has_display() { return std::getenv("DISPLAY") != nullptr || std::getenv("WAYLAND_DISPLAY") != nullptr; }

// Ten seconds of noise at 320 x 240, MPEG-4 video in an MP4 container: noise keeps the file
// above the 4 MiB that one open range gives, so playing and seeking need several ranges.
bool make_clip(const std::filesystem::path& out, std::string& why) {
  // The string must outlive the spawn, since argv holds a pointer into it.
  const std::string location = "location=" + out.string();
  // 250 frames at 25 a second give the ten seconds that the duration check expects, and 6,000,000
  // bits a second asks for about 7.5 MB over that time. The list ends in a null pointer, as GLib
  // requires. No shell runs, so the exclamation marks need no quoting.
  const char* argv[] = {"gst-launch-1.0", "-q", "videotestsrc", "num-buffers=250", "pattern=snow", "!",
                        "video/x-raw,width=320,height=240,framerate=25/1", "!", "avenc_mpeg4", "bitrate=6000000",
                        "!", "mp4mux", "!", "filesink", location.c_str(), nullptr};
  GError* error = nullptr;
  gint status = 0;
  gchar* err_text = nullptr;
  // The call waits for the child to end. It returns false when the program could not be run; a
  // pipeline that started and then failed shows in the wait status instead.
  const gboolean ran = g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr,
                                    nullptr, nullptr, &err_text, &status, &error);
  if (!ran) {
    why = error != nullptr ? error->message : "gst-launch-1.0 did not start";
    if (error != nullptr) g_error_free(error);
    g_free(err_text);
    return false;
  }
  // The child's error text is kept even after a good run; the caller prints it when this function
  // returns false.
  why = err_text != nullptr ? err_text : "";
  g_free(err_text);
  return g_spawn_check_wait_status(status, nullptr) && std::filesystem::exists(out);
}

// One answer of the scheme with the range that was asked for, kept so that the checks after
// playback can judge the pair.
struct Seen {
  std::string range;  // "" when the request had none
  int status = 0;
  std::string content_range;
};

}  // namespace

TEST(MediaWebView, PlaysAndSeeksTheOpenedVideoThroughRanges) {
  // A missing display fails the test and does not skip it, so a run outside the desktop
  // environment cannot pass unnoticed.
  ASSERT_TRUE(has_display()) << "desktop tests run under scripts/desktop-env";
  melvok_test::TempDir dir;
  const md::DataLayout layout{dir.path() / "data"};
  const auto clip = dir.path() / "clip.mp4";
  std::string why;
  ASSERT_TRUE(make_clip(clip, why)) << "could not make the clip (packages gstreamer1.0-tools, "
                                       "gstreamer1.0-plugins-good, gstreamer1.0-libav): "
                                    << why;
  const auto clip_size = std::filesystem::file_size(clip);
  // The later check for a range beyond the first cut depends on this: a clip that fits into one
  // open range would not need a second.
  ASSERT_GT(clip_size, md::files::kOpenRangeBytes);

  // The clip as a received video attachment: sealed into the cache, named by a stored message.
  melvok_test::FakeKeyStore store;
  store.put("storage-key", "5e1f4e0a9d2b7c3e5f6a8b9c0d1e2f3a4b5c6d7e8f90a1b2c3d4e5f6a7b8c9d0");
  const auto keys = store.keys();
  md::messages::Messenger messenger;
  ASSERT_TRUE(md::files::private_dir(layout.root(), "files"));
  auto sealed = melvok_crypto::attachment_seal(clip, md::files::files_path(layout.root(), kFileId));
  ASSERT_TRUE(sealed);
  // The key and digest come from the sealing above and must travel with the message for the file
  // to be opened. The size is that of the plain clip, not of the sealed file.
  const json record{{"id", kFileId},
                    {"key", md::messages::base64_text(melvok_crypto::ByteView(sealed->key.data(), sealed->key.size()))},
                    {"sha256", md::messages::base64_text(
                                   melvok_crypto::ByteView(sealed->digest.data(), sealed->digest.size()))},
                    {"name", "clip.mp4"},
                    {"mime", "video/mp4"},
                    {"size", clip_size}};
  // The attachment is JSON text inside the JSON, not a nested object. The message's conversationId
  // repeats the conversation's id, and video_open below is given that id and "v1".
  const json history{{"conversations", json::array({json{{"id", kChat}}})},
                     {"messages", json::array({json{{"id", "v1"},
                                                    {"conversationId", kChat},
                                                    {"status", "sent"},
                                                    {"createdAt", kSent},
                                                    {"attachment", record.dump()}}})}};
  ASSERT_TRUE(md::messages::history_save(layout, keys, history, messenger.history));

  // The program's window with the program's media scheme, every answer noted.
  melvok_test::PageRig rig;
  auto& states = rig.app().states();
  states.manage_once(std::make_shared<md::lock::Lock>());
  std::mutex seen_mutex;
  std::vector<Seen> seen;
  // The handler gets the same states object that later receives the call picture and the lock
  // flag, so those changes reach it without a new registration.
  auto real = md::files::media_scheme_handler(states);
  rig.app().register_scheme("media", [&, real](md::shell::SchemeRequest request,
                                               std::function<void(md::shell::SchemeResponse)> respond) {
    const auto range = request.headers.find("range");
    // Copied out now because the request is moved into the real handler next.
    std::string asked = range != request.headers.end() ? range->second : "";
    real(std::move(request), [&, asked, respond](md::shell::SchemeResponse response) {
      {
        // The answer is noted before it is passed on, so it is in the list by the time the page
        // can act on it. The inner block releases the mutex before respond runs.
        std::lock_guard g(seen_mutex);
        const auto cr = response.headers.find("content-range");
        seen.push_back(Seen{asked, response.status, cr != response.headers.end() ? cr->second : ""});
      }
      respond(std::move(response));
    });
  });
  ASSERT_TRUE(rig.open()) << "the main window did not load its page";

  const md::files::FetchContext cx{&messenger, layout, keys};
  const auto opened = md::files::video_open(cx, rig.app().state<md::files::Transfers>(),
                                            *rig.app().state<md::files::Playing>(), kChat, "v1", 0);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(opened->bytes, clip_size);
  // Passes when the tmp folder is missing or empty: opening must leave no file behind there.
  EXPECT_FALSE(std::filesystem::exists(layout.tmp()) && !std::filesystem::is_empty(layout.tmp()));

  // The viewer's way: a video element's source set to the address, played and sought.
  const std::string played = rig.call(
      "const v = document.createElement('video');"
      "v.muted = true; v.preload = 'auto'; document.body.appendChild(v);"
      "const wait = (name, done) => new Promise((ok, no) => {"
      "  const t = setTimeout(() => no(new Error('no ' + name)), 15000);"
      "  const fail = () => { clearTimeout(t); no(new Error('error ' + (v.error ? v.error.code : '?'))); };"
      "  v.addEventListener('error', fail, {once: true});"
      "  const f = () => { if (done()) { clearTimeout(t); v.removeEventListener(name, f);"
      "    v.removeEventListener('error', fail); ok(); } };"
      "  v.addEventListener(name, f); });"
      "const meta = wait('loadedmetadata', () => true);"
      "v.src = '" + opened->url + "'; await meta;"
      "const moving = wait('timeupdate', () => v.currentTime > 0.3);"
      "await v.play(); await moving;"
      "const sought = wait('seeked', () => true);"
      "v.currentTime = 9.2; await sought;"
      "const after = wait('timeupdate', () => v.currentTime > 9.25);"
      "await after;"
      "const out = {duration: Math.round(v.duration), width: v.videoWidth, height: v.videoHeight,"
      "  at: v.currentTime >= 9.2};"
      "v.pause(); return out;");
  // WebKitGTK's media player takes only blob, data, file, http and https addresses, so an
  // engine that refuses the scheme gives up with MEDIA_ERR_SRC_NOT_SUPPORTED after its first
  // request; every answer it got is still checked below.
  const bool engine_refused = played == "error: Error: error 4";
  if (!engine_refused) {
    // The size and the rounded duration are those asked of the pipeline in make_clip, and "at"
    // tells that the position stayed at or after 9.2 once the seek was done.
    EXPECT_EQ(played, "{\"duration\":10,\"width\":320,\"height\":240,\"at\":true}");
  }

  {
    std::lock_guard g(seen_mutex);
    ASSERT_FALSE(seen.empty()) << "the element asked the scheme";
    bool past_first_cut = false;
    for (const auto& s : seen) {
      SCOPED_TRACE("range \"" + s.range + "\" answered " + std::to_string(s.status) + " " + s.content_range);
      EXPECT_FALSE(s.range.empty()) << "the element asks for ranges";
      EXPECT_EQ(s.status, 206);
      std::uint64_t first = 0, last = 0, total = 0;
      // All three numbers must be read. An answer without a content-range header left an empty
      // text here, which ends the test at this line.
      ASSERT_EQ(std::sscanf(s.content_range.c_str(), "bytes %lu-%lu/%lu", &first, &last, &total), 3);
      EXPECT_EQ(total, clip_size);
      EXPECT_LE(first, last);
      // Both ends of a content range are inclusive, so the last byte of a file of n bytes is n -
      // 1, while first may equal last for a single byte.
      EXPECT_LT(last, clip_size);
      if (first >= md::files::kOpenRangeBytes) past_first_cut = true;
    }
    if (!engine_refused) {
      EXPECT_TRUE(past_first_cut) << "the bytes after the first 4 MiB came by a range of their own";
    }
  }

  // A call picture through an image element, as the call tiles load them.
  {
    auto calls = states.state<md::calls::Calls>();
    // 54 header bytes and 3 x 2 pixels of 4 bytes make 78 bytes. Rows of 12 bytes are already a
    // multiple of four, so they need no padding.
    std::vector<std::uint8_t> bmp(54 + 3 * 2 * 4, 0);
    // BMP numbers are stored lowest byte first: 78 becomes 4E 00 00 00.
    const auto put32 = [&](std::size_t at, std::uint32_t v) {
      for (int i = 0; i < 4; ++i) bmp[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    bmp[0] = 'B';
    bmp[1] = 'M';
    put32(2, static_cast<std::uint32_t>(bmp.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, 3);
    // A negative height means that the top row comes first; the image element still reports a
    // height of 2.
    put32(22, static_cast<std::uint32_t>(-2));
    bmp[26] = 1;
    bmp[28] = 32;
    for (std::size_t p = 54; p < bmp.size(); p += 4) bmp[p + 2] = bmp[p + 3] = 255;  // red, opaque
    // The guard ends with this block, before the page asks for the picture, so a handler that
    // takes the same mutex is not left waiting.
    std::lock_guard g(calls->shared->mutex);
    calls->shared->pictures["ann"] = md::calls::CallPicture{
        std::make_shared<const std::vector<std::uint8_t>>(std::move(bmp)), 1, 3, 2};
  }
  EXPECT_EQ(rig.call("const i = new Image();"
                     "return await new Promise((ok) => {"
                     "  i.onload = () => ok(i.naturalWidth + 'x' + i.naturalHeight);"
                     "  i.onerror = () => ok('error'); i.src = 'media://localhost/call/ann?n=1'; });"),
            "\"3x2\"");
  // No picture was stored under "bob", so the element must report an error. Both outcomes resolve
  // the promise, which lets the test compare a plain word.
  EXPECT_EQ(rig.call("const i = new Image();"
                     "return await new Promise((ok) => {"
                     "  i.onload = () => ok('loaded'); i.onerror = () => ok('error');"
                     "  i.src = 'media://localhost/call/bob?n=1'; });"),
            "\"error\"");

  // The app locks: the next request answers 403 and the video is forgotten.
  {
    auto lock = states.state<md::lock::Lock>();
    std::lock_guard g(lock->mutex);
    lock->fields.locked = true;
  }
  // Answers from this index on belong to the locked app; the earlier ones were 206 or the call
  // pictures.
  const auto before = [&] {
    std::lock_guard g(seen_mutex);
    return seen.size();
  }();
  const std::string refused = rig.call(
      "const v = document.createElement('video'); v.muted = true; document.body.appendChild(v);"
      "const i = new Image();"
      "return await new Promise((ok) => {"
      "  i.onload = () => ok('loaded'); i.onerror = () => ok('refused');"
      "  setTimeout(() => ok('no answer'), 15000);"
      "  v.src = '" + opened->url + "'; i.src = 'media://localhost/call/ann?n=2'; });");
  EXPECT_EQ(refused, "\"refused\"");
  {
    std::lock_guard g(seen_mutex);
    ASSERT_GT(seen.size(), before);
    // Whichever of the two elements asked, its answer must be 403; the image's error alone would
    // not tell a refusal from a missing picture.
    for (std::size_t k = before; k < seen.size(); ++k) EXPECT_EQ(seen[k].status, 403);
  }
  {
    // The test itself set just the locked flag, so an empty entry here shows that the video was
    // dropped without a separate call to forget it.
    auto playing = rig.app().state<md::files::Playing>();
    std::lock_guard g(playing->mutex);
    EXPECT_FALSE(playing->entry.has_value());
  }
  // The skip comes last, so the checks above have run and their failures still count.
  if (engine_refused) {
    GTEST_SKIP() << "this WebKitGTK does not play media elements from custom URI schemes (it asked one range "
                    "and gave up); the answers it got, the call picture and the lock were checked";
  }
}
