#!/usr/bin/env bash
# The settings sheet's opening in headless Chromium (bench/page/settings/settings_bench.js):
# builds the packed page, then prints the figures. MELVOK_BUILD names the build folder
# (default build/), MELVOK_BENCH_OPENS the number of timed openings (default 40).
set -euo pipefail
here=$(cd "$(dirname "$0")/../../.." && pwd)
build=${MELVOK_BUILD:-$here/build}
cmake --build "$build" --target melvok_page >/dev/null
export MELVOK_PAGE_FILES=$build/src/shell/page/files
export NODE_PATH=$here/tests/page/node_modules
exec node "$here/bench/page/settings/settings_bench.js"
