#include "shell/file_dialog.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cctype>

namespace melvok_desktop::shell {
namespace {

// "jpg" as the glob "*.[jJ][pP][gG]": GTK 3 matches patterns with case.
std::string any_case_pattern(std::string_view extension) {
  std::string out = "*.";
  for (char c : extension) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalpha(u) != 0) {
      out.push_back('[');
      out.push_back(static_cast<char>(std::tolower(u)));
      out.push_back(static_cast<char>(std::toupper(u)));
      out.push_back(']');
    } else if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

struct Pending {
  std::function<void(DialogChoice)> done;
  bool several = false;
  bool answered = false;
  void answer(DialogChoice choice) {
    if (answered) return;
    answered = true;
    if (done) done(std::move(choice));
  }
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  std::vector<std::filesystem::path> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* it = names; it != nullptr; it = it->next) {
      auto* name = static_cast<char*>(it->data);
      // A choice without a local path (a remote location) cannot be read as a file here.
      if (name != nullptr && name[0] != '\0') chosen.emplace_back(name);
      g_free(name);
    }
    g_slist_free(names);
    if (!pending->several && chosen.size() > 1) chosen.resize(1);
  }
  pending->answer(std::move(chosen));
  gtk_native_dialog_destroy(dialog);
  g_object_unref(dialog);  // the reference taken when it was made
}

}  // namespace

Result<GtkWindow*> caller_window(App& app, const std::string& label) {
  GtkWindow* window = label.empty() ? nullptr : app.window(label);
  WebKitWebView* view = label.empty() ? nullptr : app.webview(label);
  if (window == nullptr || view == nullptr || gtk_bin_get_child(GTK_BIN(window)) != GTK_WIDGET(view)) {
    return fail(std::string(kNotOwnWindow));
  }
  return window;
}

void file_dialog_open(App& app, const std::string& label, const FileDialogAsk& ask,
                      std::function<void(DialogChoice)> done) {
  auto parent = caller_window(app, label);
  if (!parent) {
    done(fail(parent.error()));
    return;
  }
  GtkFileChooserNative* native =
      gtk_file_chooser_native_new(ask.title.c_str(), *parent, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(native), ask.several ? TRUE : FALSE);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(native), TRUE);
  for (const auto& filter : ask.filters) {
    GtkFileFilter* f = gtk_file_filter_new();
    gtk_file_filter_set_name(f, filter.name.c_str());
    for (const auto& extension : filter.extensions) gtk_file_filter_add_pattern(f, any_case_pattern(extension).c_str());
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(native), f);  // takes the floating reference
  }
  auto* pending = new Pending{std::move(done), ask.several, false};
  // The pending answer goes with the dialog: a dialog that is finalised without a response
  // (the program quitting) answers as closed without a choice.
  g_signal_connect_data(native, "response", G_CALLBACK(on_response), pending,
                        [](gpointer p, GClosure*) {
                          auto* left = static_cast<Pending*>(p);
                          left->answer(std::vector<std::filesystem::path>{});
                          delete left;
                        },
                        G_CONNECT_DEFAULT);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

}  // namespace melvok_desktop::shell
