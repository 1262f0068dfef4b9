#include "shell/window_events.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>

#include "shell/app.hpp"

namespace melvok_desktop::shell {
namespace {

constexpr const char* kUriList = "text/uri-list";

// What one web view knows of the file drag over it.
struct DropTarget {
  App* app = nullptr;
  std::string label;
  GdkDragContext* drag = nullptr;  // the file drag over the view, not referenced
  bool asked = false;              // its paths were asked for on entering
  bool dropping = false;           // its paths were asked for on the drop
  guint leave_source = 0;          // the pending "left", cancelled by a drop that follows
};

GdkAtom uri_list_target(GdkDragContext* context) {
  const GdkAtom wanted = gdk_atom_intern_static_string(kUriList);
  for (GList* it = gdk_drag_context_list_targets(context); it != nullptr; it = it->next) {
    if (GDK_POINTER_TO_ATOM(it->data) == wanted) return wanted;
  }
  return GDK_NONE;
}

void tell(DropTarget& t, WindowEventKind kind, std::vector<std::string> paths = {}) {
  t.app->window_event(t.label, WindowEvent{kind, std::move(paths)});
}

void forget(DropTarget& t) {
  t.drag = nullptr;
  t.asked = false;
  t.dropping = false;
}

gboolean left_now(gpointer data) {
  auto* t = static_cast<DropTarget*>(data);
  t->leave_source = 0;
  forget(*t);
  tell(*t, WindowEventKind::drag_left);
  return G_SOURCE_REMOVE;
}

gboolean on_drag_motion(GtkWidget* view, GdkDragContext* context, gint, gint, guint time, gpointer data) {
  auto* t = static_cast<DropTarget*>(data);
  const GdkAtom target = uri_list_target(context);
  if (target == GDK_NONE) return FALSE;  // the web view's own drag
  if (t->leave_source != 0 && t->drag == context) {
    // Back in after a leave that has not been told yet: it never left.
    g_source_remove(t->leave_source);
    t->leave_source = 0;
  }
  if (t->drag != context) {
    forget(*t);
    t->drag = context;
  }
  if (!t->asked) {
    t->asked = true;
    gtk_drag_get_data(view, context, target, time);
  }
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

void on_drag_leave(GtkWidget* view, GdkDragContext* context, guint, gpointer data) {
  auto* t = static_cast<DropTarget*>(data);
  if (t->drag != context) return;
  g_signal_stop_emission_by_name(view, "drag-leave");
  // GTK sends a leave before every drop: the "left" waits for the main loop's next turn, and
  // a drop in between cancels it.
  if (t->leave_source == 0) t->leave_source = g_idle_add(&left_now, t);
}

gboolean on_drag_drop(GtkWidget* view, GdkDragContext* context, gint, gint, guint time, gpointer data) {
  auto* t = static_cast<DropTarget*>(data);
  const GdkAtom target = uri_list_target(context);
  if (target == GDK_NONE) return FALSE;
  if (t->leave_source != 0) {
    g_source_remove(t->leave_source);
    t->leave_source = 0;
  }
  t->drag = context;
  t->dropping = true;
  gtk_drag_get_data(view, context, target, time);
  return TRUE;
}

void on_drag_data(GtkWidget* view, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint,
                  guint time, gpointer data) {
  auto* t = static_cast<DropTarget*>(data);
  if (t->drag != context) return;
  g_signal_stop_emission_by_name(view, "drag-data-received");
  std::vector<std::string> paths;
  const gint length = gtk_selection_data_get_length(selection);
  const guchar* bytes = gtk_selection_data_get_data(selection);
  if (length > 0 && bytes != nullptr) {
    paths = uri_list_paths(std::string_view(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length)));
  }
  if (t->dropping) {
    gtk_drag_finish(context, TRUE, FALSE, time);
    forget(*t);
    tell(*t, WindowEventKind::drop, std::move(paths));
  } else {
    tell(*t, WindowEventKind::drag_over, std::move(paths));
  }
}

}  // namespace

std::vector<std::string> uri_list_paths(std::string_view text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string line(text.substr(at, end - at));
    at = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
    if (line.empty() || line.front() == '#') continue;
    gchar* host = nullptr;
    gchar* path = g_filename_from_uri(line.c_str(), &host, nullptr);
    // Not a file URI, or a file of another computer.
    const bool local = path != nullptr && (host == nullptr || host[0] == '\0' || g_strcmp0(host, "localhost") == 0);
    if (local) out.emplace_back(path);
    g_free(path);
    g_free(host);
  }
  return out;
}

std::atomic<bool>& quitting() {
  static std::atomic<bool> flag{false};
  return flag;
}

void drop_target_connect(App& app, const std::string& label) {
  WebKitWebView* view = app.webview(label);
  if (view == nullptr) return;
  auto* t = new DropTarget{&app, label};
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), t);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), t);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), t);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data), t);
  // The target goes with the view; a "left" still pending goes with it.
  g_object_set_data_full(G_OBJECT(view), "melvok-drop-target", t, [](gpointer p) {
    auto* target = static_cast<DropTarget*>(p);
    if (target->leave_source != 0) g_source_remove(target->leave_source);
    delete target;
  });
}

}  // namespace melvok_desktop::shell
