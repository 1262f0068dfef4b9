#!/usr/bin/env bash
# Builds the MLS fuzz targets with clang and runs each one briefly from the committed seed
# corpora (seeds/, made from the MLS vectors by mls_fuzz_seeds).
#   run.sh [seconds per target, default 4] [build dir, default /tmp/melvok-mls-fuzz]
# Prints, per target, what the seeds alone reach and where the run ended: coverage (libFuzzer's
# cov: and ft:), executions and executions per second, so that a drop shows.
# Before fuzzing it checks that the seeds are still what mls_fuzz_seeds makes from the vectors
# (when the vectors are there) and that every join-* Welcome seed joins its group.
# Exit 0: no target found a crash; 77: no usable clang here (the caller may skip); other:
# a build failure, stale seeds, a seed that no longer joins, or a crash (its input is kept in
# the build dir's artifacts folder).
set -euo pipefail

seconds="${1:-4}"
build="${2:-/tmp/melvok-mls-fuzz}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
vectors="${MELVOK_VECTORS:-$here/../../../../../shared/vectors}"
seeds="$here/seeds"
targets=(mls_message welcome key_package group_info ratchet_tree)

# std::expected needs a clang that defines __cpp_concepts >= 202002 (clang 19 here).
clang=""
for c in clang++-19 clang++-20 clang++-21 clang++-22 clang++; do
  if command -v "$c" >/dev/null 2>&1 &&
     echo '#include <expected>
int main() { std::expected<int, int> e = 0; return *e; }' | "$c" -std=c++2b -x c++ - -o /dev/null 2>/dev/null; then
    clang="$(command -v "$c")"
    break
  fi
done
if [[ -z "$clang" ]]; then
  echo "mls fuzz: no clang with std::expected found; install clang-19 and libclang-rt-19-dev" >&2
  exit 77
fi

generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
jobs="$(nproc)"
(( jobs > 6 )) && jobs=6
# A build folder configured from another place of these sources (they moved) starts afresh.
if [[ -f "$build/CMakeCache.txt" ]] && ! grep -qxF "CMAKE_HOME_DIRECTORY:INTERNAL=$here" "$build/CMakeCache.txt"; then
  rm -rf "$build/CMakeCache.txt" "$build/CMakeFiles"
fi
cmake -S "$here" -B "$build" "${generator[@]}" -DCMAKE_CXX_COMPILER="$clang" \
  -DCMAKE_BUILD_TYPE=None >"$build.configure.log" 2>&1 || { cat "$build.configure.log" >&2; exit 1; }
cmake --build "$build" -j "$jobs" >"$build.build.log" 2>&1 || { tail -50 "$build.build.log" >&2; exit 1; }

if [[ -d "$vectors/mls" ]]; then
  rm -rf "$build/seeds-check"
  "$build/mls_fuzz_seeds" "$vectors/mls" "$build/seeds-check" >/dev/null
  if ! diff -r -q "$seeds" "$build/seeds-check" >&2; then
    echo "mls fuzz: seeds/ is not what mls_fuzz_seeds makes; remake it with" >&2
    echo "  $build/mls_fuzz_seeds $vectors/mls $seeds" >&2
    exit 1
  fi
else
  echo "mls fuzz: no vectors at $vectors; the seeds are used unchecked"
fi

not_joined="$(MELVOK_FUZZ_REPORT=1 "$build/fuzz_welcome" -runs=0 "$seeds"/welcome/join-* 2>/dev/null |
  grep -c '^welcome not joined' || true)"
if [[ "$not_joined" != 0 ]]; then
  echo "mls fuzz: a join-* Welcome seed no longer joins its group:" >&2
  for f in "$seeds"/welcome/join-*; do
    MELVOK_FUZZ_REPORT=1 "$build/fuzz_welcome" -runs=0 "$f" 2>/dev/null | grep '^welcome not joined' | head -1 |
      sed "s#^#  $(basename "$f"): #" >&2
  done
  exit 1
fi
echo "mls fuzz: all $(ls "$seeds"/welcome/join-* | wc -l) join-* Welcome seeds join"

# "cov: N ft: M corp: C/..." of the libFuzzer status line that starts with the given word.
status_of() { grep -E "^#[0-9]+[[:space:]]+$2 " "$1" | tail -1 | sed -E 's/.*(cov: [0-9]+ ft: [0-9]+ corp: [0-9]+).*/\1/'; }
stat_of() { grep -E "^stat::$2:" "$1" | awk '{print $2}'; }

mkdir -p "$build/artifacts"
status=0
for target in "${targets[@]}"; do
  corpus="$build/corpus/$target"  # new inputs go here, never into the source tree
  rm -rf "$corpus"
  mkdir -p "$corpus"
  largest="$(find "$seeds/$target" -type f -printf '%s\n' | sort -n | tail -1)"
  max_len=$(( largest > 8192 ? largest : 8192 ))
  log="$build/$target.log"
  if ! "$build/fuzz_$target" -max_total_time="$seconds" -max_len="$max_len" -rss_limit_mb=2048 -timeout=10 \
      -artifact_prefix="$build/artifacts/${target}-" -print_final_stats=1 "$corpus" "$seeds/$target" \
      >"$log" 2>&1; then
    echo "mls fuzz: $target FAILED" >&2
    tail -40 "$log" >&2
    status=1
    continue
  fi
  printf 'mls fuzz: %-12s seeds: %-28s after %ss: %-28s runs %s, exec/s %s\n' "$target" \
    "$(status_of "$log" INITED)" "$seconds" "$(status_of "$log" DONE)" \
    "$(stat_of "$log" number_of_executed_units)" "$(stat_of "$log" average_exec_per_sec)"
done
exit $status
