// The open-file dialog on a real display: the page's `file_pick` and `files_pick` open the
// desktop's chooser modal to the main window, and pressing Open gives the page the file.
#include "shell/file_dialog.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "files/picks.hpp"
#include "files/window_hook.hpp"
#include "shell/page_rig.hpp"
#include "support/command_harness.hpp"
#include "support/replies.hpp"

// Last: X11's macros would break the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

namespace {

namespace fs = std::filesystem;
using melvok_test::PageRig;

// Runs the page's pick commands in a live main window, finds the chooser they raise among GTK's
// toplevels, works it through GTK calls and checks the answer the page gets. A pick test goes
// invoke, wait_chooser, press_open or Cancel, then answer_of, and each wait goes through the rig's
// spin_until so that GTK and the web view can get on with their work. The tests share one rig, so
// a test that moves the view, hides the window or sets a hook puts it back. The last tests leave
// the commands aside: they check the caller's window, the close hook and a real X11 drag from a
// second window.
bool has_display() { return std::getenv("DISPLAY") != nullptr || std::getenv("WAYLAND_DISPLAY") != nullptr; }

// The file chooser dialog on screen (the native dialog's own window without a portal).
GtkFileChooserDialog* shown_chooser() {
  GtkFileChooserDialog* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* it = all; it != nullptr; it = it->next) {
    // The visibility test matters: a chooser that is hidden but not yet destroyed is still a
    // toplevel, and counting it would make a finished dialog look open.
    if (GTK_IS_FILE_CHOOSER_DIALOG(it->data) && gtk_widget_get_visible(GTK_WIDGET(it->data))) {
      found = GTK_FILE_CHOOSER_DIALOG(it->data);
    }
  }
  // Frees only the list's links. The widgets belong to GTK, so the returned pointer is borrowed
  // and is good only while the dialog lives.
  g_list_free(all);
  return found;
}

// The first tree view inside `widget` (the chooser's list of files).
GtkTreeView* file_list(GtkWidget* widget) {
  if (GTK_IS_TREE_VIEW(widget)) return GTK_TREE_VIEW(widget);
  // A leaf widget ends the recursion; null tells the level above to try the next child.
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GtkTreeView* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* it = children; it != nullptr && found == nullptr; it = it->next) {
    GtkTreeView* inner = file_list(GTK_WIDGET(it->data));
    // The places sidebar is a list box; the files are in the one tree view that lists a model.
    if (inner != nullptr && gtk_tree_view_get_model(inner) != nullptr) found = inner;
  }
  g_list_free(children);
  return found;
}

// Whether the replies file the page reads lists `answer` among the successes of `command`.
bool listed(const std::string& command, const nlohmann::ordered_json& answer) {
  std::ifstream in(std::string(MELVOK_SOURCE_DIR) + "/tests/fixtures/page/replies-files.json");
  const auto file = nlohmann::json::parse(in);
  // `at` throws when the file has no entry for the command, so an unknown command fails the test
  // with an exception instead of passing as "not listed".
  for (const auto& entry : file.at("commands").at(command).at("success")) {
    if (melvok_desktop::testing::reply_matches(entry, answer.dump())) return true;
  }
  return false;
}

