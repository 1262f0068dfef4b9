#!/usr/bin/env bash
# The settings sheet's opening in headless Chromium (bench/page/settings/settings_bench.js):
# builds the packed page, then prints the figures. MELVOK_BUILD names the build folder
# (default build/), MELVOK_BENCH_OPENS the number of timed openings (default 40).
exec "$(dirname "$0")/../chromium.sh" settings/settings_bench.js
