#!/usr/bin/env bash
# Start-up against its floor, inside the test desktop. Times the real program (build/src/melvok,
# a fresh data folder, no service) from process start to its page shown, beside a bare
# WebKitGTK window loading an empty page (bench/startup_floor.c), timed to the same moment:
# the web view's first load finished. Runs alternate between the two; prints each run, the
# medians, the ratio and whether the program stays within 1.3 times the floor. Then the
# bridge round trip and the backend's resident memory at idle (the web process apart).
# MELVOK_STARTUP_RUNS sets the runs of each (default 9, after one warm-up of each).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${MELVOK_BUILD:-$here/build}
runs=${MELVOK_STARTUP_RUNS:-9}

if [ -z "${MELVOK_STARTUP_INSIDE:-}" ]; then
  cmake --build "$build" --target melvok melvok_startup_floor melvok_startup_probe melvok_startup_bench >/dev/null
  MELVOK_STARTUP_INSIDE=1 exec "$here/scripts/desktop-env" "$0" "$@"
fi

probe=$build/bench/libmelvok_startup_probe.so
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# time_one floor|program: starts one process, waits for its page, ends it; prints the ms.
time_one() {
  local kind=$1 dir out pid ms
  dir=$(mktemp -d "$work/run.XXXXXX")
  out=$dir/shown
  if [ "$kind" = floor ]; then
    MELVOK_SHOWN_OUT=$out MELVOK_T0_US=${EPOCHREALTIME/./} "$build/bench/melvok_startup_floor" 2>/dev/null &
  else
    XDG_DATA_HOME=$dir LD_PRELOAD=$probe MELVOK_SHOWN_OUT=$out MELVOK_T0_US=${EPOCHREALTIME/./} \
      "$build/src/melvok" 2>/dev/null &
  fi
  pid=$!
  for _ in $(seq 3000); do [ -e "$out" ] && break; sleep 0.01; done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  [ -e "$out" ] || { echo "startup: $kind showed no page within 30 s" >&2; exit 1; }
  ms=$(awk '/^page_shown_ms / {print $2}' "$out")
  rm -rf "$dir"
  sleep 0.3  # let the ended process's web and network processes go
  echo "$ms"
}

median() { tr ' ' '\n' | sed '/^$/d' | sort -n | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }

time_one floor >/dev/null
time_one program >/dev/null
floor_runs="" program_runs=""
for i in $(seq "$runs"); do
  if [ $((i % 2)) -eq 1 ]; then
    floor_runs+=" $(time_one floor)"; program_runs+=" $(time_one program)"
  else
    program_runs+=" $(time_one program)"; floor_runs+=" $(time_one floor)"
  fi
done
floor=$(echo "$floor_runs" | median)
program=$(echo "$program_runs" | median)
echo "startup_floor_runs_ms$floor_runs"
echo "startup_program_runs_ms$program_runs"
echo "startup_floor_median_ms $floor"
echo "startup_program_median_ms $program"
awk -v p="$program" -v f="$floor" 'BEGIN {
  r = p / f
  printf "startup_ratio_to_floor %.2f\n", r
  printf "startup_within_1.3x_floor %s\n", (r <= 1.3) ? "yes" : "no"
}'

# The bridge round trip, from the in-process page rig (its own start figure counts from
# building the shell, not from process start, so it is left out here).
"$build/bench/app/melvok_startup_bench" | grep -v '^start_to_page_shown_ms'

# Resident memory of the backend at idle, five seconds after its page is shown.
dir=$(mktemp -d "$work/idle.XXXXXX")
XDG_DATA_HOME=$dir LD_PRELOAD=$probe MELVOK_SHOWN_OUT=$dir/shown "$build/src/melvok" 2>/dev/null &
pid=$!
for _ in $(seq 3000); do [ -e "$dir/shown" ] && break; sleep 0.01; done
sleep 5
rss=$(awk '/VmRSS/ {print $2}' "/proc/$pid/status")
echo "backend_rss_idle_mb $(awk -v k="$rss" 'BEGIN {printf "%.1f", k/1024}')"
awk '/^Pss:|^Anonymous:/ {printf "backend_%s_idle_mb %.1f\n", tolower(substr($1, 1, length($1)-1)), $2/1024}' \
  "/proc/$pid/smaps_rollup"
awk '/^[0-9a-f]+-/ {name=$6} /^Rss:/ && name ~ /libLLVM|swrast/ {gl+=$2} END {printf "backend_rss_software_gl_mb %.1f\n", gl/1024}' \
  "/proc/$pid/smaps"
kill "$pid"; wait "$pid" 2>/dev/null || true
