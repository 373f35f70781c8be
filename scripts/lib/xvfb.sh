# shellcheck shell=bash
# start_private_xvfb FIRST LAST: starts Xvfb (1920 x 1080) on the first display number in
# FIRST..LAST that nobody uses (no socket, no lock file), exports DISPLAY, and ends that Xvfb
# when the calling script exits. Tests and benchmarks use different ranges so they never meet.
start_private_xvfb() {
  local first=$1 last=$2 n display=""
  for n in $(seq "$first" "$last"); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=$n; break; fi
  done
  [ -n "$display" ] || { echo "no free X display"; return 1; }
  Xvfb ":$display" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
  CORVANE_XVFB_PID=$!
  trap 'kill "$CORVANE_XVFB_PID" 2>/dev/null; wait "$CORVANE_XVFB_PID" 2>/dev/null || true' EXIT
  for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.1; done
  export DISPLAY=":$display"
}