// gtest builds a new fixture for each test, so `data` and `files` are fresh each time while `rig`
// points at the one shared window.
class FileDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(has_display()) << "desktop tests run under scripts/desktop-env";
    // Through a portal the dialog would belong to another process, and shown_chooser, which looks
    // at this process's toplevels, would not find it.
    g_setenv("GTK_USE_PORTAL", "0", TRUE);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    // One application object for the whole process: the program's dispatcher keeps its
    // services by application.
    static PageRig* shared = nullptr;
    // Made by the first test and never deleted; later tests get the window in the state the one
    // before left it.
    if (shared == nullptr) {
      shared = new PageRig();
      ASSERT_TRUE(shared->open()) << "the main window did not load its page";
    }
    rig = shared;
    files = data.root / "files";
    fs::create_directories(files);
  }
  // A chooser a failed test left open would hold the main window's input.
  void TearDown() override {
    // A failed ASSERT in SetUp returns before `rig` is set, and gtest runs TearDown all the same.
    if (rig == nullptr) return;
    while (GtkFileChooserDialog* left = shown_chooser()) {
      gtk_dialog_response(GTK_DIALOG(left), GTK_RESPONSE_CANCEL);
      // The wait ends as soon as another chooser or none is showing; the loop then cancels that
      // one too.
      rig->spin_until([&] { return shown_chooser() != left; }, std::chrono::seconds(2));
    }
  }

  // Starts a command from the page; `done` and `text` tell its answer (JSON, or "error: ...").
  struct Pending {
    // Set after `text` is filled, so whoever sees true can read the whole answer.
    bool done = false;
    std::string text;
  };
  // Returns at once; the answer comes later through the callback. `args` is a JavaScript
  // expression, such as {media: true}, and both strings are pasted in unescaped, so `name` must
  // hold no single quote.
  std::shared_ptr<Pending> invoke(const std::string& name, const std::string& args) {
    auto pending = std::make_shared<Pending>();
    // WebKit runs this as the body of an async function, which is why `await` and `return` work at
    // the top level. The catch turns a rejected command into ordinary text, so it reaches the
    // callback as a value and not as a GError.
    const std::string body = "try { return JSON.stringify(await window.__MELVOK__.invoke('" + name + "', " + args +
                             ")); } catch (e) { return 'error: ' + String(e); }";
    // Length -1 means the body ends at its zero byte. The callback gets its own heap-held
    // shared_ptr, so the Pending outlives a test that gave up waiting.
    webkit_web_view_call_async_javascript_function(
        rig->app().webview("main"), body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          auto* p = static_cast<std::shared_ptr<Pending>*>(data);
          GError* error = nullptr;
          JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
          if (v == nullptr) {
            (*p)->text = std::string("error: ") + (error != nullptr ? error->message : "?");
            if (error != nullptr) g_error_free(error);
          } else {
            char* s = jsc_value_to_string(v);
            (*p)->text = s != nullptr ? s : "";
            g_free(s);
            g_object_unref(v);
          }
          (*p)->done = true;
          // Drops the callback's share only; the test's own shared_ptr still holds the answer.
          delete p;
        },
        new std::shared_ptr<Pending>(pending));
    return pending;
  }

  // Gives null after 20 s without a chooser, so callers assert on the result before using it. The
  // pointer is borrowed.
  GtkFileChooserDialog* wait_chooser() {
    GtkFileChooserDialog* dialog = nullptr;
    rig->spin_until([&] { return (dialog = shown_chooser()) != nullptr; }, std::chrono::seconds(20));
    return dialog;
  }

  // Selects `paths` (several: every file of their folder, as Ctrl+A does) and presses Open.
  void press_open(GtkFileChooserDialog* dialog, const std::vector<fs::path>& paths) {
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    // Only the first path's folder is opened: `paths` must not be empty, and all of them must lie
    // in that one folder.
    gtk_file_chooser_set_current_folder(chooser, paths.front().parent_path().c_str());
    // The folder loads in the background; selections wait for it.
    rig->spin_until([] { return false; }, std::chrono::milliseconds(500));
    guint n = 0;
    // Selecting is tried again on each round, because an attempt made before the folder has loaded
    // selects nothing; reading the names back decides when it worked. A failure here returns from
    // press_open only, and the calling test goes on to answer_of.
    ASSERT_TRUE(rig->spin_until(
        [&] {
          if (paths.size() == 1) {
            gtk_file_chooser_select_filename(chooser, paths.front().c_str());
          } else if (GtkTreeView* list = file_list(GTK_WIDGET(dialog))) {
            // Takes everything the folder lists, so the folder must hold exactly `paths`. With
            // a.png and b.mp4 the count reaches 2 and the wait ends; a third file would make it 3
            // and the wait would run out.
            gtk_tree_selection_select_all(gtk_tree_view_get_selection(list));  // as Ctrl+A does
          }
          GSList* names = gtk_file_chooser_get_filenames(chooser);
          n = g_slist_length(names);
          // Both the list and the names in it belong to the caller.
          g_slist_free_full(names, g_free);
          return n == paths.size();
        },
        std::chrono::seconds(20)))
        << "the chooser selected " << n << " of the files; folder " << gtk_file_chooser_get_current_folder(chooser)
        << " one " << (gtk_file_chooser_get_filename(chooser) ? gtk_file_chooser_get_filename(chooser) : "none");
    // Clicking the real Accept button takes the path a user takes, rather than sending the
    // response directly.
    GtkWidget* open = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    ASSERT_NE(open, nullptr);
    gtk_button_clicked(GTK_BUTTON(open));
  }

  // An "error: ..." answer comes back as a JSON string, so a caller's is_object or is_array check
  // fails and prints the message. After a timeout the text is still empty and parsing it throws.
  nlohmann::ordered_json answer_of(const std::shared_ptr<Pending>& pending) {
    EXPECT_TRUE(rig->spin_until([&] { return pending->done; }, std::chrono::seconds(20)));
    // rfind with position 0 can match only at the start, which makes it a "starts with" test.
    if (pending->text.rfind("error: ", 0) == 0) return pending->text;
    return nlohmann::ordered_json::parse(pending->text);
  }

  melvok_desktop::testing::TempData data;
  fs::path files;
  // Borrowed from the static in SetUp, and null until SetUp has got through its checks.
  PageRig* rig = nullptr;
};

