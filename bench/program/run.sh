#!/usr/bin/env bash
# Whole-program measurements (optimised test build) under its own Xvfb, with the stand-in service
# and tunnel program on loopback, then the interface's start-up size. Prints the figures.
# Usage: bash bench/program/run.sh [STARTS]
set -euo pipefail
cd "$(dirname "$0")/../.."
build="$PWD/build/bench"
if [ "${1:-}" != "--inside" ]; then
  cmake --preset bench >/dev/null
  cmake --build --preset bench -j 2 --target corvane sing_box_standin >/dev/null
  cmp -s "$build/tools/bin/sing-box" "$build/sing-box" || cp "$build/tools/bin/sing-box" "$build/sing-box"
  # The build's service address is a fixed loopback port: a network namespace of our own keeps
  # it free of anything else running here.
  if unshare --net true 2>/dev/null; then
    unshare --net bash "$0" --inside "${1:-5}"
  else
    bash "$0" --inside "${1:-5}" --shared-net
  fi
  bash bench/ui-size.sh --no-build | tail -1
  exit 0
fi
[ "${3:-}" = "--shared-net" ] || ip link set lo up
base_url=$(sed -n 's/^CORVANE_SERVICE_BASE_URL:STRING=//p' "$build/CMakeCache.txt")
source scripts/lib/xvfb.sh
start_private_xvfb 150 199
python3 bench/program/measure_program.py "$PWD" "$build" "${base_url##*:}" "$2"
