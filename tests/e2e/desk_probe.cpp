// A small desktop client the tray and key tests look at from outside, in one of two roles:
//
//   desk_probe indicator ID   an application indicator (ayatana's library, loaded at run time)
//                             with a menu of a disabled heading and two items. Prints "ready",
//                             then "clicked LABEL" for each item chosen; reads commands on
//                             stdin: "passive", "active" (the indicator's status), "quit".
//   desk_probe grab           grabs Ctrl+Shift+M on the X root window of DISPLAY. Prints
//                             "grabbed" (or "grab failed"), then "pressed ctrl+shift+m" for
//                             each press; ends when stdin closes.
//
// Every line is flushed at once: the test reads them through a pipe.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <dlfcn.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// The few entry points of libayatana-appindicator3 this probe uses, by their C signatures.
// The status values are the library's: passive 0, active 1, attention 2; category 0 is
// "application status".
struct Indicator {
  using New = void* (*)(const char* id, const char* icon, int category);
  using SetStatus = void (*)(void* indicator, int status);
  using SetMenu = void (*)(void* indicator, GtkMenu* menu);
  using SetTitle = void (*)(void* indicator, const char* title);
  New make = nullptr;
  SetStatus set_status = nullptr;
  SetMenu set_menu = nullptr;
  SetTitle set_title = nullptr;
  void* object = nullptr;
};

Indicator indicator;

void on_item(GtkMenuItem* item, gpointer) { say(std::string("clicked ") + gtk_menu_item_get_label(item)); }

gboolean on_command(GIOChannel* channel, GIOCondition condition, gpointer) {
  gchar* line = nullptr;
  gsize length = 0;
  if ((condition & G_IO_IN) == 0 ||
      g_io_channel_read_line(channel, &line, &length, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  std::string command(line, length);
  g_free(line);
  while (!command.empty() && (command.back() == '\n' || command.back() == '\r')) command.pop_back();
  if (command == "passive" || command == "active") {
    indicator.set_status(indicator.object, command == "passive" ? 0 : 1);
    say("status " + command);
  } else if (command == "quit") {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  } else {
    say("unknown command " + command);
  }
  return G_SOURCE_CONTINUE;
}

int run_indicator(int argc, char** argv, const char* id) {
  gtk_init(&argc, &argv);
  void* library = dlopen("libayatana-appindicator3.so.1", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    say(std::string("no indicator library: ") + dlerror());
    return 2;
  }
  indicator.make = reinterpret_cast<Indicator::New>(dlsym(library, "app_indicator_new"));
  indicator.set_status = reinterpret_cast<Indicator::SetStatus>(dlsym(library, "app_indicator_set_status"));
  indicator.set_menu = reinterpret_cast<Indicator::SetMenu>(dlsym(library, "app_indicator_set_menu"));
  indicator.set_title = reinterpret_cast<Indicator::SetTitle>(dlsym(library, "app_indicator_set_title"));
  if (indicator.make == nullptr || indicator.set_status == nullptr || indicator.set_menu == nullptr ||
      indicator.set_title == nullptr) {
    say("the indicator library lacks an entry point");
    return 2;
  }

  GtkWidget* menu = gtk_menu_new();
  GtkWidget* heading = gtk_menu_item_new_with_label("Probe heading");
  gtk_widget_set_sensitive(heading, FALSE);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), heading);
  for (const char* label : {"Answer", "Decline"}) {
    GtkWidget* item = gtk_menu_item_new_with_label(label);
    g_signal_connect(item, "activate", G_CALLBACK(on_item), nullptr);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  gtk_widget_show_all(menu);

  indicator.object = indicator.make(id, "call-start", 0);
  indicator.set_title(indicator.object, "Probe title");
  indicator.set_menu(indicator.object, GTK_MENU(menu));
  indicator.set_status(indicator.object, 1);

  GIOChannel* in = g_io_channel_unix_new(0);
  g_io_add_watch(in, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), &on_command, nullptr);
  say("ready");
  gtk_main();
  g_io_channel_unref(in);
  return 0;
}

bool grab_failed = false;
int on_x_error(Display*, XErrorEvent* event) {
  if (event->error_code == BadAccess) grab_failed = true;
  return 0;
}

int run_grab() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    say("no display");
    return 2;
  }
  XSetErrorHandler(&on_x_error);
  const Window root = DefaultRootWindow(display);
  const KeyCode m = XKeysymToKeycode(display, XK_m);
  // The chord counts whatever the lock keys are: Caps Lock (LockMask) and Num Lock (Mod2).
  for (const unsigned locks : {0U, static_cast<unsigned>(LockMask), static_cast<unsigned>(Mod2Mask),
                               static_cast<unsigned>(LockMask | Mod2Mask)}) {
    XGrabKey(display, m, ControlMask | ShiftMask | locks, root, True, GrabModeAsync, GrabModeAsync);
  }
  XSync(display, False);
  if (grab_failed) {
    say("grab failed");
    return 1;
  }
  say("grabbed");
  const int x = ConnectionNumber(display);
  for (;;) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == KeyPress && event.xkey.keycode == m) say("pressed ctrl+shift+m");
    }
    pollfd fds[2] = {{x, POLLIN, 0}, {0, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if ((fds[1].revents & (POLLIN | POLLHUP)) != 0) {
      char buf[64];
      if (::read(0, buf, sizeof buf) <= 0) break;
    }
  }
  XCloseDisplay(display);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "indicator") == 0) return run_indicator(argc, argv, argv[2]);
  if (argc == 2 && std::strcmp(argv[1], "grab") == 0) return run_grab();
  std::fputs("usage: desk_probe indicator ID | desk_probe grab\n", stderr);
  return 2;
}