TEST_F(FileDialog, FilePickOpensTheChooserOnTheMainWindowAndGivesThePickedFile) {
  const fs::path photo = files / "photo.png";
  // The length is given because the bytes contain zeros: without it the string would stop after
  // the first 8. 8 signature bytes, 4 length bytes, "IHDR" and four dots make the 20 checked
  // below. The temporary stream closes at the end of the statement, so the file is complete before
  // the dialog reads it.
  std::ofstream(photo, std::ios::binary) << std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR....", 20);
  auto pending = invoke("file_pick", "{media: true}");
  GtkFileChooserDialog* dialog = wait_chooser();
  ASSERT_NE(dialog, nullptr) << "no chooser came up";
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Send a photo or a video");
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), rig->app().window("main"));
  EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog)));
  GSList* filters = gtk_file_chooser_list_filters(GTK_FILE_CHOOSER(dialog));
  ASSERT_EQ(g_slist_length(filters), 1u);
  EXPECT_STREQ(gtk_file_filter_get_name(GTK_FILE_FILTER(filters->data)), "Photos and videos");
  // Frees the list alone; the filters stay with the chooser.
  g_slist_free(filters);
  press_open(dialog, {photo});
  const auto picked = answer_of(pending);
  ASSERT_TRUE(picked.is_object()) << picked.dump();
  EXPECT_EQ(picked["name"], "photo.png");
  EXPECT_EQ(picked["size"], 20);
  EXPECT_EQ(picked["picture"], true);
  const std::string token = picked["token"];
  EXPECT_EQ(token.size(), 36u);
  EXPECT_TRUE(listed("file_pick", picked)) << picked.dump();

  // Closing the dialog without a choice answers null and keeps the pick.
  auto closed = invoke("file_pick", "{media: false}");
  dialog = wait_chooser();
  ASSERT_NE(dialog, nullptr);
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Send a file");
  gtk_button_clicked(GTK_BUTTON(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL)));
  const auto none = answer_of(closed);
  // The answer is JSON null, not an error string, so a closed dialog can be told from a failed
  // command.
  EXPECT_EQ(none, nullptr);
  EXPECT_TRUE(listed("file_pick", none));
  // Uses the first pick's token after the cancelled one, which shows that the cancel did not
  // replace it.
  auto still = invoke("pick_picture", "{token: '" + token + "'}");
  const auto data_text = answer_of(still);
  ASSERT_TRUE(data_text.is_string()) << data_text.dump();
  EXPECT_EQ(data_text.get<std::string>().rfind("data:image/png;base64,", 0), 0u) << data_text.dump();
}

