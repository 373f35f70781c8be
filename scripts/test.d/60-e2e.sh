#!/usr/bin/env bash
# The whole program end to end under its own Xvfb, against the stand-in service over HTTPS and
# the stand-in tunnel program beside the binary; screenshots of each step go to $ARTIFACTS/e2e/.
# The build's service address is fixed (https://127.0.0.1:PORT), so where it can the test runs
# in a network namespace of its own: nothing else on the machine can hold that port there. The
# tests start corvane-service (the tunnel's owner) themselves, on a socket in a temporary folder.
set -euo pipefail
cd "${CORVANE_ROOT:-$(dirname "$0")/../..}"
ARTIFACTS="${ARTIFACTS:-$PWD/artifacts}"
build="$PWD/build/dev"

if [ "${1:-}" != "--inside" ]; then
  cmake --preset dev >/dev/null
  cmake --build --preset dev -j 2 --target corvane corvane_service corvane_cmd sing_box_standin corvane_guard
  cmp -s "$build/tools/bin/sing-box" "$build/sing-box" || cp "$build/tools/bin/sing-box" "$build/sing-box"
  cc -O2 -o "$build/send_close_request" tests/e2e/desktop/send_close_request.c -lX11
  rm -rf "$ARTIFACTS/e2e"
  if unshare --net true 2>/dev/null; then
    exec unshare --net bash "$0" --inside
  fi
  echo "no network namespace here: the stand-in service uses the machine's own loopback"
fi
[ "${1:-}" = "--inside" ] && ip link set lo up

base_url=$(sed -n 's/^CORVANE_SERVICE_BASE_URL:STRING=//p' "$build/CMakeCache.txt")
case "$base_url" in
  https://127.0.0.1:*) port=${base_url##*:} ;;
  *) echo "the test build must name the stand-in service on https://127.0.0.1:PORT, not $base_url"; exit 1 ;;
esac

source scripts/lib/xvfb.sh
start_private_xvfb 150 199

python3 tests/e2e/program/program_test.py "$PWD" "$build" "$ARTIFACTS/e2e" "$port"
# Once more with the stand-in playing a current sing-box release, which reads other forms.
CORVANE_STANDIN_VERSION=1.13.1 \
  python3 tests/e2e/program/program_test.py "$PWD" "$build" "$ARTIFACTS/e2e/sing-box-1.13" "$port"
