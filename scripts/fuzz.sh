#!/usr/bin/env bash
# Builds the libFuzzer targets (clang) and runs each for a bounded time.
# FUZZ_SECONDS (default 60) per target; FUZZ_TARGETS to pick some (default: all).
# Inputs that make a target fail land in fuzz/corpus/<target>/ so the ordinary tests replay them.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh fuzz
seconds=${FUZZ_SECONDS:-60}
targets=${FUZZ_TARGETS:-$(ls fuzz/corpus)}
status=0
for t in $targets; do
  work="build/fuzz/corpus/$t"
  mkdir -p "$work"
  echo "== fuzz $t for ${seconds}s"
  if ! ASAN_OPTIONS=detect_leaks=1 build/fuzz/fuzz/fuzz_"$t" -max_total_time="$seconds" \
      -max_len=65536 -timeout=10 -rss_limit_mb=2048 -artifact_prefix="fuzz/corpus/$t/" \
      -print_final_stats=1 "$work" "fuzz/corpus/$t" 2>"build/fuzz/$t.log"; then
    echo "fuzz $t FAILED: see build/fuzz/$t.log; the input is kept under fuzz/corpus/$t/"
    tail -n 30 "build/fuzz/$t.log"
    status=1
  else
    grep -E 'stat::number_of_executed_units|cov:' "build/fuzz/$t.log" | tail -n 2 || true
  fi
done
exit $status
