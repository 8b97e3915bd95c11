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
exec "$bench" "$@"
