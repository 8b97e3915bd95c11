#!/usr/bin/env bash
# Builds the libFuzzer targets (clang) and runs each for a bounded time.
# FUZZ_SECONDS (default 60) per target; FUZZ_TARGETS to pick some (default: all, one per folder
# of fuzz/corpus). Inputs that make a target fail land in fuzz/corpus/<target>/ so the ordinary
# tests replay them; new coverage goes to build/fuzz/corpus/<target>/ (not kept in the tree).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh fuzz
seconds=${FUZZ_SECONDS:-60}
targets=${FUZZ_TARGETS:-$(ls fuzz/corpus)}
status=0
for t in $targets; do
  work="build/fuzz/corpus/$t"
  mkdir -p "$work"
  # The check-in target keeps the library's state from one input to the next on purpose (the
  # stored configuration, the current restriction), so every input would set off a full leak
  # scan; leaks are looked for by the sanitizer test runs instead.
  leaks=1
  [ "$t" = checkin ] && leaks=0
  echo "== fuzz $t for ${seconds}s"
  # close_fd_mask=3: the library's own lines would drown the fuzzer's (which still reports).
  if ! ASAN_OPTIONS=detect_leaks=$leaks build/fuzz/fuzz/fuzz_"$t" -max_total_time="$seconds" \
      -max_len=65536 -timeout=10 -rss_limit_mb=2048 -detect_leaks=$leaks -close_fd_mask=3 \
      -artifact_prefix="fuzz/corpus/$t/" -print_final_stats=1 "$work" "fuzz/corpus/$t" \
      2>"build/fuzz/$t.log"; then
    echo "fuzz $t FAILED: see build/fuzz/$t.log; the input is kept under fuzz/corpus/$t/"
    tail -n 30 "build/fuzz/$t.log"
    status=1
  else
    grep -E 'stat::number_of_executed_units|stat::peak_rss_mb' "build/fuzz/$t.log" || true
  fi
done
exit $status
