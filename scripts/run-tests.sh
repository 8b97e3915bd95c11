#!/usr/bin/env bash
# Runs the suite under each given preset (default: default); every test case runs in its own
# process. Sanitizer options (ASAN_/LSAN_/UBSAN_/TSAN_OPTIONS) come from the test presets in
# CMakePresets.json, so a plain `ctest --preset asan` behaves the same.
# Ends with one line of totals over all presets; exits non-zero if any preset failed.
# TEST_LOG_DIR: where each preset's ctest-output-<preset>.log goes (default: its build folder,
# as ctest-output.log).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}
presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(default)

# The GoogleTest discovery scripts the current test files include (a removed test folder leaves
# its old script behind in the build folder).
discovery_scripts() {
  find "build/$1" -name CTestTestfile.cmake -exec \
    sed -n 's/^include("\(.*\[[0-9]*\]_include\.cmake\)")$/\1/p' {} +
}

# Every GoogleTest executable must add at least one case: one whose cases were all compiled or
# filtered out would otherwise pass without running anything.
check_discovered() {
  local preset=$1 listing exe status=0 found=0
  if ! listing=$(ctest --preset "$preset" -N -V 2>&1); then
    printf '%s\n' "$listing" >&2
    return 1
  fi
  while IFS= read -r exe; do
    found=1
    if ! grep -qF "Test command: $exe " <<<"$listing"; then
      echo "run-tests: $exe lists no tests" >&2
      status=1
    fi
  done < <(discovery_scripts "$preset" | while IFS= read -r script; do
    sed -n 's/^ *TEST_EXECUTABLE \[==\[\(.*\)\]==\]$/\1/p' "$script"
  done | sort -u)
  if [ $found -eq 0 ]; then
    echo "run-tests: build/$preset has no test executables" >&2
    status=1
  fi
  return $status
}

# gcc's TSan (and older ASan) runtimes cannot map their shadow under the widest address-space
# randomisation some kernels use; turning randomisation off for the run avoids that where the
# machine lets us (some containers refuse the personality call).
launcher=()
if setarch "$(uname -m)" -R true 2>/dev/null; then
  launcher=(setarch "$(uname -m)" -R)
fi

status=0
passed=0 failed=0 skipped=0 complete=1
for preset in "${presets[@]}"; do
  echo "== tests: $preset"
  start=$SECONDS
  log="build/$preset/ctest-output.log"
  [ -z "${TEST_LOG_DIR:-}" ] || log="$TEST_LOG_DIR/ctest-output-$preset.log"
  run=()
  if grep -qE '^KESTROVA_SANITIZE:STRING=.+' "build/$preset/CMakeCache.txt" 2>/dev/null; then
    run=("${launcher[@]}")
  fi
  if ! check_discovered "$preset"; then
    status=1
  fi
  if ! "${run[@]}" ctest --preset "$preset" -j "$jobs" 2>&1 | tee "$log"; then
    status=1
  fi
  summary=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1 || true)
  if [ -z "$summary" ]; then
    echo "run-tests: ctest printed no summary for $preset" >&2
    complete=0
    status=1
  else
    total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$summary")
    nfailed=$(sed -E 's/.*passed, ([0-9]+) tests? failed.*/\1/' <<<"$summary")
    nskipped=$(grep -cE '\(Skipped\)$' "$log" || true)
    passed=$((passed + total - nfailed - nskipped))
    failed=$((failed + nfailed))
    skipped=$((skipped + nskipped))
  fi
  echo "== tests: $preset took $((SECONDS - start)) s"
done

if [ $complete -eq 1 ]; then
  line="total: $passed passed, $failed failed"
  [ $skipped -eq 0 ] || line+=", $skipped skipped"
  echo "$line"
fi
exit $status
