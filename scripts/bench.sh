#!/usr/bin/env bash
# Builds and runs the benchmarks; each prints its figures beside a reference of the same run.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
cd "$here/.."
"$here/deps.sh"
"$here/build.sh" build/qt6 -DMCT_BENCH=ON
export QT_QPA_PLATFORM=offscreen
for b in build/qt6/bench/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" --benchmark_min_time="${BENCH_MIN_TIME:-0.2}"
done