TEST_F(FileDialog, FilesPickListsTheChosenFilesInOneDialog) {
  const fs::path a = files / "a.png";
  const fs::path b = files / "b.mp4";
  std::ofstream(a, std::ios::binary) << std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  // The literal is split after \x18 because the "f" of "ftyp" is a hex digit and would be read as
  // part of the escape. 4 + 8 + 4 bytes make 16.
  std::ofstream(b, std::ios::binary) << std::string("\0\0\0\x18" "ftypmp42\0\0\0\0", 16);
  auto pending = invoke("files_pick", "{}");
  GtkFileChooserDialog* dialog = wait_chooser();
  ASSERT_NE(dialog, nullptr);
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Send photos or videos");
  EXPECT_TRUE(gtk_file_chooser_get_select_multiple(GTK_FILE_CHOOSER(dialog)));
  press_open(dialog, {a, b});
  const auto listed = answer_of(pending);
  ASSERT_TRUE(listed.is_array()) << listed.dump();
  ASSERT_EQ(listed.size(), 2u);
  // Compared as a set, so either order of the two files passes.
  std::set<std::string> names{listed[0]["name"], listed[1]["name"]};
  EXPECT_EQ(names, (std::set<std::string>{"a.png", "b.mp4"}));
  for (const auto& item : listed) {
    const bool video = item["name"] == "b.mp4";
    EXPECT_EQ(item["picture"], !video);
    EXPECT_EQ(item["video"], video);
  }
  // The local `listed` hides the function of that name; the leading :: reaches the function.
  EXPECT_TRUE(::listed("files_pick", listed)) << listed.dump();

  // Cancelling the next pick answers no files and keeps the listed ones.
  auto cancelled = invoke("files_pick", "{}");
  dialog = wait_chooser();
  ASSERT_NE(dialog, nullptr);
  gtk_button_clicked(GTK_BUTTON(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL)));
  const auto empty = answer_of(cancelled);
  // Here a cancel gives an empty array, where file_pick gives null.
  EXPECT_EQ(empty, nlohmann::ordered_json::array());
  EXPECT_TRUE(::listed("files_pick", empty));
  // The order is open here too, so the photo's token is looked up by name.
  const std::string photo_token = listed[0]["name"] == "a.png" ? listed[0]["token"] : listed[1]["token"];
  const auto photo = answer_of(invoke("several_picture", "{token: '" + photo_token + "'}"));
  ASSERT_TRUE(photo.is_string()) << photo.dump();
  EXPECT_EQ(photo.get<std::string>().rfind("data:image/png;base64,", 0), 0u);
}

TEST_F(FileDialog, AViewThatIsNotTheWholeWindowGetsTheShellsError) {
  auto& app = rig->app();
  GtkWindow* window = app.window("main");
  GtkWidget* view = GTK_WIDGET(app.webview("main"));
  // The starting state has to be right first: with the view as the window's whole content the
  // label resolves, and an unknown label does not.
  ASSERT_TRUE(melvok_desktop::shell::caller_window(app, "main"));
  EXPECT_FALSE(melvok_desktop::shell::caller_window(app, "nowhere"));
  // Put the view beside another widget.
  g_object_ref(view);
  // Removing the view drops the container's reference; the one taken above keeps the view alive
  // until the box holds it.
  gtk_container_remove(GTK_CONTAINER(window), view);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(box), gtk_label_new("beside"), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), view, TRUE, TRUE, 0);
  g_object_unref(view);
  // The window's child is now the box and the view sits one level deeper, which is the state
  // caller_window has to refuse.
  gtk_container_add(GTK_CONTAINER(window), box);
  auto refused = melvok_desktop::shell::caller_window(app, "main");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), melvok_desktop::shell::kNotOwnWindow);
  std::optional<melvok_desktop::shell::DialogChoice> choice;
  // No main loop runs between this call and the checks, so the refusal has to reach the callback
  // before file_dialog_open returns.
  melvok_desktop::shell::file_dialog_open(app, "main", {"t", {}, false},
                                          [&](melvok_desktop::shell::DialogChoice c) { choice = std::move(c); });
  // Two layers: the optional shows that the callback ran, and the DialogChoice inside it holds the
  // error.
  ASSERT_TRUE(choice);
  ASSERT_FALSE(*choice);
  EXPECT_EQ(choice->error(), melvok_desktop::shell::kNotOwnWindow);
  EXPECT_EQ(shown_chooser(), nullptr) << "no dialog without a window of its own";
  // The view goes back as the window's whole content.
  g_object_ref(view);
  gtk_container_remove(GTK_CONTAINER(box), view);
  // The window held the box's last reference, so the box and its label go away here.
  gtk_container_remove(GTK_CONTAINER(window), box);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_object_unref(view);
  // Confirms the window is whole again for the tests that share it.
  EXPECT_TRUE(melvok_desktop::shell::caller_window(app, "main"));
}

