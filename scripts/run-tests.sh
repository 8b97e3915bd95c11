#!/usr/bin/env bash
# Runs the suite under each given preset; every test case runs in its own process.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
status=0
for preset in "$@"; do
  echo "== tests: $preset"
  export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
  ctest --preset "$preset" -j "$jobs" || status=1
done
exit $status
