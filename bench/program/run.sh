#!/usr/bin/env bash
# Whole-program measurements (optimised test build) under its own Xvfb, with the stand-in service
# and tunnel program on loopback, beside the minimal WebKit window (the engine's floor), then the
# interface's start-up size. Prints the figures. With --knobs, the engine knobs instead, each
# against the program as shipped (each alone and all together, or those named: --knobs=no-jit,
# system-malloc+no-jit). With --tray, only the cold starts and the figures in the tray (window
# hidden with its page kept and given back, shown again).
# Usage: bash bench/program/run.sh [STARTS] [--knobs[=NAME,...] | --tray]
set -euo pipefail
cd "$(dirname "$0")/../.."
build="$PWD/build/bench"
if [ "${1:-}" != "--inside" ]; then
  starts=5 mode=()
  for arg in "$@"; do
    case "$arg" in
      --knobs | --knobs=* | --tray) mode=("$arg") ;;
      *[!0-9]* | "") echo "usage: bash bench/program/run.sh [STARTS] [--knobs[=NAME,...] | --tray]" >&2; exit 2 ;;
      *) starts=$arg ;;
    esac
  done
  cmake --preset bench >/dev/null
  cmake --build --preset bench -j 2 --target corvane corvane_service sing_box_standin minimal_webkit >/dev/null
  cmp -s "$build/tools/bin/sing-box" "$build/sing-box" || cp "$build/tools/bin/sing-box" "$build/sing-box"
  # The build's service address is a fixed loopback port: a network namespace of our own keeps
  # it free of anything else running here.
  if unshare --net true 2>/dev/null; then
    unshare --net bash "$0" --inside own-net "$starts" "${mode[@]}"
  else
    bash "$0" --inside shared-net "$starts" "${mode[@]}"
  fi
  [ ${#mode[@]} -gt 0 ] || bash bench/ui-size.sh --no-build | tail -1
  exit 0
fi
[ "$2" = "shared-net" ] || ip link set lo up
base_url=$(sed -n 's/^CORVANE_SERVICE_BASE_URL:STRING=//p' "$build/CMakeCache.txt")
source scripts/lib/xvfb.sh
start_private_xvfb 150 199
# The window reaches the tunnel only through the service, as an installed Corvane does.
source scripts/lib/corvane-service.sh
service_folder=$(mktemp -d /tmp/corvane-bench-service-XXXXXX)
start_corvane_service "$build" "$service_folder"
trap 'stop_corvane_service; rm -rf "$service_folder"; kill "$CORVANE_XVFB_PID" 2>/dev/null; wait "$CORVANE_XVFB_PID" 2>/dev/null || true' EXIT
python3 bench/program/measure_program.py "$PWD" "$build" "${base_url##*:}" "${@:3}"
