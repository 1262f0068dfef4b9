// The native drag of a dragged-out file, on a real display: button 1 is pressed and the
// pointer moved through XTest, a second window of this process takes the drop, and the
// drag's folder is disposed of by the drag-out's own upkeep.
#include "shell/drag_out.hpp"

#include <gtest/gtest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Status  // Xlib's macro; the program's `Status` is meant below

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include <unistd.h>

#include "files/dragout.hpp"
#include "shell/app.hpp"

namespace fs = std::filesystem;
namespace md = melvok_desktop;
using md::shell::drag_icon_size;
using md::shell::DragJob;

namespace {

md::shell::AppContext drag_context() {
  md::shell::AppContext context;
  context.identifier = "com.melvok.desktop";
  context.product = "Melvok";
  context.program = "melvok";
  context.windows.push_back({"main", "index.html", "Melvok", 280, 260, 0, 0, ""});
  return context;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Looks at the entry itself without following a link, so a dangling link still counts as present.
bool present(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// A JPEG of the given size, as the page draws a thumb.
std::vector<std::uint8_t> jpeg_of(int width, int height) {
  GdkPixbuf* picture = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
  gdk_pixbuf_fill(picture, 0x3366ccff);
  gchar* buffer = nullptr;
  gsize size = 0;
  gdk_pixbuf_save_to_buffer(picture, &buffer, &size, "jpeg", nullptr, "quality", "80", nullptr);
  // The bytes are copied out before g_free, because the buffer was allocated by GLib and is ours
  // to release.
  std::vector<std::uint8_t> out(buffer, buffer + size);
  g_free(buffer);
  g_object_unref(picture);
  return out;
}

// Holds the app with its main window, a second window that accepts files, and a faked pointer.
// Call open first and go on only if it returns true: it sets display_, which the pointer, button
// and key methods hand to XTest. Everything runs on the test's thread, which also turns the GTK
// main loop, apart from the worker that drag starts.
class DragRig {
 public:
  DragRig() : app_(drag_context(), {"melvok"}) {}
  ~DragRig() {
    // A faked press lasts on the X server until it is released, so a test that stops halfway must
    // not leave button 1 down for the next one. The release comes before the target is destroyed,
    // as button also turns the main loop. After an early failure in open both pointers are null
    // and nothing is done.
    if (display_ != nullptr) {
      button(false);
      if (target_ != nullptr) gtk_widget_destroy(target_);
    }
  }

  // Both windows in the screen's right strip, clear of the other tests' windows (at the
  // origin or centred): the main window at (1300, 20) and below it one that takes files.
  bool open() {
    if (!app_.build()) return false;
    if (!app_.window_create(app_.context().windows.front(), false)) return false;
    GtkWindow* main = app_.window("main");
    gtk_window_move(main, 1300, 20);
    gtk_widget_show_all(GTK_WIDGET(main));

    target_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(target_), 280, 260);
    gtk_window_move(GTK_WINDOW(target_), 1300, 420);
    // With GTK_DEST_DEFAULT_ALL, GTK itself accepts the motion, asks for the data on a drop and
    // finishes the drag, so one handler for the received data is enough.
    gtk_drag_dest_set(target_, GTK_DEST_DEFAULT_ALL, nullptr, 0, GDK_ACTION_COPY);
    gtk_drag_dest_add_uri_targets(target_);
    g_signal_connect(target_, "drag-data-received", G_CALLBACK(&DragRig::on_received), this);
    gtk_widget_show_all(target_);

    display_ = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    // Showing a window only asks for it; the X server maps it later. Pointer events sent earlier
    // would miss the windows, so open waits until both are mapped.
    return spin_until([&] { return mapped(GTK_WIDGET(main)) && mapped(target_); }, std::chrono::seconds(10));
  }

  md::shell::App& app() { return app_; }
  GtkWidget* main_widget() { return GTK_WIDGET(app_.window("main")); }

  bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      spin_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  // Each turn blocks in the main loop, and the 5 ms timer makes sure something wakes it. If
  // another source woke it first, the timer must be removed, because it holds the address of the
  // local fired. If the timer itself ran, it has already removed itself and must not be removed
  // twice.
  void spin_for(std::chrono::milliseconds length) {
    const auto end = std::chrono::steady_clock::now() + length;
    do {
      bool fired = false;
      const guint tick = g_timeout_add(5, +[](gpointer f) -> gboolean {
        *static_cast<bool*>(f) = true;
        return G_SOURCE_REMOVE;
      }, &fired);
      g_main_context_iteration(nullptr, TRUE);
      if (!fired) g_source_remove(tick);
    } while (std::chrono::steady_clock::now() < end);
  }

  // Moves the pointer in small steps, letting the drag see each of them.
  void pointer_to(int x, int y) {
    for (int step = 1; step <= 8; ++step) {
      // Multiplying before dividing makes the eighth step land exactly on the goal. From (1400,
      // 120) to (1420, 540) the first step is (1402, 172) and the last (1420, 540). The flush
      // sends each event at once, and the 30 ms turn lets GTK handle it before the next.
      XTestFakeMotionEvent(display_, -1, at_x_ + (x - at_x_) * step / 8, at_y_ + (y - at_y_) * step / 8, CurrentTime);
      XFlush(display_);
      spin_for(std::chrono::milliseconds(30));
    }
    at_x_ = x;
    at_y_ = y;
  }

  void button(bool down) {
    // A repeated press or release is dropped, so the destructor can call button(false) whatever
    // the test did before.
    if (down == held_) return;
    held_ = down;
    XTestFakeButtonEvent(display_, 1, down ? True : False, CurrentTime);
    XFlush(display_);
    spin_for(std::chrono::milliseconds(50));
  }

  void key(KeySym symbol) {
    const KeyCode code = XKeysymToKeycode(display_, symbol);
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
    XFlush(display_);
    spin_for(std::chrono::milliseconds(50));
  }

  // Runs the drag-out as a worker does, turning the main loop here until it answers.
  md::Status drag(DragJob job) {
    std::atomic<bool> done{false};
    std::optional<md::Status> answer;
    // drag_out_run is called off the main thread and gets its answer while this thread turns the
    // main loop. The worker stores answer before it sets done, and answer is read only after the
    // join, so the two threads never touch it at once.
    std::thread worker([&] {
      answer = md::shell::drag_out_run(app_, std::move(job));
      done = true;
    });
    spin_until([&] { return done.load(); }, std::chrono::seconds(20));
    worker.join();
    return *answer;
  }

  std::vector<std::string> received_uris;
  std::string received_bytes;  // what the target read from the first file, while it was given

 private:
  static bool mapped(GtkWidget* w) { return gtk_widget_get_mapped(w) && gtk_widget_get_window(w) != nullptr; }

  static void on_received(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint, guint,
                          gpointer self) {
    auto* rig = static_cast<DragRig*>(self);
    gchar** uris = gtk_selection_data_get_uris(data);
    for (gchar** u = uris; u != nullptr && *u != nullptr; ++u) rig->received_uris.emplace_back(*u);
    if (uris != nullptr && uris[0] != nullptr) {
      if (gchar* path = g_filename_from_uri(uris[0], nullptr, nullptr)) {
        // Read during the handler, as a receiving program would, to show that the copy is still on
        // disk when the drop is delivered. Only the first address is opened, though all are
        // recorded.
        rig->received_bytes = read_file(path);
        g_free(path);
      }
    }
    g_strfreev(uris);
  }

  md::shell::App app_;
  GtkWidget* target_ = nullptr;
  Display* display_ = nullptr;
  bool held_ = false;
  // This is where the rig believes the pointer is; the real position isn't queried. The first
  // pointer_to therefore starts its steps from the top left corner.
  int at_x_ = 0;
  int at_y_ = 0;
};

// A per-drag folder holding one plain copy, as the command leaves it for the main thread.
struct DragFolder {
  fs::path root = fs::temp_directory_path() / ("dragout-gtk-" + std::to_string(::getpid()));
  fs::path folder;
  fs::path file;
  explicit DragFolder(const std::string& hex, const std::string& name = "Melvok 2026-12-14 15.04.05.jpg") {
    folder = root / "dragout" / hex;
    file = folder / name;
    fs::create_directories(folder);
    // The folder's hex name is part of the content, so the received bytes tell which folder's copy
    // was read.
    std::ofstream(file, std::ios::binary) << "the plain photo " << hex;
  }
  ~DragFolder() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

// A macro because GTEST_SKIP returns from the function it stands in; inside a helper it would
// leave only the helper and the test would run on.
#define OPEN_OR_SKIP(rig) \
  if (!(rig).open()) GTEST_SKIP() << "no display"

}  // namespace

TEST(DragIcon, FitsInNinetySixNeverEnlargesAndKeepsEightASide) {
  const struct {
    int width, height, icon_width, icon_height;
  } cases[] = {
      {20, 300, 8, 96},   // 6.4 wide: raised to 8
      {300, 20, 96, 8},
      {96, 96, 96, 96},
      {192, 96, 96, 48},
      {400, 200, 96, 48},
      {50, 40, 50, 40},   // never enlarged
      {9, 9, 9, 9},
      {3, 5, 8, 8},
      {1, 1, 8, 8},
      {0, 0, 8, 8},
      {1, 1000, 8, 96},
  };
  // The longer side sets the scale: 400 x 200 shrinks by 96 / 400 = 0.24 to 96 x 48. The floor of
  // 8 is applied to each side by itself, so 3 x 5 becomes a square 8 x 8 and loses its shape, and
  // 0 x 0 gives 8 x 8 as well.
  for (const auto& c : cases) {
    EXPECT_EQ(drag_icon_size(c.width, c.height), std::make_pair(c.icon_width, c.icon_height))
        << c.width << " x " << c.height;
  }
}

TEST(DragOutGtk, WithButtonOneUpTheDragDoesNotBegin) {
  DragRig rig;
  OPEN_OR_SKIP(rig);
  DragFolder f("0000000000000000000000000000000a");
  bool ended = false;
  auto answer = rig.drag({"main", f.file.string(), f.folder.string(), {}, [&](const std::string&, bool) { ended = true; }});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "button_up");
  EXPECT_EQ(gtk_drag_source_get_target_list(rig.main_widget()), nullptr) << "left as a drag source";
  // Leaves time for a late call. A refused drag must not report an end, since its folder is still
  // the caller's to remove.
  rig.spin_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(ended);

  auto unknown = rig.drag({"nowhere", f.file.string(), f.folder.string(), {}, {}});
  ASSERT_FALSE(unknown);
  EXPECT_NE(unknown.error(), "button_up");
}

TEST(DragOutGtk, ADropHandsTheFileOverAndItsFolderGoesAfterTheHold) {
  DragRig rig;
  OPEN_OR_SKIP(rig);
  DragFolder f("0123456789abcdef0123456789abcdef");
  std::optional<bool> failed;
  std::chrono::steady_clock::time_point ended_at;
  DragJob job{"main", f.file.string(), f.folder.string(), jpeg_of(20, 300), [&](const std::string& folder, bool fail) {
                failed = fail;
                ended_at = std::chrono::steady_clock::now();
                md::files::dragout_end(folder, fail);
              }};

  // The main window was placed at (1300, 20) with a size of 280 x 260, so this point lies inside
  // it and the press belongs to the widget the drag starts from.
  rig.pointer_to(1400, 120);
  rig.button(true);
  // The answer arrives once the drag has begun, not when it is over. The end is reported
  // separately through the job's callback, which the test waits for after the release.
  auto answer = rig.drag(std::move(job));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_NE(gtk_drag_source_get_target_list(rig.main_widget()), nullptr);

  // The target covers about y 420 to 680, so the button is released over it and the drop is taken.
  rig.pointer_to(1420, 540);
  rig.button(false);
  ASSERT_TRUE(rig.spin_until([&] { return failed.has_value(); }, std::chrono::seconds(10))) << "the drag did not end";
  EXPECT_FALSE(*failed);
  // The file name has spaces, which a file address escapes. Building the expected address with
  // GLib's own function avoids comparing against a differently escaped one.
  gchar* uri = g_filename_to_uri(f.file.c_str(), nullptr, nullptr);
  EXPECT_EQ(rig.received_uris, std::vector<std::string>{uri});
  g_free(uri);
  EXPECT_EQ(rig.received_bytes, "the plain photo 0123456789abcdef0123456789abcdef");
  EXPECT_EQ(gtk_drag_source_get_target_list(rig.main_widget()), nullptr) << "still a drag source after the end";

  // The copy stays while the receiving program may read it, then its folder goes.
  rig.spin_for(std::chrono::seconds(2));
  EXPECT_TRUE(present(f.file));
  ASSERT_TRUE(rig.spin_until([&] { return !present(f.folder); }, std::chrono::seconds(45)));
  // ended_at is taken just before dragout_end is called, so the time since then can't be shorter
  // than the hold unless the folder was removed early. Only the folder of this drag goes; its
  // parent stays.
  EXPECT_GE(std::chrono::steady_clock::now() - ended_at, md::files::kDragoutDropHold);
  EXPECT_TRUE(fs::is_directory(f.root / "dragout"));
}

TEST(DragOutGtk, ADragThatFailsRemovesItsFolderAtOnceAndTheNextStartsClean) {
  DragRig rig;
  OPEN_OR_SKIP(rig);
  const struct {
    std::string what;
    std::string hex;
    std::vector<std::uint8_t> icon;
    bool escape;  // else the button goes up where no window takes files
  } cases[] = {
      {"Escape, with an icon", "000000000000000000000000000000e1", jpeg_of(300, 20), true},
      {"released on the bare screen, with an unreadable icon", "000000000000000000000000000000e2",
       {0xff, 0xd8, 0xff, 0x00, 0x01}, false},
      {"released on the bare screen, with no icon", "000000000000000000000000000000e3", {}, false},
  };
  // One rig serves all the cases, so a drag source or a held button left by one would spoil the
  // next.
  for (const auto& c : cases) {
    DragFolder f(c.hex);
    std::optional<bool> failed;
    rig.pointer_to(1400, 120);
    rig.button(true);
    auto answer = rig.drag({"main", f.file.string(), f.folder.string(), c.icon, [&](const std::string& folder, bool fail) {
                              failed = fail;
                              md::files::dragout_end(folder, fail);
                            }});
    ASSERT_TRUE(answer) << c.what << ": " << answer.error();
    if (c.escape) {
      rig.pointer_to(1450, 200);
      rig.key(XK_Escape);
      rig.button(false);
    } else {
      // This point is 200 pixels below the target's lower edge at y 680, so no window of this test
      // takes the drop and the drag ends as failed.
      rig.pointer_to(1450, 880);
      rig.button(false);
    }
    ASSERT_TRUE(rig.spin_until([&] { return failed.has_value(); }, std::chrono::seconds(10))) << c.what;
    EXPECT_TRUE(*failed) << c.what;
    EXPECT_TRUE(rig.spin_until([&] { return !present(f.folder); }, std::chrono::seconds(5))) << c.what;
    EXPECT_TRUE(rig.received_uris.empty()) << c.what;
    EXPECT_EQ(gtk_drag_source_get_target_list(rig.main_widget()), nullptr) << c.what;
  }
}
