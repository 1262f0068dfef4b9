// The media scheme: byte ranges of the playing video, the picked videos and the call pictures,
// and the lock gate in front of all of them.
#include "files/media_scheme.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "calls/calls.hpp"
#include "lock/lock.hpp"
#include "support/temp_dir.hpp"

namespace md = melvok_desktop;
using md::files::MediaAnswer;
using md::files::media_protocol;

namespace {

constexpr const char* kToken = "0f1e2d3c-4b5a-4697-8877-665544332211";

std::shared_ptr<const std::vector<std::uint8_t>> counting_bytes(std::size_t n) {
  auto v = std::make_shared<std::vector<std::uint8_t>>(n);
  // The i / 256 term makes neighbouring blocks of 256 bytes differ: byte 0 is 0 and byte 256 is 1.
  // With i * 7 alone they would be equal, and a range that is off by 256 would pass unseen.
  for (std::size_t i = 0; i < n; ++i) (*v)[i] = static_cast<std::uint8_t>((i * 7 + i / 256) & 0xFF);
  return v;
}

// Names are compared exactly, in lower case as the answers write them. A missing header gives
// nullopt, which lets a test also require that it is absent.
std::optional<std::string> header_of(const MediaAnswer& a, const std::string& name) {
  for (const auto& [k, v] : a.headers) {
    if (k == name) return v;
  }
  return std::nullopt;
}

std::vector<std::string> header_names(const MediaAnswer& a) {
  std::vector<std::string> out;
  for (const auto& [k, v] : a.headers) out.push_back(k);
  return out;
}

struct Fixture {
  // All four states exist and the lock starts open, so a test changes only the part it is about.
  md::files::MediaStates states{std::make_shared<md::lock::Lock>(), std::make_shared<md::files::Playing>(),
                                std::make_shared<md::files::Several>(), std::make_shared<md::calls::Calls>()};

  void play(std::shared_ptr<const std::vector<std::uint8_t>> bytes, std::string mime = "video/mp4") {
    // Requests read the entry under this same mutex. The new entry replaces the old one but has
    // the same token, so playing_uri stays valid.
    std::lock_guard g(states.playing->mutex);
    states.playing->entry = md::files::PlayingEntry{kToken, std::move(mime), std::move(bytes)};
  }
  MediaAnswer get(const std::string& uri, std::optional<std::string> range = std::nullopt) const {
    std::map<std::string, std::string> headers{{"accept", "*/*"}};
    // The key is lower case, as media_protocol looks it up; without a range the header is left out
    // rather than sent empty.
    if (range) headers["range"] = *range;
    return media_protocol(states, uri, headers);
  }
};

std::string playing_uri() { return std::string("media://localhost/") + kToken; }

}  // namespace

