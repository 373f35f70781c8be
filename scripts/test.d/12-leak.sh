#!/usr/bin/env bash
# Leak tests: in each tunnel state, probes leave a "machine" network namespace the way ordinary
# programs send them, and a capture on the far end of its link records what actually went out.
# The tunnel runs in corvane-service there, driven over its socket as the window drives it.
# Uses the dev build of stage 10 (only what is missing is built). Needs root for the
# namespaces; skipped with the reason elsewhere.
set -euo pipefail
cd "${CORVANE_ROOT:-$(dirname "$0")/../..}"
if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: the leak tests need root to make network namespaces"
  exit 0
fi
cmake --preset dev >/dev/null
cmake --build --preset dev -j 2 --target corvane corvane_service corvane_cmd corvane_guard \
  sing_box_standin
# The desktop program's start after the service's crash is one of the cases; it needs a display.
source scripts/lib/xvfb.sh
start_private_xvfb 240 269
status=0
python3 tests/backend/leak/leak_suite.py build/dev/corvane-service build/dev/tools/bin/corvane-cmd \
  build/dev/corvane || status=$?
if [ "$status" -eq 77 ]; then
  echo "skipped: no network namespaces here"
  exit 0
fi
exit "$status"
