// The own-photo pick on a real display: `ground_photo_pick` opens the desktop's chooser on
// the main window with its title and one filter, and gives the page the picked photo as a
// data URL; closing the chooser gives null, a GIF is refused.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "messages/base64.hpp"
#include "shell/page_rig.hpp"
#include "support/command_harness.hpp"

namespace {

namespace fs = std::filesystem;
using melvok_test::PageRig;

// Returns the visible chooser, or null if there is none; with several, the last in GTK's list
// wins. Only the list itself is freed, as its windows belong to GTK, so the result is borrowed and
// goes stale once the dialog is closed.
GtkFileChooserDialog* shown_chooser() {
  GtkFileChooserDialog* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* it = all; it != nullptr; it = it->next) {
    if (GTK_IS_FILE_CHOOSER_DIALOG(it->data) && gtk_widget_get_visible(GTK_WIDGET(it->data))) {
      found = GTK_FILE_CHOOSER_DIALOG(it->data);
    }
  }
  g_list_free(all);
  return found;
}

// Each test follows one order: invoke starts the command in the page and returns at once,
// wait_chooser runs the main loop until the dialog shows, the test presses a button, and answer_of
// runs the loop again until the page's promise has settled. Nothing moves while the loop isn't
// spinning.
class PhotoPick : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::getenv("DISPLAY") != nullptr) << "desktop tests run under scripts/desktop-env";
    // Keeps the chooser a GTK dialog inside this process. One shown through the desktop portal
    // would belong to another process, where shown_chooser can't find it.
    g_setenv("GTK_USE_PORTAL", "0", TRUE);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    // The main window is opened once and shared by the tests of this process; it is never deleted.
    static PageRig* shared = nullptr;
    if (shared == nullptr) {
      shared = new PageRig();
      ASSERT_TRUE(shared->open()) << "the main window did not load its page";
    }
    rig = shared;
    files = data.root / "files";
    fs::create_directories(files);
  }
  void TearDown() override {
    // rig is null when SetUp stopped before the window was ready.
    if (rig == nullptr) return;
    // A test that failed halfway may leave its chooser open, and the next test would take it for
    // its own.
    while (GtkFileChooserDialog* left = shown_chooser()) {
      gtk_dialog_response(GTK_DIALOG(left), GTK_RESPONSE_CANCEL);
      rig->spin_until([&] { return shown_chooser() != left; }, std::chrono::seconds(2));
    }
  }

  // Owned jointly by the test and the callback, so a late answer still has somewhere to go after
  // the test has given up.
  struct Pending {
    bool done = false;
    std::string text;
  };
  // The answer is JSON text: a null result arrives as "null" and a string with its quotes. A
  // refusal arrives as "error: " and its text. The name goes into the script as it is, so it must
  // hold no quote.
  std::shared_ptr<Pending> invoke(const std::string& name) {
    auto pending = std::make_shared<Pending>();
    const std::string body = "try { return JSON.stringify(await window.__MELVOK__.invoke('" + name +
                             "', {})); } catch (e) { return 'error: ' + String(e); }";
    // The user data is a heap copy of the shared pointer, which keeps Pending alive until the
    // callback has filled it in and deletes the copy.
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
          delete p;
        },
        new std::shared_ptr<Pending>(pending));
    return pending;
  }

  GtkFileChooserDialog* wait_chooser() {
    GtkFileChooserDialog* dialog = nullptr;
    // Stores the result inside the condition, so the dialog is null if none appears within 20
    // seconds.
    rig->spin_until([&] { return (dialog = shown_chooser()) != nullptr; }, std::chrono::seconds(20));
    return dialog;
  }

  void press_open(GtkFileChooserDialog* dialog, const fs::path& path) {
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
    // The condition is never true, so this just runs the main loop for half a second while the
    // chooser loads the folder.
    rig->spin_until([] { return false; }, std::chrono::milliseconds(500));
    // The chooser loads its folder in the background and may not take a selection yet, so the file
    // is selected again until the chooser reports that same path.
    ASSERT_TRUE(rig->spin_until(
        [&] {
          gtk_file_chooser_select_filename(chooser, path.c_str());
          char* name = gtk_file_chooser_get_filename(chooser);
          const bool chosen = name != nullptr && path == name;
          g_free(name);
          return chosen;
        },
        std::chrono::seconds(20)));
    gtk_button_clicked(GTK_BUTTON(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT)));
  }

  // After a timeout the check fails and the text returned is still empty. EXPECT is used because
  // ASSERT can't return from a function that has a result.
  std::string answer_of(const std::shared_ptr<Pending>& pending) {
    EXPECT_TRUE(rig->spin_until([&] { return pending->done; }, std::chrono::seconds(20)));
    return pending->text;
  }

  melvok_desktop::testing::TempData data;
  fs::path files;
  PageRig* rig = nullptr;
};

}  // namespace

TEST_F(PhotoPick, ChooserGivesThePhotoAsADataUrl) {
  // The length of 20 keeps the zero bytes: eight of signature, four of length, "IHDR" and four of
  // filler.
  const std::string bytes("\x89PNG\r\n\x1a\n\0\0\0\rIHDR....", 20);
  const fs::path photo = files / "beach.png";
  std::ofstream(photo, std::ios::binary) << bytes;
  auto pending = invoke("ground_photo_pick");
  GtkFileChooserDialog* dialog = wait_chooser();
  ASSERT_NE(dialog, nullptr) << "no chooser came up";
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Choose a photo");
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), rig->app().window("main"));
  GSList* filters = gtk_file_chooser_list_filters(GTK_FILE_CHOOSER(dialog));
  ASSERT_EQ(g_slist_length(filters), 1u);
  EXPECT_STREQ(gtk_file_filter_get_name(GTK_FILE_FILTER(filters->data)), "Photos");
  g_slist_free(filters);
  press_open(dialog, photo);
  const std::string url =
      "data:image/png;base64," +
      melvok_desktop::messages::base64_text({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  // dump() adds the JSON quotes that the page's JSON.stringify puts around the URL.
  EXPECT_EQ(answer_of(pending), nlohmann::json(url).dump());

  auto closed = invoke("ground_photo_pick");
  dialog = wait_chooser();
  ASSERT_NE(dialog, nullptr);
  gtk_button_clicked(GTK_BUTTON(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL)));
  EXPECT_EQ(answer_of(closed), "null");
}

TEST_F(PhotoPick, AnAnimatedPictureIsRefused) {
  const fs::path gif = files / "moving.heic";  // offered by its name, a GIF inside
  std::ofstream(gif, std::ios::binary) << "GIF89a\x01\0\x01\0\0\0\0;";
  auto pending = invoke("ground_photo_pick");
  GtkFileChooserDialog* dialog = wait_chooser();
  ASSERT_NE(dialog, nullptr);
  press_open(dialog, gif);
  const std::string answer = answer_of(pending);
  // Searches for the code because the page wraps it in its own error text.
  EXPECT_NE(answer.find("not_a_picture"), std::string::npos) << answer;
}