// What the playing video answers for each Range header: status, content-range and which bytes.
TEST(MediaScheme, PlayingVideoAnswersRangesAsAsked) {
  // A range with no end gets at most 4 MiB: from 0 it stops at 4194303, and from 8000000 it gets
  // the 2485760 bytes that are left. A range that names its end, or no header, gets everything
  // asked for, here all 10 MiB. An end past the video is cut to the last byte, so 90-500 of 100
  // becomes 90-99, and a suffix longer than the video gives all of it.
  struct Case {
    std::optional<std::string> range;
    std::size_t total;
    int status;
    std::optional<std::string> content_range;
    std::uint64_t first;   // of the body, when there is one
    std::size_t length;
  };
  // Spaces and tabs around the value are dropped, but not inside it. The unit must be exactly
  // bytes, and a number may have one plus sign, not two. 18446744073709551615 is the largest
  // 64-bit number and is cut to the end; one more doesn't fit and refuses the range. Lists, a
  // start after the end and a suffix of 0 are refused too. An empty video has no byte to give, so
  // it answers 416 even without a Range header.
  const Case cases[] = {
      {"bytes=0-", 10485760, 206, "bytes 0-4194303/10485760", 0, 4194304},
      {"bytes=6291456-", 10485760, 206, "bytes 6291456-10485759/10485760", 6291456, 4194304},
      {"bytes=8000000-", 10485760, 206, "bytes 8000000-10485759/10485760", 8000000, 2485760},
      {"bytes=0-10485759", 10485760, 206, "bytes 0-10485759/10485760", 0, 10485760},
      {std::nullopt, 10485760, 200, std::nullopt, 0, 10485760},
      {"bytes=-500", 100, 206, "bytes 0-99/100", 0, 100},
      {"bytes=-10", 100, 206, "bytes 90-99/100", 90, 10},
      {"bytes=-100", 100, 206, "bytes 0-99/100", 0, 100},
      {"bytes=-0", 100, 416, "bytes */100", 0, 0},
      {"bytes=100-50", 100, 416, "bytes */100", 0, 0},
      {"bytes=100-", 100, 416, "bytes */100", 0, 0},
      {"bytes=0-1,5-9", 100, 416, "bytes */100", 0, 0},
      {"Bytes=0-1", 100, 416, "bytes */100", 0, 0},
      {"bytes= 0-1", 100, 416, "bytes */100", 0, 0},
      {"bytes=0 -1", 100, 416, "bytes */100", 0, 0},
      {"bytes=", 100, 416, "bytes */100", 0, 0},
      {"bytes=5", 100, 416, "bytes */100", 0, 0},
      {"bytes=-", 100, 416, "bytes */100", 0, 0},
      {"bytes=a-9", 100, 416, "bytes */100", 0, 0},
      {"bytes=++5-9", 100, 416, "bytes */100", 0, 0},
      {"bytes=18446744073709551616-", 100, 416, "bytes */100", 0, 0},
      {"bytes=0-18446744073709551616", 100, 416, "bytes */100", 0, 0},
      {"items=0-5", 100, 416, "bytes */100", 0, 0},
      {"  bytes=5-9\t ", 100, 206, "bytes 5-9/100", 5, 5},
      {"bytes=+5-9", 100, 206, "bytes 5-9/100", 5, 5},
      {"bytes=5-+9", 100, 206, "bytes 5-9/100", 5, 5},
      {"bytes=90-500", 100, 206, "bytes 90-99/100", 90, 10},
      {"bytes=99-99", 100, 206, "bytes 99-99/100", 99, 1},
      {"bytes=0-18446744073709551615", 100, 206, "bytes 0-99/100", 0, 100},
      {std::nullopt, 0, 416, "bytes */0", 0, 0},
      {"bytes=0-", 0, 416, "bytes */0", 0, 0},
      {"bytes=-5", 0, 416, "bytes */0", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE((c.range ? *c.range : std::string("(none)")) + " of " + std::to_string(c.total));
    Fixture f;
    const auto bytes = counting_bytes(c.total);
    f.play(bytes);
    const MediaAnswer a = f.get(playing_uri(), c.range);
    EXPECT_EQ(a.status, c.status);
    // Both sides are optional, so this also checks that a whole answer with status 200 has no
    // content-range.
    EXPECT_EQ(header_of(a, "content-range"), c.content_range);
    // Must stop the test on a mismatch, because the comparison below would otherwise run past the
    // end of `bytes`.
    ASSERT_EQ(a.body.size(), c.length);
    EXPECT_TRUE(std::equal(a.body.begin(), a.body.end(), bytes->begin() + static_cast<std::ptrdiff_t>(c.first)));
    if (c.status == 416) {
      // A refusal carries the total size and nothing else, not even a type or a length.
      EXPECT_EQ(header_names(a), std::vector<std::string>{"content-range"});
    } else {
      EXPECT_EQ(header_of(a, "content-length"), std::to_string(c.length));
    }
  }
}

TEST(MediaScheme, PlayingVideoHeadersComeInTheirOrder) {
  Fixture f;
  f.play(counting_bytes(1000), "video/quicktime");
  const MediaAnswer whole = f.get(playing_uri());
  EXPECT_EQ(whole.status, 200);
  // The headers are a list of pairs, so their order is compared too. content-range comes last and
  // only in a partial answer.
  EXPECT_EQ(whole.headers, (std::vector<std::pair<std::string, std::string>>{{"content-type", "video/quicktime"},
                                                                            {"accept-ranges", "bytes"},
                                                                            {"cache-control", "no-store"},
                                                                            {"content-length", "1000"}}));
  // Both ends count, so 10-19 is 10 bytes.
  const MediaAnswer part = f.get(playing_uri(), "bytes=10-19");
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.headers, (std::vector<std::pair<std::string, std::string>>{{"content-type", "video/quicktime"},
                                                                           {"accept-ranges", "bytes"},
                                                                           {"cache-control", "no-store"},
                                                                           {"content-length", "10"},
                                                                           {"content-range", "bytes 10-19/1000"}}));
  // The shell's form carries the type apart and every other header.
  const auto response = md::files::media_scheme_response(part);
  EXPECT_EQ(response.status, 206);
  EXPECT_EQ(response.content_type, "video/quicktime");
  EXPECT_EQ(response.headers.at("content-range"), "bytes 10-19/1000");
  // The type moves into its own field and must not appear a second time among the headers.
  EXPECT_EQ(response.headers.count("content-type"), 0u);
  EXPECT_EQ(response.body.size(), 10u);
}

