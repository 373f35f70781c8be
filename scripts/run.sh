#!/usr/bin/env bash
# Does all set-up, builds Corvane (dev build, with the stand-in tunnel program beside it) and
# opens its window against the stand-in Corvane service on https://127.0.0.1:8443. The tunnel
# belongs to corvane-service, started first in the background (as root, for the firewall) on a
# socket in a temporary folder, and stopped when the window has ended.
# With a display it runs until "Quit Corvane" in the tray (or Ctrl+C). Without one it runs under
# its own Xvfb, walks the main path once, saves a screenshot of each step to artifacts/run/ and
# stops.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${CORVANE_RUN_ISOLATED:-}" ]; then
  bash scripts/install-deps.sh
  if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
    npm ci --no-audit --no-fund
  fi
  cmake --preset dev >/dev/null
  cmake --build --preset dev -j 2 --target corvane corvane_service
  # Without a display the whole run (Xvfb, service, program) stays on this machine: a network
  # namespace of its own keeps the service's fixed port free of anything else running here.
  if [ -z "${DISPLAY:-}" ] && unshare --net true 2>/dev/null; then
    CORVANE_RUN_ISOLATED=1 exec unshare --net bash "$0" "$@"
  fi
else
  ip link set lo up
fi

state=$(mktemp -d)
pids=()
source scripts/lib/corvane-service.sh
cleanup() {
  stop_corvane_service
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill -- "${pids[i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$state"
}
trap cleanup EXIT

# The user interface is built for this address; a test build trusts the service's certificate.
# In a session of its own: npx and tsx each start a child, and the whole group must end with us.
setsid npx tsx tools/service/main.ts --port 8443 --cert "$state/service.pem" >"$state/service.log" 2>&1 &
service=$!
pids+=("-$service")
for _ in $(seq 100); do grep -q '^listening' "$state/service.log" && break; sleep 0.2; done
grep '^listening' "$state/service.log" || { cat "$state/service.log"; echo "stand-in service did not start"; exit 1; }
export CORVANE_TEST_TRUST_CERT="$state/service.pem"

if [ "$(id -u)" != 0 ] && [ -z "${CORVANE_SERVICE_SOCKET:-}" ] && [ -S /run/corvane/service.sock ]; then
  echo "using the installed corvane-service on /run/corvane/service.sock"
else
  if [ "$(id -u)" != 0 ]; then
    echo "not root: corvane-service runs as $(id -un), without the kill switch's firewall"
  fi
  start_corvane_service "$PWD/build/dev" "$state/corvane-service"
fi
echo "tunnel program: build/dev/sing-box (stand-in); service: ${CORVANE_SERVICE_SOCKET:-/run/corvane/service.sock}"

if [ -n "${DISPLAY:-}" ]; then
  code=0
  ./build/dev/corvane || code=$?
  exit $code
fi

display=""
for n in $(seq 90 140); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=$n; break; fi
done
[ -n "$display" ] || { echo "no free X display"; exit 1; }
Xvfb ":$display" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.1; done
export DISPLAY=":$display"
# No one to click: walk the main path once (create account, dashboard, Connect, connected)
# through WebKitWebDriver, with a screenshot of each step.
rm -rf artifacts/run
python3 tests/e2e/program/walk_main_path.py "$PWD/build/dev" "$PWD/artifacts/run"
echo "no display: ran under Xvfb $DISPLAY; screenshots in $PWD/artifacts/run/"
