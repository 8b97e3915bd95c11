#!/usr/bin/env bash
# Runs the benchmarks of the release build (scripts/setup.sh release builds it) and prints the
# table; Google Benchmark's own report goes to standard error. Extra arguments go to the
# benchmark executable (--benchmark_filter=...).
set -euo pipefail
cd "$(dirname "$0")/.."

bench=build/release/bench/kestrova_bench
if [ ! -x "$bench" ]; then
  echo "bench: $bench is missing; run scripts/setup.sh release first" >&2
  exit 1
fi
"$bench" "$@"
# The Qt rows, when the integration was built.
qt=build/release/bench/qt/kestrova_qt_probe
if [ -x "$qt" ] && [ $# -eq 0 ]; then
  echo
  "$qt" table
fi
