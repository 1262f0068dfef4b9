#!/usr/bin/env bash
# The chat view's speed with a 10,000-message chat: in headless Chromium with the harness's
# fake bridge (bench/page/chat/chat_bench.js), then in WebKitGTK through the end-to-end host
# (page_chat_bench, built with the tests; it needs a display, so it runs under
# scripts/desktop-env). Builds what each needs first, then prints the figures.
# MELVOK_BUILD names the build folder (default build/); MELVOK_BENCH_OPENS the number of timed
# opens (default 20); MELVOK_BENCH_ONLY=chromium or webkit runs one of the two.
set -euo pipefail
here=$(cd "$(dirname "$0")/../../.." && pwd)
build=${MELVOK_BUILD:-$here/build}
only=${MELVOK_BENCH_ONLY:-}
if [ "$only" != webkit ]; then
  MELVOK_BUILD=$build "$here/bench/page/chromium.sh" chat/chat_bench.js
fi
if [ "$only" != chromium ]; then
  cmake --build "$build" --target page_chat_bench >/dev/null
  "$here/scripts/desktop-env" "$build/bench/page/chat/page_chat_bench" "${MELVOK_BENCH_OPENS:-20}"
fi
