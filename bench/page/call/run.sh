#!/usr/bin/env bash
# The call windows' speed in WebKitGTK between two end-to-end hosts (page_call_bench, built
# with the tests; it needs a display, so it runs under scripts/desktop-env). Builds it first,
# then prints the figures. MELVOK_BUILD names the build folder (default build/);
# MELVOK_BENCH_SECONDS the length of each measure (default 8).
set -euo pipefail
here=$(cd "$(dirname "$0")/../../.." && pwd)
build=${MELVOK_BUILD:-$here/build}
cmake --build "$build" --target page_call_bench >/dev/null
"$here/scripts/desktop-env" "$build/bench/page/call/page_call_bench" "${MELVOK_BENCH_SECONDS:-8}"
