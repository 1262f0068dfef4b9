#!/usr/bin/env bash
# Builds the MLS fuzz targets with clang and runs each one briefly from seeds made of the
# messages vectors.
#   run.sh [seconds per target, default 4] [build dir, default /tmp/melvok-mls-fuzz]
# Exit 0: no target found a crash; 77: no usable clang here (the caller may skip); other:
# a build failure or a crash (its input is kept in the build dir's artifacts folder).
set -euo pipefail

seconds="${1:-4}"
build="${2:-/tmp/melvok-mls-fuzz}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
vectors="${MELVOK_VECTORS:-$here/../../../../../shared/vectors}"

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
clang_c="${clang/clang++/clang}"

generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
cmake -S "$here" -B "$build" "${generator[@]}" -DCMAKE_CXX_COMPILER="$clang" -DCMAKE_C_COMPILER="$clang_c" \
  -DCMAKE_BUILD_TYPE=None >"$build.configure.log" 2>&1 || { cat "$build.configure.log" >&2; exit 1; }
cmake --build "$build" -j "$(nproc)" >"$build.build.log" 2>&1 || { tail -50 "$build.build.log" >&2; exit 1; }

corpus="$build/corpus"
rm -rf "$corpus"
"$build/mls_fuzz_seeds" "$vectors/mls/messages.json" "$corpus"
mkdir -p "$build/artifacts"

status=0
for target in mls_message welcome key_package group_info ratchet_tree; do
  mkdir -p "$corpus/$target"
  echo "mls fuzz: $target for ${seconds}s"
  if ! "$build/fuzz_$target" -max_total_time="$seconds" -max_len=8192 -rss_limit_mb=2048 -timeout=10 \
      -artifact_prefix="$build/artifacts/${target}-" -print_final_stats=1 "$corpus/$target" \
      >"$build/$target.log" 2>&1; then
    echo "mls fuzz: $target FAILED" >&2
    tail -40 "$build/$target.log" >&2
    status=1
  else
    grep -E '^stat::number_of_executed_units' "$build/$target.log" || true
  fi
done
exit $status
