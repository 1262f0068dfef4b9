// melvok-screen: lets the person pick a screen or a window and writes its pictures to standard
// output (see wire.hpp), at most 15 a second, until standard input is closed.
//
// Started by the program with no arguments, standard input and output as pipes. Under X11 it
// shows a chooser; what was picked is announced with "PICK" (or "NONE" when nothing was),
// then every picture follows as "FRAM". A shared window that is closed ends the share with
// "STOP". Without an X11 display (Wayland, or none) it writes "STOP" at once.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

#include "chooser.hpp"
#include "grabber.hpp"
#include "targets.hpp"
#include "wire.hpp"

namespace {

using namespace melvok_screen;

constexpr int kOut = STDOUT_FILENO;
constexpr auto kPictureGap = std::chrono::microseconds(1'000'000 / 15);

// The program closes our standard input to let us go: end at once, whatever is running (the
// chooser, a capture, a blocked write).
void input_watch() {
  char sink[256];
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, sink, sizeof sink);
    if (n > 0) continue;  // nothing is expected on it; whatever comes is dropped
    if (n < 0 && errno == EINTR) continue;
    ::_exit(0);
  }
}

// A message that cannot be written means the reader is gone: nothing else is left to do.
void sent_or_end(bool written) {
  if (!written) ::_exit(1);
}

bool x11_session() {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const char* x11 = std::getenv("DISPLAY");
  return (wayland == nullptr || *wayland == '\0') && x11 != nullptr && *x11 != '\0';
}

int capture(GdkDisplay* display, Target target) {
  Grabber grabber(display);
  if (target.kind == Target::Kind::window) {
    // The window may have changed its size, or closed, while the chooser was open.
    auto size = grabber.window_size(target.window);
    if (!size) {
      sent_or_end(write_stop(kOut, StopCode::window_gone));
      return 0;
    }
    target.width = size->first;
    target.height = size->second;
  }
  sent_or_end(write_picked(kOut, picture_side(target.width), picture_side(target.height)));

  Picture picture;
  auto next = std::chrono::steady_clock::now();
  for (;;) {
    switch (grabber.grab(target, picture)) {
      case Grabber::Outcome::taken:
        sent_or_end(write_picture(kOut, picture.width, picture.height, picture.nv12));
        break;
      case Grabber::Outcome::skipped:
        break;
      case Grabber::Outcome::gone:
        sent_or_end(write_stop(kOut, StopCode::window_gone));
        return 0;
      case Grabber::Outcome::failed:
        sent_or_end(write_stop(kOut, StopCode::capture_failed));
        return 0;
    }
    // Paced on the monotonic clock; a late picture does not make the next ones come faster.
    next += kPictureGap;
    const auto now = std::chrono::steady_clock::now();
    if (next < now) next = now;
    std::this_thread::sleep_until(next);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);  // a closed reader shows as a failed write
  std::thread(input_watch).detach();

  if (!x11_session()) {
    sent_or_end(write_stop(kOut, StopCode::unavailable));
    return 0;
  }
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(&argc, &argv) || !GDK_IS_X11_DISPLAY(gdk_display_get_default())) {
    sent_or_end(write_stop(kOut, StopCode::unavailable));
    return 0;
  }
  GdkDisplay* display = gdk_display_get_default();

  std::vector<Target> targets = screens_list();
  for (Target& window : windows_list(GDK_DISPLAY_XDISPLAY(display))) targets.push_back(std::move(window));

  std::optional<Target> picked = choose(targets);
  if (!picked) {
    sent_or_end(write_none(kOut));
    return 0;
  }
  return capture(display, std::move(*picked));
}
