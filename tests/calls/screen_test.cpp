// The screen helper's messages and the capture thread that feeds the shared screen's source.
#include <fcntl.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "calls/scripted_room.hpp"
#include "calls/screen_capture.hpp"
#include "support/waiting.hpp"

using namespace melvok_desktop;
using namespace melvok_desktop::calls;
using calls_test::ScriptedRoom;
using melvok_test::wait_until;

namespace {

// Builds the 12 bytes that open a message: the tag, then both numbers with their lowest byte
// first. For example 1366, which is 0x0556, becomes 56 05 00 00. A tag shorter than four
// characters leaves zero bytes behind it, and a longer one is cut.
std::vector<std::uint8_t> header(std::string_view tag, std::uint32_t a, std::uint32_t b) {
  std::vector<std::uint8_t> h(12, 0);
  std::memcpy(h.data(), tag.data(), std::min<std::size_t>(4, tag.size()));
  for (int i = 0; i < 4; ++i) {
    h[4 + i] = static_cast<std::uint8_t>(a >> (8 * i));
    h[8 + i] = static_cast<std::uint8_t>(b >> (8 * i));
  }
  return h;
}
std::vector<std::uint8_t> picture(std::uint32_t w, std::uint32_t h, std::uint8_t fill) {
  auto m = header("FRAM", w, h);
  // The widening to size_t comes before the multiplication, so the product is not limited to 32
  // bits. A 64 by 32 picture gets 64 * 32 * 3 / 2 = 3072 bytes after its header.
  m.resize(m.size() + std::size_t{w} * h * 3 / 2, fill);
  return m;
}

// Both ends are owned here, so a test ends the stream by assigning an empty UniqueFd to `write`,
// and hands the reading end on by moving `read`.
struct Pipe {
  Pipe() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    read = UniqueFd(fds[0]);
    write = UniqueFd(fds[1]);
  }
  // A write may take just part of the bytes, hence the loop. It blocks while the pipe is full, so
  // a large picture needs a reader running at the same time. False means that a write failed, as
  // it does once the reading end is closed.
  bool put(const std::vector<std::uint8_t>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(write.get(), bytes.data() + done, bytes.size() - done);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
  UniqueFd read;
  UniqueFd write;
};

// Reads one message from the bytes (written from a thread of their own: a picture is larger
// than the pipe holds).
HelperMessage read_one(std::vector<std::uint8_t> bytes) {
  ::signal(SIGPIPE, SIG_IGN);  // the reader may stop before the writer is done
  Pipe pipe;
  std::thread writer([&] {
    pipe.put(bytes);
    // Closing the writing end gives the reader an end of file, so a message cut short is finished
    // instead of being waited for.
    pipe.write = UniqueFd();
  });
  auto message = helper_message_read(pipe.read.get());
  // This has to come before the join. A reader that gives up after the header leaves the writer
  // blocked on a full pipe; with the reading end closed its write fails, put returns false and the
  // thread can end.
  pipe.read = UniqueFd();
  writer.join();
  return message;
}

TEST(HelperMessage, ReadsEachKindAndTakesAnythingMalformedAsTheEnd) {
  using namespace helper_message;
  {
    const auto m = read_one(picture(1920, 1080, 9));
    const auto* p = std::get_if<Picture>(&m);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->width, 1920u);
    EXPECT_EQ(p->height, 1080u);
    EXPECT_EQ(p->bytes.size(), 3'110'400u);
    EXPECT_EQ(p->bytes.back(), 9);
  }
  {
    const auto m = read_one(header("PICK", 1366, 768));
    const auto* p = std::get_if<Picked>(&m);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->width, 1366u);
    EXPECT_EQ(p->height, 768u);
  }
  // The numbers 5 and 6 are there to show that a NONE message is recognised whatever its two
  // numbers hold.
  EXPECT_TRUE(std::holds_alternative<None>(read_one(header("NONE", 5, 6))));
  {
    const auto m = read_one(header("STOP", 3, 0));
    ASSERT_TRUE(std::holds_alternative<Stop>(m));
    EXPECT_EQ(std::get<Stop>(m).code, 3u);
  }
  struct Over_ {
    const char* name;
    std::vector<std::uint8_t> bytes;
  };
  // The header promises 3072 bytes and 3071 follow before the pipe closes.
  auto short_payload = picture(64, 32, 1);
  short_payload.pop_back();
  // The odd width comes with its full payload, 1921 * 1080 * 3 / 2 = 3'112'020 bytes, so nothing
  // is missing from that message. The width 4098 is even and just above the 4096 accepted below.
  const Over_ overs[] = {
      {"odd width", picture(1921, 1080, 1)},
      {"too wide", header("FRAM", 4098, 2)},
      {"no width", header("FRAM", 0, 2)},
      {"odd height", header("FRAM", 2, 3)},
      {"unknown tag", header("FRAX", 2, 2)},
      {"short payload", short_payload},
      {"short header", {'P', 'I', 'C', 'K', 1}},
      {"nothing", {}},
  };
  for (const auto& o : overs) {
    SCOPED_TRACE(o.name);
    EXPECT_TRUE(std::holds_alternative<Over>(read_one(o.bytes)));
  }
  // The largest picture is taken.
  const auto big = read_one(picture(4096, 4096, 2));
  ASSERT_TRUE(std::holds_alternative<Picture>(big));
  // 4096 * 4096 = 16'777'216 bytes of brightness and half as many of colour make 25'165'824.
  EXPECT_EQ(std::get<Picture>(big).bytes.size(), 25'165'824u);
}

