#!/usr/bin/env bash
# Does all set-up (Debian packages, npm packages, builds) and runs every test suite.
# Each stage is a script in scripts/test.d, run in name order; a failing stage does not stop
# the others, so one run shows everything that is broken.
set -uo pipefail
cd "$(dirname "$0")/.."
export CORVANE_ROOT="$PWD"
export ARTIFACTS="${ARTIFACTS:-$PWD/artifacts}"
mkdir -p "$ARTIFACTS"

bash scripts/install-deps.sh || { echo "dependency install failed"; exit 1; }

passed=0; failed=0; failed_names=()
for stage in scripts/test.d/*.sh; do
  name=$(basename "$stage" .sh)
  echo "=== stage $name ==="
  start=$(date +%s)
  if bash "$stage"; then
    passed=$((passed + 1)); echo "=== stage $name passed ($(( $(date +%s) - start )) s) ==="
  else
    failed=$((failed + 1)); failed_names+=("$name"); echo "=== stage $name FAILED ($(( $(date +%s) - start )) s) ==="
  fi
done
[ "$failed" -eq 0 ] || echo "failed stages: ${failed_names[*]}"
echo "stages: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
