# shellcheck shell=bash
# start_corvane_service BUILD_DIR FOLDER: starts BUILD_DIR/corvane-service in the background on
# FOLDER/run/service.sock (tunnel documents in FOLDER/state, log in FOLDER/service.log), exports
# CORVANE_SERVICE_SOCKET so the window started next finds it, and sets CORVANE_SERVICE_PID.
# As root it owns the firewall too; it serves the caller's own group, so a window started by the
# same user is let in. The caller stops it (stop_corvane_service) when the window has ended.
start_corvane_service() {
  local build=$1 folder=$2
  mkdir -p "$folder"
  export CORVANE_SERVICE_SOCKET="$folder/run/service.sock"
  "$build/corvane-service" --socket "$CORVANE_SERVICE_SOCKET" --state-dir "$folder/state" \
    --group "$(id -gn)" >>"$folder/service.log" 2>&1 &
  CORVANE_SERVICE_PID=$!
  for _ in $(seq 100); do
    grep -q '^corvane-service: listening' "$folder/service.log" && return 0
    kill -0 "$CORVANE_SERVICE_PID" 2>/dev/null || break
    sleep 0.1
  done
  cat "$folder/service.log"
  echo "corvane-service did not start"
  return 1
}

# Stops it the way the system does (SIGTERM: stop the tunnel, lift the block) and waits.
stop_corvane_service() {
  [ -n "${CORVANE_SERVICE_PID:-}" ] || return 0
  kill "$CORVANE_SERVICE_PID" 2>/dev/null || true
  wait "$CORVANE_SERVICE_PID" 2>/dev/null || true
  CORVANE_SERVICE_PID=""
}
