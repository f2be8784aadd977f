#!/usr/bin/env bash
# Builds and runs every benchmark program (bench/<Name>_bench.cpp becomes bench_<Name>_bench in
# BUILD_DIR/bench, default build/) and prints their figures.
#
#   scripts/bench.sh                 all programs, all benchmarks
#   scripts/bench.sh FILTER [ARGS]   only what FILTER (a regular expression) matches: every
#                                    benchmark of a program whose name matches, else the matching
#                                    benchmarks of each program; ARGS go to every program
#                                    (e.g. --benchmark_repetitions=3)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
filter=${1:-}
[ $# -gt 0 ] && shift

if [ ! -f "$build/build.ninja" ]; then
  bash "$root/scripts/build.sh"
else
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root}
  # Build only the benchmark programs (and what they need), not the whole tree.
  mapfile -t targets < <(cmake --build "$build" --target help | sed -n 's/^\(bench_[A-Za-z0-9_]*\):.*/\1/p' | sort -u)
  if [ ${#targets[@]} -gt 0 ]; then
    cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"
  fi
fi

shopt -s nullglob
programs=("$build"/bench/bench_*)
if [ ${#programs[@]} -eq 0 ]; then
  echo "no benchmark programs in $build/bench" >&2
  exit 1
fi
ran=0
for program in "${programs[@]}"; do
  [ -x "$program" ] && [ -f "$program" ] || continue
  name=$(basename "$program")
  args=()
  if [ -n "$filter" ] && ! [[ $name =~ $filter ]]; then
    # Skip programs without a matching benchmark (Google Benchmark fails on an empty selection).
    # (Only listed names count: a program may print notes of its own.)
    listed=$("$program" --benchmark_list_tests=true --benchmark_filter="$filter" 2>/dev/null |
      grep -E -- "$filter" || true)
    [ -n "$listed" ] || continue
    args+=(--benchmark_filter="$filter")
  fi
  echo "== $name"
  "$program" "${args[@]}" "$@"
  echo
  ran=$((ran + 1))
done
if [ "$ran" -eq 0 ]; then
  echo "no benchmark matches '$filter'" >&2
  exit 1
fi
