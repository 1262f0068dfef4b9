#!/usr/bin/env bash
# Prints the program's start-to-page-shown time, the bridge round trip and the backend's
# resident memory at idle (the web process apart), inside the test desktop.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${MELVOK_BUILD:-$here/build}
cmake --build "$build" --target melvok melvok_startup_bench >/dev/null
exec "$here/scripts/desktop-env" bash -c '
  build=$1
  "$build/bench/app/melvok_startup_bench"
  data=$(mktemp -d)
  XDG_DATA_HOME=$data "$build/src/melvok" 2>/dev/null &
  pid=$!
  for _ in $(seq 200); do [ -S "$data/com.melvok.desktop/run/running.sock" ] && break; sleep 0.05; done
  sleep 5
  rss=$(awk "/VmRSS/ {print \$2}" /proc/$pid/status)
  echo "backend_rss_idle_mb $(awk -v k=$rss "BEGIN {printf \"%.1f\", k/1024}")"
  awk "/^Pss:|^Anonymous:/ {printf \"backend_%s_idle_mb %.1f\n\", tolower(substr(\$1, 1, length(\$1)-1)), \$2/1024}" /proc/$pid/smaps_rollup
  awk "/^[0-9a-f]+-/ {name=\$6} /^Rss:/ && name ~ /libLLVM|swrast/ {gl+=\$2} END {printf \"backend_rss_software_gl_mb %.1f\n\", gl/1024}" /proc/$pid/smaps
  kill $pid; wait $pid 2>/dev/null || true
  rm -rf "$data"
' _ "$build"