// A Range value with a byte outside visible ASCII and tabs counts as no Range header at all.
TEST(MediaScheme, RangeWithAnInvisibleByteCountsAsNone) {
  Fixture f;
  f.play(counting_bytes(100));
  // A line break, the delete character and a letter outside ASCII. Each gives the whole video with
  // 200, whereas a readable but malformed range gives 416; a tab is allowed and trimmed.
  for (const std::string& bad : {std::string("bytes=0-9\n"), std::string("bytes=0-9\x7f"), std::string("bytes=0-9\xc3\xa9")}) {
    const MediaAnswer a = f.get(playing_uri(), bad);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body.size(), 100u);
    EXPECT_FALSE(header_of(a, "content-range"));
  }
}

TEST(MediaScheme, PathsAreReadAsTheyArrived) {
  struct Case {
    std::string uri;
    int status;
  };
  const std::string upper = [] {
    std::string t = kToken;
    // toupper is undefined for negative values, hence the cast to unsigned char.
    for (char& c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return t;
  }();
  // The host is not compared, extra leading slashes are skipped, and what follows ? or # is cut
  // off. The token itself must match exactly: upper case, one character more or one less is
  // unknown. After pick/ or call/ the rest is looked up among the picked files or call pictures,
  // so the playing token finds nothing there.
  const Case cases[] = {
      {std::string("media://localhost/") + kToken, 200},
      {std::string("media://localhost//") + kToken + "?n=3", 200},
      {std::string("media://elsewhere/") + kToken + "#t=5", 200},
      {std::string("media://localhost/") + upper, 404},
      {std::string("media://localhost/") + kToken + "x", 404},
      {std::string("media://localhost/") + std::string(kToken).substr(1), 404},
      {"media://localhost/", 404},
      {"media://localhost/abc", 404},
      {"media://localhost", 404},
      {std::string("media://localhost/pick/") + kToken, 404},
      {std::string("media://localhost/call/") + kToken, 404},
  };
  Fixture f;
  f.play(counting_bytes(50));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    const MediaAnswer a = f.get(c.uri);
    EXPECT_EQ(a.status, c.status);
    if (c.status == 404) {
      EXPECT_TRUE(a.headers.empty());
      EXPECT_TRUE(a.body.empty());
    }
  }
  // Only the leading slashes and the query go; the slashes inside stay, since a call picture's key
  // may contain one.
  EXPECT_EQ(md::files::media_path("media://localhost///call/ab/screen?n=9"), "call/ab/screen");
}

