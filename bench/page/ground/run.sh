#!/usr/bin/env bash
# The chat ground's redraw on resize (bench/page/ground/ground_bench.js), in headless Chromium
# with the harness's fake bridge and the drawn pictures. Builds the page and the pictures
# first, then prints the figures. MELVOK_BUILD names the build folder (default build/);
# MELVOK_BENCH_STEPS the number of sizes per ground (default 40).
set -euo pipefail
here=$(cd "$(dirname "$0")/../../.." && pwd)
build=${MELVOK_BUILD:-$here/build}
cmake --build "$build" --target melvok_page melvok_ground_pictures >/dev/null
MELVOK_BUILD=$build MELVOK_PAGE_FILES=$build/src/shell/page/files NODE_PATH=$here/tests/page/node_modules \
  "$here/scripts/desktop-env" node "$here/bench/page/ground/ground_bench.js"
