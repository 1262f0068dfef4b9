/* The floor of start-up: a bare GTK window with one web view loading an empty page, timed to
 * the same moment the program's own measurement uses (see startup_shown.h). No program
 * that shows a web page can be faster than this on the same machine. */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "startup_shown.h"

static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  (void)view;
  (void)data;
  if (event != WEBKIT_LOAD_FINISHED) return;
  startup_shown_report();
  gtk_main_quit();
}

int main(int argc, char** argv) {
  /* The program sets this for its web views before anything else; the floor runs the same. */
  if (getenv("WEBKIT_DISABLE_DMABUF_RENDERER") == NULL) setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  if (!gtk_init_check(&argc, &argv)) {
    fprintf(stderr, "no display: run under scripts/desktop-env\n");
    return 1;
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 960, 680);
  WebKitWebView* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);
  webkit_web_view_load_html(view, "<!doctype html><html><head><meta charset=\"utf-8\"></head><body></body></html>",
                            "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