// What the source was handed.
struct Seen {
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  // The test pictures are filled with one value, so the first byte tells which picture arrived.
  std::uint8_t first = 0;
  rtc::VideoBuffer::Format format = rtc::VideoBuffer::Format::i420;
  std::size_t bytes = 0;
};

// Puts a shared screen into the call slot by hand, with a track published in the scripted room,
// and leaves the capture thread to start(). Tests then play the helper by writing into the pipe,
// and watch the source's sink, the slot and the room.
class CaptureTest : public testing::Test {
 protected:
  void SetUp() override {
    source->set_sink([this](const rtc::VideoFrame& f) {
      // The sink adds to `seen` while the test's thread reads it through frames(), so both take
      // this mutex.
      std::lock_guard lock(mutex);
      seen.push_back({f.buffer->width, f.buffer->height, f.buffer->data.at(0), f.buffer->format, f.buffer->data.size()});
    });
    auto sharing = room->publish_video("screen", source, {});
    track = *sharing;
    std::lock_guard lock(calls.shared->mutex);
    calls.shared->call = CallSlot{};
    // Has to equal the serial that start() passes to the capture thread, which is how the thread's
    // share and this slot belong together.
    calls.shared->call->serial = 5;
    CallRoom part;
    part.room = room;
    ScreenPart screen;
    screen.track = track;
    screen.source = source;
    // The slot, the capture thread and the fixture hold the same flag, so a stop set by one is
    // seen by the others.
    screen.stop = stop;
    screen.helper.emplace();
    part.screen = std::move(screen);
    calls.shared->call->room = std::move(part);
  }
  // The flag is set and the writing end closed before the join, so that a thread waiting for bytes
  // wakes up and finishes. It also works when no thread was started or a test has already joined
  // it, which the loop over the helper's endings relies on.
  void TearDown() override {
    stop->store(true);
    pipe.write = UniqueFd();
    if (capture.joinable()) capture.join();
  }
  // The reading end moves into the thread, so one Pipe serves one start. The thread gets its own
  // copies of the shared pointers.
  void start() { capture = std::thread(screen_capture, calls, 5, source, stop, track, std::move(pipe.read)); }
  std::vector<Seen> frames() {
    std::lock_guard lock(mutex);
    return seen;
  }
  bool sharing() {
    std::lock_guard lock(calls.shared->mutex);
    return calls.shared->call && calls.shared->call->room && calls.shared->call->room->screen.has_value();
  }

  Calls calls;
  std::shared_ptr<ScriptedRoom> room = std::make_shared<ScriptedRoom>();
  std::shared_ptr<rtc::VideoSource> source = std::make_shared<rtc::VideoSource>(64, 32, true);
  std::shared_ptr<rtc::LocalVideoTrack> track;
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  Pipe pipe;
  std::thread capture;
  std::mutex mutex;
  std::vector<Seen> seen;
};