// The bytes a request took stay whole after the entry was replaced: the old token answers 404,
// the new one its own video.
TEST(MediaScheme, ReplacedVideoAnswersNotFound) {
  Fixture f;
  const auto first = counting_bytes(64);
  f.play(first);
  {
    // The block releases the mutex before the requests below, which need it themselves.
    std::lock_guard g(f.states.playing->mutex);
    f.states.playing->entry = md::files::PlayingEntry{"11111111-2222-4333-8444-555555555555", "video/mp4",
                                                      counting_bytes(32)};
  }
  EXPECT_EQ(f.get(playing_uri()).status, 404);
  const MediaAnswer a = f.get("media://localhost/11111111-2222-4333-8444-555555555555");
  EXPECT_EQ(a.status, 200);
  // The 32 bytes can only come from the new entry, as the first video has 64.
  EXPECT_EQ(a.body.size(), 32u);
  EXPECT_EQ(first->size(), 64u);
}

// While the app is locked every path answers a bare 403 and the playing video is forgotten;
// after unlocking its old token stays unknown. A program without a lock state is unlocked.
TEST(MediaScheme, LockedAppAnswersForbiddenAndForgetsTheVideo) {
  Fixture f;
  f.play(counting_bytes(100));
  {
    std::lock_guard g(f.states.calls->shared->mutex);
    f.states.calls->shared->pictures["ann"] = md::calls::CallPicture{counting_bytes(60), 1, 2, 2};
  }
  {
    // The guard must be gone before f.get: a request takes this mutex to read the flag and would
    // wait for its own thread.
    std::lock_guard g(f.states.lock->mutex);
    f.states.lock->fields.locked = true;
  }
  // A picture that exists, a pick and a path that don't, and the playing video all answer alike,
  // so a locked app doesn't show which of them it holds. The range changes nothing either, as the
  // gate comes before any lookup.
  for (const std::string& uri : {std::string("media://localhost/call/ann"), std::string("media://localhost/pick/x"),
                                std::string("media://localhost/nothing"), playing_uri()}) {
    SCOPED_TRACE(uri);
    const MediaAnswer a = f.get(uri, "bytes=0-9");
    EXPECT_EQ(a.status, 403);
    EXPECT_TRUE(a.headers.empty());
    EXPECT_TRUE(a.body.empty());
  }
  {
    std::lock_guard g(f.states.playing->mutex);
    // The entry itself is cleared, not just hidden, so unlocking can't bring the video back.
    EXPECT_FALSE(f.states.playing->entry.has_value());
  }
  {
    std::lock_guard g(f.states.lock->mutex);
    f.states.lock->fields.locked = false;
  }
  EXPECT_EQ(f.get(playing_uri()).status, 404);
  // Only the playing video is forgotten; the call picture put in before locking is served again.
  EXPECT_EQ(f.get("media://localhost/call/ann").status, 200);

  Fixture unlocked;
  // A null lock pointer stands for a program without a lock state.
  unlocked.states.lock.reset();
  unlocked.play(counting_bytes(10));
  EXPECT_EQ(unlocked.get(playing_uri()).status, 200);
}

