/* Preloaded into the real program by bench/startup.sh, so the program's start-up can be timed
 * without a hook of its own: it wraps webkit_web_view_load_uri, and the first web view that
 * loads (the main window's page) reports its first WEBKIT_LOAD_FINISHED (see
 * startup_shown.h). The web processes the program starts do not inherit it. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "startup_shown.h"

__attribute__((constructor)) static void probe_start(void) { unsetenv("LD_PRELOAD"); }

static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  (void)data;
  if (event != WEBKIT_LOAD_FINISHED) return;
  g_signal_handlers_disconnect_by_func(view, (gpointer)on_load_changed, NULL);
  startup_shown_report();
}

void webkit_web_view_load_uri(WebKitWebView* view, const gchar* uri) {
  static void (*next)(WebKitWebView*, const gchar*) = NULL;
  static gboolean watching = FALSE;
  if (next == NULL) *(void**)&next = dlsym(RTLD_NEXT, "webkit_web_view_load_uri");
  if (!watching) {
    watching = TRUE;
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);
  }
  next(view, uri);
}
