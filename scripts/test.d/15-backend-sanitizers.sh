#!/usr/bin/env bash
# Back end under ThreadSanitizer (the manager and the command runtime are shared between
# threads) and under AddressSanitizer + UBSan. CORVANE_SANITIZERS picks a subset, e.g. "tsan".
set -euo pipefail
# Newer kernels randomise mappings beyond what the sanitizers' shadow memory allows;
# setarch -R turns address randomisation off for the test run only.
run() { if setarch "$(uname -m)" -R true 2>/dev/null; then setarch "$(uname -m)" -R "$@"; else "$@"; fi; }
for preset in ${CORVANE_SANITIZERS:-tsan asan}; do
  echo "--- $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j 2
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
    run ctest --preset "$preset" -j 2
done
