#!/usr/bin/env bash
# The chat list's speed in headless Chromium (bench/page/list/list_bench.js): builds the packed
# page, then prints the figures. MELVOK_BUILD names the build folder (default build/),
# MELVOK_BENCH_LOADS the number of timed loads (default 30).
exec "$(dirname "$0")/../chromium.sh" list/list_bench.js
