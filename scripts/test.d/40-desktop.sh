#!/usr/bin/env bash
# The real program under its own Xvfb (1920 x 1080): window, placement, page, bridge, store,
# origin guard, close handling; the screenshot lands in $ARTIFACTS/desktop/.
set -euo pipefail
cd "${CORVANE_ROOT:-$(dirname "$0")/../..}"
ARTIFACTS="${ARTIFACTS:-$PWD/artifacts}"
binary="$PWD/build/dev/corvane"
helper="$PWD/build/dev/send_close_request"
# The tray's Connect runs the dashboard's connect with the stored settings, kill switch on by
# default: where it can, the test runs in a network namespace of its own, so a block the guard
# applies stays there and never touches the machine's own traffic.
if [ "${1:-}" != "--inside" ]; then
  cmake --preset dev >/dev/null
  # The window's tunnel belongs to corvane-service, which the test starts beside it.
  cmake --build --preset dev -j 2 --target corvane corvane_service
  cc -O2 -o "$helper" tests/e2e/desktop/send_close_request.c -lX11
  if unshare --net true 2>/dev/null; then
    exec unshare --net bash "$0" --inside
  fi
  echo "no network namespace here: the desktop test uses the machine's own loopback"
fi
[ "${1:-}" = "--inside" ] && ip link set lo up

source scripts/lib/xvfb.sh
start_private_xvfb 90 140

python3 tests/e2e/desktop/desktop_test.py "$binary" "$helper" "$ARTIFACTS/desktop"