TEST_F(FileDialog, ClosingTheMainWindowWhileTheHookKeepsItHidesIt) {
  auto& app = rig->app();
  int told = 0;
  // Answers true only for a close request on "main", which keeps that window; for everything else
  // it answers false.
  app.set_window_event_hook([&](melvok_desktop::shell::App&, const std::string& label,
                                const melvok_desktop::shell::WindowEvent& event) {
    if (event.kind != melvok_desktop::shell::WindowEventKind::close_requested || label != "main") return false;
    ++told;
    return true;
  });
  GtkWindow* window = app.window("main");
  ASSERT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window)));
  gtk_window_close(window);
  // gtk_window_close only asks for the close, and the request is handled later in the main loop.
  ASSERT_TRUE(rig->spin_until([&] { return told == 1; }, std::chrono::seconds(5)));
  // The hook is told before the window is dealt with, so this leaves time for the hiding to
  // happen.
  rig->spin_until([] { return false; }, std::chrono::milliseconds(100));
  EXPECT_EQ(app.window("main"), window) << "the window is kept";
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(window))) << "and hidden";
  // The hook refers to the local `told`, so it has to be gone before the test returns.
  app.set_window_event_hook({});
  gtk_widget_show(GTK_WIDGET(window));
}

}  // namespace

namespace {

// A window of its own that offers one file as "text/uri-list" when button 1 drags from it.
struct FileSource {
  GtkWidget* window = nullptr;
  std::string uri;
  explicit FileSource(const fs::path& path) {
    gchar* u = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    // Each entry of a text/uri-list ends in CR LF.
    uri = std::string(u) + "\r\n";
    g_free(u);
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 120, 120);
    gtk_window_move(GTK_WINDOW(window), 1300, 700);
    // An event box has an input window of its own, which gives the drag source button events to
    // start from.
    GtkWidget* box = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(window), box);
    // Flags 0 put no limit on where the target may go, so a drop on another window of this same
    // process is allowed.
    GtkTargetEntry target{const_cast<gchar*>("text/uri-list"), 0, 0};
    gtk_drag_source_set(box, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
    // The handler keeps `this`, so a FileSource must not be copied or moved while its window
    // exists.
    g_signal_connect(box, "drag-data-get",
                     G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer self) {
                       const auto& text = static_cast<FileSource*>(self)->uri;
                       // 8 is the bits per unit; the size leaves out the string's closing zero
                       // byte.
                       gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8,
                                              reinterpret_cast<const guchar*>(text.data()), static_cast<gint>(text.size()));
                     }),
                     this);
    gtk_widget_show_all(window);
  }
  ~FileSource() { gtk_widget_destroy(window); }
};