TEST_F(CaptureTest, PicturesReachTheSourceAndTheLastIsRepeatedWhileTheScreenIsStill) {
  start();
  ASSERT_TRUE(pipe.put(picture(64, 32, 1)));
  ASSERT_TRUE(pipe.put(header("PICK", 10, 10)));  // a second pick is ignored
  ASSERT_TRUE(pipe.put(picture(1920, 1080, 2)));
  // Three messages were written but two frames are awaited, since the pick in between hands
  // nothing to the source.
  ASSERT_TRUE(wait_until([&] { return frames().size() >= 2; }));
  const auto f = frames();
  EXPECT_EQ(f[0].w, 64u);
  EXPECT_EQ(f[0].first, 1);
  EXPECT_EQ(f[1].w, 1920u);
  EXPECT_EQ(f[1].h, 1080u);
  EXPECT_EQ(f[1].format, rtc::VideoBuffer::Format::nv12);
  EXPECT_EQ(f[1].bytes, 3'110'400u);
  // Silence: the last picture comes again (about every 1.25 s), the first never does.
  ASSERT_TRUE(wait_until([&] { return frames().size() >= 4; }, std::chrono::seconds(30)));
  // Indices 0 and 1 are the pictures written above, so what follows are repeats. The thread is
  // still running, so the size is read afresh on each round.
  for (std::size_t i = 2; i < frames().size(); ++i) {
    EXPECT_EQ(frames()[i].first, 2);
    EXPECT_EQ(frames()[i].w, 1920u);
  }
  EXPECT_TRUE(sharing());
}

TEST_F(CaptureTest, TheHelpersEndEndsTheShareAndUnpublishesItsTrack) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> last;  // written before the output closes
  };
  // The "exit" case writes nothing more, so the thread meets a bare end of file. The malformed one
  // has an odd width.
  const Case cases[] = {{"exit", {}}, {"none", header("NONE", 0, 0)}, {"stop", header("STOP", 1, 0)},
                        {"malformed", header("FRAM", 1921, 2)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Sets the flag of the previous round, so a new flag has to exist before SetUp puts it into
    // the slot. The pipe is new as well, because start() moved its reading end away.
    TearDown();
    seen.clear();
    pipe = Pipe();
    stop = std::make_shared<std::atomic<bool>>(false);
    SetUp();
    start();
    ASSERT_TRUE(pipe.put(picture(64, 32, 1)));
    ASSERT_TRUE(wait_until([&] { return frames().size() >= 1; }));
    if (!c.last.empty()) {
      ASSERT_TRUE(pipe.put(c.last));
    }
    pipe.write = UniqueFd();
    capture.join();
    EXPECT_FALSE(sharing());
    EXPECT_TRUE(stop->load());
    EXPECT_TRUE(wait_until([&] {
      const auto gone = room->unpublished();
      // The room's list grows over the rounds, so the search is for this round's track, which got
      // a sid of its own in SetUp.
      return std::find(gone.begin(), gone.end(), track->sid()) != gone.end();
    }));
  }
}

TEST_F(CaptureTest, AShareEndedElsewhereLeavesTheSlotAlone) {
  start();
  ASSERT_TRUE(pipe.put(picture(64, 32, 1)));
  ASSERT_TRUE(wait_until([&] { return frames().size() >= 1; }));
  // The person stopped the share and started another: the slot holds the new one.
  auto newer = std::make_shared<std::atomic<bool>>(false);
  auto newer_track = *room->publish_video("screen", source, {});
  {
    std::lock_guard lock(calls.shared->mutex);
    auto& screen = *calls.shared->call->room->screen;
    // The old flag is set and the new share put in place under one lock, so whoever takes the
    // slot's mutex sees either the old share or the finished replacement.
    screen.stop->store(true);
    screen.track = newer_track;
    screen.stop = newer;
  }
  ASSERT_TRUE(pipe.put(picture(64, 32, 2)));
  pipe.write = UniqueFd();
  capture.join();
  EXPECT_TRUE(sharing());
  // Neither the old track nor the new one may be unpublished by the ending thread, and the picture
  // filled with 2 may not reach the sink.
  EXPECT_TRUE(room->unpublished().empty());
  EXPECT_FALSE(newer->load());
  EXPECT_EQ(frames().size(), 1u);
}

}  // namespace
