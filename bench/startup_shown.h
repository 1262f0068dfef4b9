/* The one "page shown" moment both start-up measurements report: the main web view's first
 * load reaching WEBKIT_LOAD_FINISHED, counted from MELVOK_T0_US (wall clock, microseconds,
 * taken by the launching script just before it starts the process) and written as
 * "page_shown_ms <ms>" to the file named by MELVOK_SHOWN_OUT (stderr when unset). */
#ifndef MELVOK_BENCH_STARTUP_SHOWN_H
#define MELVOK_BENCH_STARTUP_SHOWN_H

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static inline void startup_shown_report(void) {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  const char* t0 = getenv("MELVOK_T0_US");
  const double start_us = t0 != NULL ? strtod(t0, NULL) : 0.0;
  const double now_us = (double)now.tv_sec * 1e6 + (double)now.tv_nsec / 1e3;
  const char* path = getenv("MELVOK_SHOWN_OUT");
  if (path == NULL) {
    fprintf(stderr, "page_shown_ms %.1f\n", (now_us - start_us) / 1e3);
    return;
  }
  /* Written whole, then renamed, so the waiting script never reads half a line. */
  char part[4096];
  if (snprintf(part, sizeof part, "%s.part", path) >= (int)sizeof part) return;
  FILE* out = fopen(part, "w");
  if (out == NULL) return;
  fprintf(out, "page_shown_ms %.1f\n", (now_us - start_us) / 1e3);
  if (fclose(out) == 0) rename(part, path);
}

#endif
