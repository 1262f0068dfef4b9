// melvok-screen as the calls code runs it: started with no arguments, its input and output
// pipes, its chooser driven on the test desktop with xdotool, its messages read and checked.
// gtest first: Xlib defines None, which gtest uses as a name.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
// clang-format on
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Generous: the machine is shared and loaded.
constexpr auto kWait = 30s;

// A DISPLAY that is set but empty counts as no display.
bool has_x11() {
  const char* x11 = std::getenv("DISPLAY");
  return x11 != nullptr && *x11 != '\0';
}

// One message of the helper's output: a four-byte tag and two little-endian numbers, twelve bytes
// in all. For PICK and FRAM the numbers are width and height; for STOP the first is the reason, 1
// without a usable X11 display and 2 when the shared window is gone. Only FRAM carries a payload.
struct Message {
  std::string tag;
  std::uint32_t a = 0;
  std::uint32_t b = 0;
  std::vector<std::uint8_t> payload;
};

// Each byte is widened to 32 unsigned bits before its shift, so a top byte of 0x80 or more does
// not land in the sign bit of an int. The bytes 2c 01 00 00 give 300.
std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

// Clamped at 0 because poll() takes a negative time-out as waiting without end; a deadline already
// passed becomes a single look.
int millis_left(Clock::time_point until) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// eof means that the stream ended before the first byte of the read, which is a clean end between
// messages. An end partway, a time-out and an error are all failed.
enum class ReadEnd { full, eof, failed };

// Collects size bytes over as many reads as the pipe needs. The deadline covers the whole call:
// the time left is worked out anew before each poll(), so a slow trickle of bytes cannot stretch
// it.
ReadEnd read_exact(int fd, std::uint8_t* to, std::size_t size, Clock::time_point until) {
  std::size_t got = 0;
  while (got < size) {
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, millis_left(until));
    // A signal that interrupts the wait is no failure; the loop goes round with the time that
    // remains.
    if (ready < 0 && errno == EINTR) continue;
    // 0 is the time-out, a negative value an error.
    if (ready <= 0) return ReadEnd::failed;
    const ssize_t n = ::read(fd, to + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) return got == 0 ? ReadEnd::eof : ReadEnd::failed;
    if (n < 0) return ReadEnd::failed;
    got += static_cast<std::size_t>(n);
  }
  return ReadEnd::full;
}

// The environment of this process with some variables set (a value) or taken out (none).
std::vector<std::string> environment_with(const std::map<std::string, std::optional<std::string>>& changes) {
  std::vector<std::string> out;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    if (!changes.contains(name)) out.push_back(entry);
  }
  for (const auto& [name, value] : changes) {
    if (value) out.push_back(name + "=" + *value);
  }
  return out;
}

