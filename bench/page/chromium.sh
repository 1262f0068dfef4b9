#!/usr/bin/env bash
# Runs one of the page's benches that measure the packed page in headless Chromium through the
# browser harness: builds the packed page first, then runs the bench's node script (its path
# under bench/page/), which prints the figures. MELVOK_BUILD names the build folder (default
# build/).
#   bench/page/chromium.sh list/list_bench.js
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${MELVOK_BUILD:-$here/build}
cmake --build "$build" --target melvok_page >/dev/null
export MELVOK_PAGE_FILES=$build/src/shell/page/files
export NODE_PATH=$here/tests/page/node_modules
exec node "$here/bench/page/$1"