TEST_F(FileDialog, AFileDraggedOntoTheMainWindowBecomesThePickAndTheDropNews) {
  auto& app = rig->app();
  const fs::path file = files / "dropped.txt";
  std::ofstream(file) << "dropped";
  app.set_window_event_hook(melvok_desktop::files::window_events_hook(melvok_desktop::files::WindowHookParts{}));
  auto drops = app.state<melvok_desktop::files::Drops>();
  auto picks = app.state<melvok_desktop::files::Picks>();
  {
    // News left by earlier tests would upset the counts of 1 and 2 awaited below.
    std::lock_guard guard(drops->mutex);
    drops->queue.clear();
  }
  // Both windows away from the corner where the windows of other tests open, and on top.
  GtkWindow* main = app.window("main");
  gtk_window_move(main, 1400, 200);
  FileSource source(file);
  rig->spin_until([] { return false; }, std::chrono::milliseconds(300));
  gdk_window_raise(gtk_widget_get_window(GTK_WIDGET(main)));
  // Raised last, so that the press lands on the source where the two windows might overlap.
  gdk_window_raise(gtk_widget_get_window(source.window));
  rig->spin_until([] { return false; }, std::chrono::milliseconds(100));

  Display* x = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  const auto move = [&](int px, int py) {
    // Screen -1 is the one the pointer is on. The last argument is a delay, and CurrentTime is 0,
    // so the event goes out without one.
    XTestFakeMotionEvent(x, -1, px, py, CurrentTime);
    // Xlib buffers requests; without the flush the event could stay in this process during the
    // pause.
    XFlush(x);
    rig->spin_until([] { return false; }, std::chrono::milliseconds(40));
  };
  // The source asks for 120 by 120 at (1300, 700), so (1360, 760) is its middle.
  move(1360, 760);
  XTestFakeButtonEvent(x, 1, True, CurrentTime);
  XFlush(x);
  rig->spin_until([] { return false; }, std::chrono::milliseconds(60));
  // Twenty small moves, as a drag needs motion and not one jump. Each goes 7 right and 15 up,
  // ending at (1500, 460), which is 100 right of and 260 below the corner asked for the main
  // window.
  for (int step = 1; step <= 20; ++step) move(1360 + step * 7, 760 - step * 15);
  // Locks for one reading at a time; holding the mutex through spin_until would block whatever
  // fills the queue.
  const auto queued = [&] {
    std::lock_guard guard(drops->mutex);
    return drops->queue.size();
  };
  // EXPECT and not ASSERT: the test must go on to release the button, or it would stay pressed for
  // whatever runs next.
  EXPECT_TRUE(rig->spin_until([&] { return queued() >= 1; }, std::chrono::seconds(5))) << "no \"over\" came";
  XTestFakeButtonEvent(x, 1, False, CurrentTime);
  XFlush(x);
  ASSERT_TRUE(rig->spin_until([&] { return queued() >= 2; }, std::chrono::seconds(5))) << "no drop came";
  // Gives a stray "leave" time to arrive, so that the count of exactly 2 means something.
  rig->spin_until([] { return false; }, std::chrono::milliseconds(200));
  std::vector<melvok_desktop::files::DropNews> news;
  {
    std::lock_guard guard(drops->mutex);
    news.assign(drops->queue.begin(), drops->queue.end());
    drops->queue.clear();
  }
  // The hook and the position are put back before the assertions, since a failed ASSERT returns at
  // once.
  app.set_window_event_hook({});
  gtk_window_move(main, 0, 0);
  ASSERT_EQ(news.size(), 2u) << "a drop is not also a leave";
  EXPECT_EQ(news[0].kind, "over");
  EXPECT_EQ(news[1].kind, "drop");
  ASSERT_TRUE(news[1].picked);
  EXPECT_EQ(news[1].picked->name, "dropped.txt");
  // "dropped" is 7 bytes, written without a newline.
  EXPECT_EQ(news[1].picked->size, 7u);
  EXPECT_EQ(news[1].more, 0u);
  std::lock_guard guard(picks->mutex);
  ASSERT_TRUE(picks->current);
  EXPECT_EQ(picks->current->path, file);
  // The page's news and the stored pick carry the same token, so the page can use the dropped file
  // as it would a chosen one.
  EXPECT_EQ(picks->current->token, news[1].picked->token);
}

}  // namespace