// The pointers lead into the caller's strings, which must stay alive and unchanged until the spawn
// call is done. The closing null ends the list, as argv and envp require.
std::vector<char*> c_strings(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// waitpid() has no time-out of its own, so this asks every 20 ms without blocking. The result is
// the raw wait status, to be read with WIFEXITED and its kin; none means a time-out or an error. A
// status also reaps the child, after which its pid must not be used again.
std::optional<int> wait_child(pid_t pid, std::chrono::milliseconds limit) {
  for (const auto until = Clock::now() + limit;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return status;
    if (done < 0 && errno != EINTR) return std::nullopt;
    if (Clock::now() >= until) return std::nullopt;
    std::this_thread::sleep_for(20ms);
  }
}

// The helper as a child: input and output pipes, standard error discarded.
class Helper {
 public:
  explicit Helper(const std::map<std::string, std::optional<std::string>>& env = {}) {
    std::array<int, 2> in{-1, -1}, out{-1, -1};
    // Close-on-exec keeps these four descriptors out of the child; the copies that dup2 makes on
    // its standard streams lose the flag and stay. Were the writing end of its own input left open
    // in the child, it would not see that input end when the test closes it.
    if (::pipe2(in.data(), O_CLOEXEC) != 0 || ::pipe2(out.data(), O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args{MELVOK_SCREEN_HELPER};
    std::vector<std::string> envs = environment_with(env);
    auto argv = c_strings(args);
    auto envp = c_strings(envs);
    // SIGPIPE as a fresh program has it, whatever this process inherited: the helper sets its own.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    // pid_ is set only when the spawn worked; otherwise it stays 0 and started() is false, which
    // each test checks first.
    if (posix_spawn(&pid, MELVOK_SCREEN_HELPER, &actions, &attributes, argv.data(), envp.data()) == 0) pid_ = pid;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    // The child's two ends have just been closed on this side. Only then can the end of the
    // child's output be read here as end of file, and a write by the child fail once the test
    // closes its reader.
    input_ = in[1];
    output_ = out[0];
  }
  // A child whose status has been collected is not signalled, since the system may have given its
  // pid to another process. Any other child is killed and reaped, so a failed assertion leaves no
  // helper behind on the desktop.
  ~Helper() {
    close_input();
    close_output();
    if (pid_ && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // The object owns two descriptors and a process; a copy would close and kill them a second time.
  Helper(const Helper&) = delete;
  Helper& operator=(const Helper&) = delete;

  bool started() const { return pid_ > 0 && input_ >= 0 && output_ >= 0; }

  // The next whole message; none at the end of the output, a malformed one or a time-out.
  std::optional<Message> next(std::chrono::milliseconds limit = kWait) {
    // Header and payload share this one deadline.
    const auto until = Clock::now() + limit;
    std::array<std::uint8_t, 12> header{};
    if (read_exact(output_, header.data(), header.size(), until) != ReadEnd::full) return std::nullopt;
    Message m;
    m.tag.assign(reinterpret_cast<const char*>(header.data()), 4);
    m.a = le32(header.data() + 4);
    m.b = le32(header.data() + 8);
    if (m.tag == "FRAM") {
      // The sides are checked before they set the size of the allocation, so a garbled header
      // cannot ask for gigabytes. Even sides are required because one chroma pair covers 2 × 2
      // pixels.
      if (m.a == 0 || m.b == 0 || m.a > 4096 || m.b > 4096 || m.a % 2 != 0 || m.b % 2 != 0) {
        ADD_FAILURE() << "a picture of " << m.a << " × " << m.b;
        return std::nullopt;
      }
      // NV12 takes one and a half bytes a pixel: 300 × 200 gives 60,000 of luma and 30,000 of
      // chroma.
      m.payload.resize(std::size_t{m.a} * m.b * 3 / 2);
      if (read_exact(output_, m.payload.data(), m.payload.size(), until) != ReadEnd::full) return std::nullopt;
    }
    return m;
  }

  // True when the output ends (after whatever messages are still on their way, up to `most`).
  bool output_ends(std::chrono::milliseconds limit = kWait) {
    const auto until = Clock::now() + limit;
    std::array<std::uint8_t, 1> byte{};
    return read_exact(output_, byte.data(), 1, until) == ReadEnd::eof;
  }

  // Resetting to −1 lets the destructor call this again without closing a descriptor number that
  // has been reused in the meantime.
  void close_input() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
  }
  void close_output() {
    if (output_ >= 0) ::close(output_);
    output_ = -1;
  }

  // Yields the status once: the child is reaped with it, and a later call finds nothing to wait
  // for. After a time-out exited_ stays false, which leaves the kill to the destructor.
  std::optional<int> exit_status(std::chrono::milliseconds limit = kWait) {
    if (!pid_) return std::nullopt;
    auto status = wait_child(pid_, limit);
    if (status) exited_ = true;
    return status;
  }

 private:
  pid_t pid_ = 0;
  bool exited_ = false;
  int input_ = -1;
  int output_ = -1;
};

// Runs a program to its end; its standard output when it ended with 0 within the limit.
std::optional<std::string> run(std::vector<std::string> args, std::chrono::milliseconds limit = kWait) {
  std::array<int, 2> out{-1, -1};
  if (::pipe2(out.data(), O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  auto argv = c_strings(args);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(out[0]);
    return std::nullopt;
  }
  std::string text;
  const auto until = Clock::now() + limit;
  for (;;) {
    pollfd p{out[0], POLLIN, 0};
    const int ready = ::poll(&p, 1, millis_left(until));
    if (ready < 0 && errno == EINTR) continue;
    // Leaves the loop with the text read so far; whether it counts is decided by the exit status
    // below.
    if (ready <= 0) break;
    char buffer[512];
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  auto status = wait_child(pid, std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()) + 1s);
  if (!status) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return std::nullopt;
  }
  if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0) return std::nullopt;
  return text;
}

// The chooser's window, once it is shown.
std::optional<Window> chooser() {
  // With --sync the search itself waits until a matching window appears, so no polling is needed
  // here; the limit in run() ends the wait if none comes.
  auto found = run({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^Share your screen$"});
  if (!found || found->empty()) return std::nullopt;
  // xdotool prints one decimal window id a line, and the first is taken. Without a line break
  // substr() gives the whole text.
  return static_cast<Window>(std::stoul(found->substr(0, found->find('\n'))));
}

// The key command names no window, so the keys go to whatever holds the focus; hence the focus is
// set, and waited for, first.
bool press(Window window, std::vector<std::string> keys) {
  if (!run({"xdotool", "windowfocus", "--sync", std::to_string(window)})) return false;
  std::vector<std::string> args{"xdotool", "key", "--clearmodifiers"};
  args.insert(args.end(), keys.begin(), keys.end());
  return run(args).has_value();
}

// An absent status, or an end by a signal, counts as no match; the exit code has a meaning only
// after WIFEXITED.
bool exited_with(const std::optional<int>& status, int code) {
  return status && WIFEXITED(*status) && WEXITSTATUS(*status) == code;
}

// A connection of the test's own to the test desktop, for its size and for windows to share.
class TestDisplay {
 public:
  // Opens the display that DISPLAY names. The result is null on failure, and width(), height() and
  // the window calls need a real connection, so tests check get() first.
  TestDisplay() : display_(XOpenDisplay(nullptr)) {}
  ~TestDisplay() {
    if (!display_) return;
    // A property on the root window outlives the connection that set it; left in place, it would
    // list destroyed windows to the next test.
    XDeleteProperty(display_, DefaultRootWindow(display_), XInternAtom(display_, "_NET_CLIENT_LIST", False));
    for (Window w : windows_) XDestroyWindow(display_, w);
    XCloseDisplay(display_);
  }
  TestDisplay(const TestDisplay&) = delete;
  TestDisplay& operator=(const TestDisplay&) = delete;

  Display* get() const { return display_; }
  int width() const { return DisplayWidth(display_, DefaultScreen(display_)); }
  int height() const { return DisplayHeight(display_, DefaultScreen(display_)); }

  // A window painted in one colour (0xRRGGBB on the 24-bit test desktop), shown at once.
  Window window(int x, int y, int w, int h, unsigned long colour, const char* title = nullptr) {
    XSetWindowAttributes attributes{};
    attributes.background_pixel = colour;
    // Without a title the window bypasses any window manager and stays exactly where it is put. A
    // titled one is an ordinary window, as an application would open.
    attributes.override_redirect = title ? False : True;
    const Window win = XCreateWindow(display_, DefaultRootWindow(display_), x, y, static_cast<unsigned>(w),
                                     static_cast<unsigned>(h), 0, CopyFromParent, InputOutput, CopyFromParent,
                                     CWBackPixel | CWOverrideRedirect, &attributes);
    if (title) XStoreName(display_, win, title);
    XMapWindow(display_, win);
    // Xlib queues requests; XSync waits until the server has handled them, so the window is mapped
    // by the time a helper starts.
    XSync(display_, False);
    windows_.push_back(win);
    return win;
  }

  // Lists windows as a window manager does.
  void client_list(const std::vector<Window>& windows) {
    // For format 32 Xlib reads the data as an array of long, even where a long has 64 bits, so the
    // ids must not be packed into 32-bit integers.
    std::vector<unsigned long> ids(windows.begin(), windows.end());
    XChangeProperty(display_, DefaultRootWindow(display_), XInternAtom(display_, "_NET_CLIENT_LIST", False),
                    XA_WINDOW, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(ids.data()),
                    static_cast<int>(ids.size()));
    XSync(display_, False);
  }

  void destroy(Window window) {
    XDestroyWindow(display_, window);
    XSync(display_, False);
    // Taken off the list so that the destructor does not destroy it again, which the X server
    // would answer with a BadWindow error.
    std::erase(windows_, window);
  }

  // What a window manager sends when the person closes a window.
  void ask_to_close(Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the event goes to the client that created the window. It is a
    // request: the window stays until that client acts on it.
    XSendEvent(display_, window, False, NoEventMask, &event);
    XSync(display_, False);
  }

 private:
  Display* display_;
  std::vector<Window> windows_;
};

struct Yuv {
  int y, u, v;
};

// The luma plane comes first, then rows of U, V pairs, each row as wide as the picture in bytes.
// In 300 × 200, pixel (299, 199) has its luma at 59,999 and its chroma at 60,000 + 99 × 300 + 149
// × 2 = 89,998 and 89,999, the last bytes of the payload.
Yuv nv12_at(const Message& m, std::uint32_t x, std::uint32_t y) {
  const std::size_t luma = std::size_t{m.a} * m.b;
  const std::size_t chroma = luma + std::size_t{y / 2} * m.a + std::size_t{x / 2} * 2;
  return {m.payload[std::size_t{y} * m.a + x], m.payload[chroma], m.payload[chroma + 1]};
}

// BT.601 limited range, the convention of the call pictures, with room for rounding.
void expect_colour(const Message& m, std::uint32_t x, std::uint32_t y, Yuv want, const char* what) {
  const Yuv got = nv12_at(m, x, y);
  EXPECT_NEAR(got.y, want.y, 3) << what << " at " << x << "," << y;
  EXPECT_NEAR(got.u, want.u, 3) << what << " at " << x << "," << y;
  EXPECT_NEAR(got.v, want.v, 3) << what << " at " << x << "," << y;
}

constexpr unsigned long kRed = 0xff0000, kGreen = 0x00ff00;
// Red gives Y = 16 + 0.257 × 255 ≈ 81.5, rounded here to 82.
constexpr Yuv kRedYuv{82, 90, 240}, kGreenYuv{145, 54, 34}, kBlackYuv{16, 128, 128};

// A macro because GTEST_SKIP returns from the function it stands in, and that must be the test
// body. The static_assert takes the semicolon written after it.
#define NEEDS_TEST_DESKTOP()                                                    \
  if (!has_x11()) GTEST_SKIP() << "needs the test desktop (scripts/desktop-env)"; \
  static_assert(true)

TEST(ScreenHelperPlace, LiesInHelpersBesideTheProgramsFolder) {
  // The program (src/melvok of the build) looks two folders up from its own file.
  const fs::path program = fs::path(MELVOK_BINARY_DIR) / "src" / "melvok";
  EXPECT_TRUE(fs::is_regular_file(program.parent_path().parent_path() / "Helpers" / "melvok-screen"));
  // Both paths are normalised first, so links and dots in either spelling do not matter.
  EXPECT_EQ(fs::weakly_canonical(MELVOK_SCREEN_HELPER),
            fs::weakly_canonical(program.parent_path().parent_path() / "Helpers" / "melvok-screen"));
}

TEST(ScreenHelper, SharesTheScreenAtTheDisplaysSize) {
  NEEDS_TEST_DESKTOP();
  TestDisplay x;
  ASSERT_NE(x.get(), nullptr);
  // Clearing the lowest bit rounds an odd side down, 1367 to 1366, as the helper's pictures have
  // even sides.
  const auto w = static_cast<std::uint32_t>(x.width()) & ~1u, h = static_cast<std::uint32_t>(x.height()) & ~1u;
  x.window(100, 80, 64, 48, kRed);  // a mark to find in the pictures

  Helper helper;
  ASSERT_TRUE(helper.started());
  auto window = chooser();
  ASSERT_TRUE(window) << "the chooser did not show";
  ASSERT_TRUE(press(*window, {"Return"}));  // the first entry is the screen

  auto picked = helper.next();
  ASSERT_TRUE(picked);
  EXPECT_EQ(picked->tag, "PICK");
  EXPECT_EQ(picked->a, w);
  EXPECT_EQ(picked->b, h);

  std::optional<Message> picture;
  // Three pictures in a row show that the stream goes on after the first; the last one is examined
  // below.
  for (int i = 0; i < 3; ++i) {
    picture = helper.next();
    ASSERT_TRUE(picture);
    ASSERT_EQ(picture->tag, "FRAM");
    ASSERT_EQ(picture->a, w);
    ASSERT_EQ(picture->b, h);
  }
  // Limited range throughout; the mark where it was put, the bare desktop black.
  const std::size_t luma = std::size_t{w} * h;
  // Counted rather than asserted byte by byte, so a wrong conversion gives one failure and not
  // millions.
  std::size_t out_of_range = 0;
  for (std::size_t i = 0; i < picture->payload.size(); ++i) {
    const int v = picture->payload[i];
    if (v < 16 || v > (i < luma ? 235 : 240)) ++out_of_range;
  }
  EXPECT_EQ(out_of_range, 0u);
  // The mark covers 64 × 48 pixels from (100, 80), so this is its centre: 100 + 32 and 80 + 24.
  expect_colour(*picture, 132, 104, kRedYuv, "the red window");
  expect_colour(*picture, w - 20, h - 20, kBlackYuv, "the desktop");

  // The end of its input tells the helper to stop, and it counts as a normal end with code 0.
  helper.close_input();
  EXPECT_TRUE(exited_with(helper.exit_status(), 0));
}

TEST(ScreenHelper, SharesAWindowAtEvenSidesAndStopsWhenItCloses) {
  NEEDS_TEST_DESKTOP();
  TestDisplay x;
  ASSERT_NE(x.get(), nullptr);
  // Odd sides on purpose: 301 × 201 must be announced and sent as 300 × 200, with window colour
  // right up to the last pixel at (299, 199).
  const Window shared = x.window(200, 150, 301, 201, kGreen, "Melvok test window");
  // Set before the helper starts, so the list is there whenever the chooser reads it.
  x.client_list({shared});

  Helper helper;
  ASSERT_TRUE(helper.started());
  auto window = chooser();
  ASSERT_TRUE(window) << "the chooser did not show";
  ASSERT_TRUE(press(*window, {"Down", "Return"}));  // the screen first, then the window

  auto picked = helper.next();
  ASSERT_TRUE(picked);
  EXPECT_EQ(picked->tag, "PICK");
  EXPECT_EQ(picked->a, 300u);
  EXPECT_EQ(picked->b, 200u);
  auto picture = helper.next();
  ASSERT_TRUE(picture);
  ASSERT_EQ(picture->tag, "FRAM");
  ASSERT_EQ(picture->a, 300u);
  ASSERT_EQ(picture->b, 200u);
  expect_colour(*picture, 0, 0, kGreenYuv, "the window's corner");
  expect_colour(*picture, 150, 100, kGreenYuv, "the window's middle");
  expect_colour(*picture, 299, 199, kGreenYuv, "the window's far corner");

  x.destroy(shared);
  std::optional<Message> last;
  // Pictures already in the pipe come out before the STOP and are passed over. The bound of 200
  // ends the test if pictures keep coming after the window is gone.
  for (int i = 0; i < 200; ++i) {
    last = helper.next();
    if (!last || last->tag != "FRAM") break;
  }
  ASSERT_TRUE(last);
  EXPECT_EQ(last->tag, "STOP");
  // Reason 2 is the closed window; reason 1 belongs to a start without an X11 display.
  EXPECT_EQ(last->a, 2u);
  EXPECT_TRUE(helper.output_ends());
  EXPECT_TRUE(exited_with(helper.exit_status(), 0));
}

TEST(ScreenHelper, ClosingOrCancellingTheChooserSharesNothing) {
  NEEDS_TEST_DESKTOP();
  enum class How { escape, cancel_button, window_closed };
  // Each way gets a helper of its own, since an answer ends the process. The trace shows the
  // number of the way: 0 escape, 1 button, 2 closed window.
  for (How how : {How::escape, How::cancel_button, How::window_closed}) {
    SCOPED_TRACE(static_cast<int>(how));
    TestDisplay x;
    ASSERT_NE(x.get(), nullptr);
    Helper helper;
    ASSERT_TRUE(helper.started());
    auto window = chooser();
    ASSERT_TRUE(window) << "the chooser did not show";
    switch (how) {
      case How::escape:
        ASSERT_TRUE(press(*window, {"Escape"}));
        break;
      case How::cancel_button:
        ASSERT_TRUE(press(*window, {"alt+c"}));
        break;
      case How::window_closed:
        x.ask_to_close(*window);
        break;
    }
    auto answer = helper.next();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->tag, "NONE");
    EXPECT_TRUE(helper.output_ends());
    EXPECT_TRUE(exited_with(helper.exit_status(), 0));
  }
}

TEST(ScreenHelper, EndsWhenItsInputClosesWhileTheChooserIsOpen) {
  NEEDS_TEST_DESKTOP();
  Helper helper;
  ASSERT_TRUE(helper.started());
  ASSERT_TRUE(chooser()) << "the chooser did not show";
  helper.close_input();
  EXPECT_TRUE(helper.output_ends());  // without a message
  EXPECT_TRUE(exited_with(helper.exit_status(), 0));
}

TEST(ScreenHelper, EndsWhenItsReaderIsGone) {
  NEEDS_TEST_DESKTOP();
  Helper helper;
  ASSERT_TRUE(helper.started());
  auto window = chooser();
  ASSERT_TRUE(window) << "the chooser did not show";
  ASSERT_TRUE(press(*window, {"Return"}));
  auto picked = helper.next();
  ASSERT_TRUE(picked);
  ASSERT_EQ(picked->tag, "PICK");
  auto picture = helper.next();
  ASSERT_TRUE(picture);
  ASSERT_EQ(picture->tag, "FRAM");
  // Its input stays open: only the failed write can end it, and not by SIGPIPE.
  helper.close_output();
  // With no reader left, the helper's next write fails with EPIPE. The constructor of Helper put
  // SIGPIPE back to its default, so a helper that did nothing about it would end by that signal
  // here.
  const auto status = helper.exit_status();
  ASSERT_TRUE(status) << "still running";
  EXPECT_TRUE(WIFEXITED(*status)) << "ended by signal " << (WIFSIGNALED(*status) ? WTERMSIG(*status) : 0);
  // A lost reader is reported as 1, unlike the 0 after a closed input or a cancelled chooser.
  EXPECT_EQ(WEXITSTATUS(*status), 1);
}

TEST(ScreenHelper, WithoutAnX11DisplayWritesStop) {
  // The first case leaves DISPLAY as it is: a Wayland session is refused even when an X server
  // could be reached. The second takes both variables out. Neither needs the test desktop, so this
  // test is not skipped without one.
  const std::map<std::string, std::optional<std::string>> cases[] = {
      {{"WAYLAND_DISPLAY", "wayland-0"}},
      {{"WAYLAND_DISPLAY", std::nullopt}, {"DISPLAY", std::nullopt}},
  };
  for (const auto& env : cases) {
    SCOPED_TRACE(env.contains("DISPLAY") ? "no display" : "Wayland");
    Helper helper(env);
    ASSERT_TRUE(helper.started());
    auto answer = helper.next();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->tag, "STOP");
    EXPECT_EQ(answer->a, 1u);
    EXPECT_TRUE(helper.output_ends());
    EXPECT_TRUE(exited_with(helper.exit_status(), 0));
  }
}

}  // namespace
