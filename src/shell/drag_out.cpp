#include "shell/drag_out.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <future>
#include <limits>
#include <memory>
#include <optional>

#include "shell/app.hpp"
#include "shell/file_dialog.hpp"

namespace melvok_desktop::shell {
namespace {

constexpr int kIconSide = 96;
constexpr int kIconLeast = 8;

// The one answer of a job handed to the main thread; a job destroyed without answering
// answers "no_answer".
class AnswerOnce {
 public:
  std::future<Status> future() { return promise_.get_future(); }
  void answer(Status status) {
    if (answered_) return;
    answered_ = true;
    promise_.set_value(std::move(status));
  }
  ~AnswerOnce() { answer(fail("no_answer")); }

 private:
  std::promise<Status> promise_;
  bool answered_ = false;
};

// What the three signal handlers of one drag share; main thread only.
struct DragState {
  GtkWidget* widget = nullptr;
  std::vector<gulong> handlers;
  bool failed = false;
  std::string uri;
  std::optional<std::string> folder;  // taken by the first drag end
  std::function<void(const std::string&, bool)> ended;

  // The widget stops being a drag source, so the next drag-out starts clean.
  void unset() {
    std::vector<gulong> ids;
    ids.swap(handlers);
    for (gulong id : ids) g_signal_handler_disconnect(widget, id);
    gtk_drag_source_unset(widget);
  }
};

using Shared = std::shared_ptr<DragState>;

Shared& shared_of(gpointer data) { return *static_cast<Shared*>(data); }

void shared_free(gpointer data, GClosure*) { delete static_cast<Shared*>(data); }

gulong connect(const Shared& state, const char* signal, GCallback handler) {
  const gulong id = g_signal_connect_data(state->widget, signal, handler, new Shared(state), &shared_free,
                                          static_cast<GConnectFlags>(0));
  state->handlers.push_back(id);
  return id;
}

void on_drag_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer user) {
  Shared state = shared_of(user);
  gchar* uris[] = {state->uri.data(), nullptr};
  gtk_selection_data_set_uris(data, uris);
}

gboolean on_drag_failed(GtkWidget*, GdkDragContext*, GtkDragResult, gpointer user) {
  shared_of(user)->failed = true;
  return FALSE;  // the toolkit's own handling of a failed drag goes on
}

void on_drag_end(GtkWidget*, GdkDragContext*, gpointer user) {
  Shared state = shared_of(user);  // kept while the handlers, and their copies, go
  state->unset();
  if (!state->folder) return;
  std::string folder = std::move(*state->folder);
  state->folder.reset();
  if (state->ended) state->ended(folder, state->failed);
}

bool button1_held(GtkWidget* widget) {
  GdkDisplay* display = gtk_widget_get_display(widget);
  GdkSeat* seat = display != nullptr ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  GdkWindow* window = gtk_widget_get_window(widget);
  if (pointer == nullptr || window == nullptr) return false;
  GdkModifierType mask{};
  gdk_window_get_device_position(window, pointer, nullptr, nullptr, &mask);
  return (mask & GDK_BUTTON1_MASK) != 0;
}

// One side of the icon after scaling by `scale`: truncated into the int range (not-a-number
// gives 0), then at least 8.
int icon_side(int side, double scale) {
  double v = std::trunc(static_cast<double>(side) * scale);
  int out = 0;
  if (std::isnan(v)) {
    out = 0;
  } else if (v >= static_cast<double>(std::numeric_limits<int>::max())) {
    out = std::numeric_limits<int>::max();
  } else if (v <= static_cast<double>(std::numeric_limits<int>::min())) {
    out = std::numeric_limits<int>::min();
  } else {
    out = static_cast<int>(v);
  }
  return std::max(out, kIconLeast);
}

// Sets the drag's icon from the picture; an unreadable picture leaves the toolkit's icon.
void icon_set(GdkDragContext* context, const std::vector<std::uint8_t>& icon) {
  if (icon.empty()) return;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  GError* error = nullptr;
  const bool written = gdk_pixbuf_loader_write(loader, icon.data(), icon.size(), &error) != FALSE;
  g_clear_error(&error);
  // Closed in every case; a close after a failed write only reports the failure again.
  const bool closed = gdk_pixbuf_loader_close(loader, &error) != FALSE;
  g_clear_error(&error);
  GdkPixbuf* picture = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (picture != nullptr) {
    const auto [width, height] =
        drag_icon_size(gdk_pixbuf_get_width(picture), gdk_pixbuf_get_height(picture));
    if (GdkPixbuf* scaled = gdk_pixbuf_scale_simple(picture, width, height, GDK_INTERP_BILINEAR)) {
      gtk_drag_set_icon_pixbuf(context, scaled, width / 2, height / 2);
      g_object_unref(scaled);
    }
  }
  g_object_unref(loader);
}

}  // namespace

std::pair<int, int> drag_icon_size(int width, int height) {
  const double w = width < 2 ? 1.0 : static_cast<double>(width);
  const double h = height < 2 ? 1.0 : static_cast<double>(height);
  double scale = std::min(kIconSide / w, kIconSide / h);
  scale = std::min(scale, 1.0);
  return {icon_side(width, scale), icon_side(height, scale)};
}

Status drag_out_begin(App& app, DragJob job) {
  // The drag starts from the top-level window of the calling page: its GDK window reports
  // the pointer wherever the page is.
  auto window = caller_window(app, job.label);
  if (!window) return fail(std::move(window.error()));
  GtkWidget* widget = GTK_WIDGET(*window);
  if (!button1_held(widget)) return fail("button_up");

  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(job.file.c_str(), nullptr, &error);
  if (uri == nullptr) {
    std::string text = error != nullptr ? error->message : "the file has no address";
    g_clear_error(&error);
    return fail(std::move(text));
  }

  auto state = std::make_shared<DragState>();
  state->widget = widget;
  state->uri = uri;
  g_free(uri);
  state->folder = std::move(job.folder);
  state->ended = std::move(job.ended);

  gtk_drag_source_set(state->widget, GDK_BUTTON1_MASK, nullptr, 0, GDK_ACTION_COPY);
  gtk_drag_source_add_uri_targets(state->widget);
  connect(state, "drag-data-get", G_CALLBACK(on_drag_data_get));
  connect(state, "drag-failed", G_CALLBACK(on_drag_failed));
  connect(state, "drag-end", G_CALLBACK(on_drag_end));

  GtkTargetList* targets = gtk_drag_source_get_target_list(state->widget);
  if (targets == nullptr) {
    state->unset();
    return fail("no_targets");
  }
  GdkDragContext* context =
      gtk_drag_begin_with_coordinates(state->widget, targets, GDK_ACTION_COPY, 1, nullptr, -1, -1);
  if (context == nullptr) {
    state->unset();
    return fail("drag_not_begun");
  }
  icon_set(context, job.icon);
  return {};
}

Status drag_out_run(App& app, DragJob job) {
  auto answer = std::make_shared<AnswerOnce>();
  auto future = answer->future();
  const bool handed = app.post_to_main([&app, answer, job = std::move(job)]() mutable {
    answer->answer(drag_out_begin(app, std::move(job)));
  });
  if (!handed) return fail("the main loop has ended");
  answer.reset();  // from now on only the job holds it: dropped unrun, it answers "no_answer"
  return future.get();
}

}  // namespace melvok_desktop::shell