TEST(MediaScheme, PickedVideosAreReadInBoundedRanges) {
  melvok_test::TempDir dir;
  // The upper-case ending is deliberate: the answer must still be typed as QuickTime.
  const auto video = dir.path() / "clip.MOV";
  const auto photo = dir.path() / "photo.jpg";
  // The byte 0xFF is never valid UTF-8, so this path can't be turned into text, although its
  // ending is that of a video.
  const auto odd = dir.path() / "v\xff.mp4";
  const std::uint64_t big = 20971520;
  {
    std::ofstream(video, std::ios::binary).put('\0');
    // Growing the file with truncate fills it with zeros up to 20 MiB without writing them. The
    // stream above has closed by then, as it was never given a name.
    ASSERT_EQ(::truncate(video.c_str(), static_cast<off_t>(big)), 0);
    // A recognisable byte at 8 MiB: the first answer ends just before it.
    std::fstream out(video, std::ios::in | std::ios::out | std::ios::binary);
    // 8 MiB is 8388608 bytes, so A is the last byte of the first 8 MiB and B the first byte after
    // them.
    out.seekp(static_cast<std::streamoff>(8388607));
    out.put('A').put('B');
    std::ofstream(photo, std::ios::binary) << "\xff\xd8\xff picture";
    std::ofstream(odd, std::ios::binary) << "0123456789";
  }
  Fixture f;
  {
    std::lock_guard g(f.states.several->mutex);
    // gone.mp4 is never made: its token is known, but there is no file behind it.
    f.states.several->items = {{"tok-video", video},
                               {"tok-photo", photo},
                               {"tok-odd", odd},
                               {"tok-gone", dir.path() / "gone.mp4"}};
  }
  // Without a Range header a picked file still answers 206, with its first 8 MiB at most, while
  // the playing video answers 200 with everything.
  const MediaAnswer whole = f.get("media://localhost/pick/tok-video");
  EXPECT_EQ(whole.status, 206);
  EXPECT_EQ(whole.headers, (std::vector<std::pair<std::string, std::string>>{
                               {"content-type", "video/quicktime"},
                               {"accept-ranges", "bytes"},
                               {"cache-control", "no-store"},
                               {"access-control-allow-origin", "*"},
                               {"content-length", "8388608"},
                               {"content-range", "bytes 0-8388607/20971520"}}));
  ASSERT_EQ(whole.body.size(), 8388608u);
  EXPECT_EQ(whole.body.back(), 'A');

  // Starts at the B: 8388608 plus 4194304 bytes ends at 12582911, well before the end of the file.
  const MediaAnswer tail = f.get("media://localhost/pick/tok-video", "bytes=8388608-");
  EXPECT_EQ(tail.status, 206);
  EXPECT_EQ(header_of(tail, "content-range"), "bytes 8388608-12582911/20971520");  // the open range's 4 MiB
  ASSERT_FALSE(tail.body.empty());
  EXPECT_EQ(tail.body.front(), 'B');

  // The last 16 bytes start at 20971520 - 16 = 20971504.
  EXPECT_EQ(header_of(f.get("media://localhost/pick/tok-video", "bytes=-16"), "content-range"),
            "bytes 20971504-20971519/20971520");
  // The start equals the size, one past the last byte. Unlike the playing video's refusal, this
  // one carries no content-range.
  const MediaAnswer past = f.get("media://localhost/pick/tok-video", "bytes=20971520-");
  EXPECT_EQ(past.status, 416);
  EXPECT_TRUE(past.headers.empty());

  // A picture, a name that isn't UTF-8, a missing file, an unknown token and an empty one give the
  // same bare 404.
  for (const char* uri : {"media://localhost/pick/tok-photo", "media://localhost/pick/tok-odd",
                          "media://localhost/pick/tok-gone", "media://localhost/pick/nobody",
                          "media://localhost/pick/"}) {
    SCOPED_TRACE(uri);
    const MediaAnswer a = f.get(uri);
    EXPECT_EQ(a.status, 404);
    EXPECT_TRUE(a.headers.empty());
  }

  // A file that became shorter than the range asked of it: 404; its current size counts.
  ASSERT_EQ(::truncate(video.c_str(), 100), 0);
  // The size is read anew for each request, so the same token now answers with all 100 bytes.
  EXPECT_EQ(header_of(f.get("media://localhost/pick/tok-video"), "content-range"), "bytes 0-99/100");
  // The start, 200, lies past the 100 bytes that are left.
  EXPECT_EQ(f.get("media://localhost/pick/tok-video", "bytes=200-300").status, 416);

  {
    std::lock_guard g(f.states.several->mutex);
    f.states.several->items.clear();
  }
  // The file is still on disk, so the 404 comes from the token alone.
  EXPECT_EQ(f.get("media://localhost/pick/tok-video").status, 404);
  EXPECT_EQ(md::files::several_lookup(*f.states.several, "tok-video").error(), "no_such_file");
}

