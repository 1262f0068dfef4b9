#!/usr/bin/env bash
# The page's media work in WebKitGTK through the end-to-end host (page_media_bench, built with
# the tests; it needs a display, so it runs under scripts/desktop-env). Builds it first, then
# prints the figures. MELVOK_BUILD names the build folder (default build/); MELVOK_BENCH_RUNS
# the number of timed runs of each part (default 10).
set -euo pipefail
here=$(cd "$(dirname "$0")/../../.." && pwd)
build=${MELVOK_BUILD:-$here/build}
cmake --build "$build" --target page_media_bench >/dev/null
"$here/scripts/desktop-env" "$build/bench/page/media/page_media_bench" "${MELVOK_BENCH_RUNS:-10}"
