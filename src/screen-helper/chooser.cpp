/*
 * Shows a window listing the targets and blocks in its own GTK main loop until the user picks one
 * or cancels, then returns a copy of the chosen target or none. The signal handlers share one
 * Choice on the stack of `choose`, and those that end the dialog go through `finish`, which stores
 * the answer and quits the loop. A row's index is the target's index in the input vector, so both
 * must keep the same order. GTK must be initialised before the call.
 */
#include "chooser.hpp"

#include <gtk/gtk.h>

namespace melvok_screen {
namespace {

// The handlers hold this object's address, so it must outlive the window. An empty `picked` means
// cancelled or not yet answered; `done` tells the two apart.
struct Choice {
  GtkWidget* window = nullptr;
  GtkWidget* list = nullptr;
  GtkWidget* share = nullptr;
  std::optional<int> picked;
  bool done = false;
};

// The first answer wins. A second gtk_main_quit could end an outer main loop as well, so later
// calls do nothing.
void finish(Choice& c, std::optional<int> picked) {
  if (c.done) return;
  c.done = true;
  c.picked = picked;
  gtk_main_quit();
}

// With no row selected the click is ignored and the window stays open.
void on_share(GtkButton*, gpointer data) {
  auto& c = *static_cast<Choice*>(data);
  GtkListBoxRow* row = gtk_list_box_get_selected_row(GTK_LIST_BOX(c.list));
  if (row) finish(c, gtk_list_box_row_get_index(row));
}

void on_cancel(GtkButton*, gpointer data) { finish(*static_cast<Choice*>(data), std::nullopt); }

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  finish(*static_cast<Choice*>(data), std::nullopt);
  // TRUE stops GTK's default handler, which would destroy the window before `choose` does so
  // itself.
  return TRUE;  // the window is destroyed after the loop ends
}

// Runs on a double click or Enter, since single-click activation is turned off below; one click
// only selects.
void on_row_activated(GtkListBox*, GtkListBoxRow* row, gpointer data) {
  finish(*static_cast<Choice*>(data), gtk_list_box_row_get_index(row));
}

// `row` is null when the selection is cleared, which greys out the Share button.
void on_selected(GtkListBox*, GtkListBoxRow* row, gpointer data) {
  gtk_widget_set_sensitive(static_cast<Choice*>(data)->share, row != nullptr);
}

gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer data) {
  if (event->keyval == GDK_KEY_Escape) {
    finish(*static_cast<Choice*>(data), std::nullopt);
    return TRUE;
  }
  // Other keys go on to GTK's own handling, so arrows, Enter and the button mnemonics keep
  // working.
  return FALSE;
}

GtkWidget* row_label(const std::string& text) {
  GtkWidget* label = gtk_label_new(nullptr);
  gtk_label_set_text(GTK_LABEL(label), text.c_str());  // plain text, never markup
  gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
  // The list never scrolls sideways, so without this a long title would force the window wider.
  gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
  gtk_widget_set_margin_start(label, 8);
  gtk_widget_set_margin_end(label, 8);
  gtk_widget_set_margin_top(label, 6);
  gtk_widget_set_margin_bottom(label, 6);
  return label;
}

}  // namespace

std::optional<Target> choose(const std::vector<Target>& targets) {
  Choice c;
  c.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(c.window), "Share your screen");
  gtk_window_set_default_size(GTK_WINDOW(c.window), 460, 360);
  gtk_window_set_position(GTK_WINDOW(c.window), GTK_WIN_POS_CENTER);
  gtk_window_set_keep_above(GTK_WINDOW(c.window), TRUE);

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
  gtk_container_set_border_width(GTK_CONTAINER(box), 12);
  gtk_container_add(GTK_CONTAINER(c.window), box);

  GtkWidget* heading = gtk_label_new("Choose a screen or a window to share.");
  gtk_label_set_xalign(GTK_LABEL(heading), 0.0f);
  gtk_box_pack_start(GTK_BOX(box), heading, FALSE, FALSE, 0);

  GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroller), GTK_SHADOW_IN);
  gtk_box_pack_start(GTK_BOX(box), scroller, TRUE, TRUE, 0);

  c.list = gtk_list_box_new();
  gtk_list_box_set_selection_mode(GTK_LIST_BOX(c.list), GTK_SELECTION_SINGLE);
  gtk_list_box_set_activate_on_single_click(GTK_LIST_BOX(c.list), FALSE);
  gtk_container_add(GTK_CONTAINER(scroller), c.list);
  // Position -1 appends, and GTK wraps each label in a row. No sort function is set, so row 2
  // stays targets[2].
  for (const Target& t : targets) gtk_list_box_insert(GTK_LIST_BOX(c.list), row_label(t.label), -1);

  GtkWidget* buttons = gtk_button_box_new(GTK_ORIENTATION_HORIZONTAL);
  gtk_button_box_set_layout(GTK_BUTTON_BOX(buttons), GTK_BUTTONBOX_END);
  gtk_box_set_spacing(GTK_BOX(buttons), 8);
  GtkWidget* cancel = gtk_button_new_with_mnemonic("_Cancel");
  c.share = gtk_button_new_with_mnemonic("_Share");
  gtk_container_add(GTK_CONTAINER(buttons), cancel);
  gtk_container_add(GTK_CONTAINER(buttons), c.share);
  gtk_box_pack_start(GTK_BOX(box), buttons, FALSE, FALSE, 0);

  g_signal_connect(c.share, "clicked", G_CALLBACK(on_share), &c);
  g_signal_connect(cancel, "clicked", G_CALLBACK(on_cancel), &c);
  g_signal_connect(c.window, "delete-event", G_CALLBACK(on_delete), &c);
  g_signal_connect(c.window, "key-press-event", G_CALLBACK(on_key), &c);
  g_signal_connect(c.list, "row-activated", G_CALLBACK(on_row_activated), &c);
  // Connected before the first row is selected below, because that selection is what makes Share
  // clickable.
  g_signal_connect(c.list, "row-selected", G_CALLBACK(on_selected), &c);

  // The first entry starts selected and focused: Enter shares it, arrows move the choice.
  gtk_widget_set_sensitive(c.share, FALSE);
  // With no targets there is no first row: Share stays greyed out and the dialog can only be
  // cancelled.
  if (GtkListBoxRow* first = gtk_list_box_get_row_at_index(GTK_LIST_BOX(c.list), 0)) {
    gtk_list_box_select_row(GTK_LIST_BOX(c.list), first);
    gtk_widget_grab_focus(GTK_WIDGET(first));
  }

  gtk_widget_show_all(c.window);
  gtk_window_present(GTK_WINDOW(c.window));
  gtk_main();

  gtk_widget_destroy(c.window);
  // Let the window leave the screen before anything is captured.
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  // Sends the queued requests and waits until the display server has handled them; draining the
  // events alone does not wait for that.
  gdk_display_sync(gdk_display_get_default());

  // GTK gives index -1 for a row outside a list, so the sign is tested before the cast to an
  // unsigned type.
  if (!c.picked || *c.picked < 0 || static_cast<std::size_t>(*c.picked) >= targets.size()) return std::nullopt;
  return targets[static_cast<std::size_t>(*c.picked)];
}

}  // namespace melvok_screen