TEST(MediaScheme, CallPicturesAreTheLatestWholeFile) {
  Fixture f;
  // No picture has arrived yet for this key, and the ?n=1 is not part of it.
  EXPECT_EQ(f.get("media://localhost/call/ann?n=1").status, 404);
  const auto bmp = counting_bytes(54 + 16);
  {
    std::lock_guard g(f.states.calls->shared->mutex);
    f.states.calls->shared->pictures["ann/screen"] = md::calls::CallPicture{bmp, 3, 2, 2};
  }
  // The range is not followed: all 70 bytes come back with 200, and no accept-ranges header offers
  // ranges.
  const MediaAnswer a = f.get("media://localhost/call/ann/screen?n=2", "bytes=0-3");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.headers, (std::vector<std::pair<std::string, std::string>>{{"content-type", "image/bmp"},
                                                                        {"cache-control", "no-store"}}));
  EXPECT_EQ(a.body, *bmp);
  // Keys are compared as they arrived: the encoded form of the same key is another key.
  EXPECT_EQ(f.get("media://localhost/call/ann%2Fscreen").status, 404);
  {
    std::lock_guard g(f.states.calls->shared->mutex);
    f.states.calls->shared->pictures.clear();
  }
  EXPECT_EQ(f.get("media://localhost/call/ann/screen").status, 404);
}

// The handler answers every request once, from a thread other than the caller's, and answers
// even while a lock the request needs is held elsewhere for a while.
TEST(MediaScheme, HandlerAnswersOnceOffTheCallersThread) {
  md::shell::StateRegistry states;
  auto playing = std::make_shared<md::files::Playing>();
  // Only the playing video and the lock are registered; the handler has to manage without picked
  // files and call pictures.
  states.manage(playing);
  auto lock = std::make_shared<md::lock::Lock>();
  states.manage(lock);
  {
    std::lock_guard g(playing->mutex);
    playing->entry = md::files::PlayingEntry{kToken, "video/mp4", counting_bytes(300)};
  }
  auto handler = md::files::media_scheme_handler(states);

  std::mutex m;
  std::condition_variable cv;
  std::vector<int> statuses;
  std::vector<std::thread::id> threads;
  auto respond = [&](md::shell::SchemeResponse r) {
    // respond runs on other threads, so the mutex guards both lists, and the wake-up is sent once
    // the answer is recorded.
    std::lock_guard g(m);
    statuses.push_back(r.status);
    threads.push_back(std::this_thread::get_id());
    cv.notify_all();
  };
  // Taken before the handler is called: one that answered on this thread would wait here for a
  // lock its own caller holds, and the test would hang instead of passing.
  std::unique_lock held(lock->mutex);  // someone else holds the app lock's state
  md::shell::SchemeRequest request;
  request.uri = playing_uri();
  request.headers["range"] = "bytes=0-9";
  handler(request, respond);
  // The same request object is changed while the first answer is still waiting. The first can only
  // be 206 if the handler took its own copy before it returned.
  request.uri = "media://localhost/unknown";
  handler(request, respond);
  held.unlock();  // the caller came back at once; the answers come now

  std::unique_lock g(m);
  // The count is checked under the mutex before each wait, so answers that came before this line
  // are not missed.
  ASSERT_TRUE(cv.wait_for(g, std::chrono::seconds(20), [&] { return statuses.size() == 2; }));
  // The two answers may come in either order, so they are sorted before the comparison.
  std::sort(statuses.begin(), statuses.end());
  EXPECT_EQ(statuses, (std::vector<int>{206, 404}));
  for (const auto& id : threads) EXPECT_NE(id, std::this_thread::get_id());
  g.unlock();
  // Leaves time for a surplus answer to show up. The mutex has to be free meanwhile, or respond
  // could not record one.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::lock_guard again(m);
  EXPECT_EQ(statuses.size(), 2u);
}
