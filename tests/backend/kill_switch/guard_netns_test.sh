#!/usr/bin/env bash
# corvane-guard in network namespaces made here: "near" (where the guard runs) joined by a veth
# link to "far" (a listener on two addresses and two ports). Touches only these namespaces.
# Then the same through the back end: corvane-cmd connects with the kill switch on, the stand-in
# tunnel program is killed, the block holds until vpn_disconnect lifts it.
# Usage: guard_netns_test.sh GUARD STANDIN GOLDEN_DOCUMENT CORVANE_CMD
# Exit 77 (skipped) without root or without namespaces.
set -uo pipefail
GUARD=$1 STANDIN=$2 DOCUMENT=$3 CMD=$4
HERE=$(cd "$(dirname "$0")" && pwd)
PROBE="python3 $HERE/netns_probe.py"

if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: needs root to make network namespaces"; exit 77
fi
NEAR="cvks-near-$$" FAR="cvks-far-$$"
if ! ip netns add "$NEAR" 2>/dev/null; then
  echo "SKIP: network namespaces are not available here"; exit 77
fi
PIDS=()
WORK=$(mktemp -d)
cleanup() {
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null; done
  ip netns del "$NEAR" 2>/dev/null
  rm -rf "$WORK"
  ip netns del "$FAR" 2>/dev/null
}
trap cleanup EXIT
ip netns add "$FAR"
ip link add "cvn$$" netns "$NEAR" type veth peer name "cvf$$" netns "$FAR"
ip -n "$NEAR" addr add 10.77.0.1/24 dev "cvn$$"
ip -n "$FAR" addr add 10.77.0.2/24 dev "cvf$$"
ip -n "$FAR" addr add 10.77.0.3/24 dev "cvf$$"
for ns in "$NEAR" "$FAR"; do ip -n "$ns" link set lo up; done
ip -n "$NEAR" link set "cvn$$" up
ip -n "$FAR" link set "cvf$$" up

failures=0
check() {  # check NAME EXPECTED(0|1) COMMAND...
  local name=$1 expected=$2; shift 2
  "$@" >/dev/null 2>&1; local got=$?
  [ "$got" -ne 0 ] && got=1
  if [ "$got" -eq "$expected" ]; then echo "ok   $name"; else
    echo "FAIL $name (expected $([ "$expected" -eq 0 ] && echo success || echo failure))"
    failures=$((failures + 1)); fi
}
in_near() { ip netns exec "$NEAR" "$@"; }
# A TCP connect from bash itself: dozens of them, and an interpreter's start-up for each would
# dominate the test's time.
reach() { in_near timeout 2 bash -c 'exec 3<>"/dev/tcp/$0/$1"' "$1" "$2"; }
wait_ready() { local fifo=$1; read -r -t 10 line <"$fifo" && [ "$line" = ready ]; }

mkfifo "$WORK/far" "$WORK/lo"
ip netns exec "$FAR" $PROBE listen 0.0.0.0 7001 7002 >"$WORK/far" & PIDS+=($!)
ip netns exec "$NEAR" $PROBE listen 127.0.0.1 7003 >"$WORK/lo" & PIDS+=($!)
wait_ready "$WORK/far" && wait_ready "$WORK/lo" || { echo "FAIL listeners"; exit 1; }

check "open before apply: far port 7002" 0 reach 10.77.0.2 7002

# Malformed requests: exit code 2 and nothing applied.
for args in "" "apply" "apply --server 10.77.0.2 --port 7001" \
  "apply --server 10.77.0.2 --port 7001 --interface eth0" \
  "apply --server example.net --port 7001 --interface Corvane" \
  "apply --server 10.77.0.2/24 --port 7001 --interface Corvane" \
  "apply --server 10.77.0.2 --port 0 --interface Corvane" \
  "apply --server 10.77.0.2 --port 65536 --interface Corvane" \
  "apply --server 10.77.0.2 --port 7001; --interface Corvane" \
  "apply --interface Corvane --port 7001" "lift now" "status --all" "flush"; do
  # shellcheck disable=SC2086
  in_near "$GUARD" $args >/dev/null 2>&1; code=$?
  state=$(in_near "$GUARD" status)
  if [ "$code" -eq 2 ] && [ "$state" = lifted ]; then echo "ok   refused: '$args'"; else
    echo "FAIL refused: '$args' (exit $code, status $state)"; failures=$((failures + 1)); fi
done

check "apply" 0 in_near "$GUARD" apply --server 10.77.0.2 --port 7001 --interface Corvane
check "status reads applied" 0 test "$(in_near "$GUARD" status)" = applied
check "blocked: the server's address and port is open" 0 reach 10.77.0.2 7001
check "blocked: another port of the server is closed" 1 reach 10.77.0.2 7002
check "blocked: another far address is closed" 1 reach 10.77.0.3 7001
check "blocked: loopback stays open" 0 reach 127.0.0.1 7003

# The block lives in the firewall, not in the tunnel program: killing it changes nothing.
ip netns exec "$NEAR" "$STANDIN" run -c "$DOCUMENT" & standin=$!
sleep 0.3
check "the tunnel program runs under the block" 0 kill -0 "$standin"
kill -9 "$standin"; wait "$standin" 2>/dev/null
check "after the tunnel program died: another port still closed" 1 reach 10.77.0.2 7002
check "after the tunnel program died: the server still open" 0 reach 10.77.0.2 7001

check "lift" 0 in_near "$GUARD" lift
check "status reads lifted" 0 test "$(in_near "$GUARD" status)" = lifted
check "lifted: another port is open again" 0 reach 10.77.0.2 7002
check "lifted: another address is open again" 0 reach 10.77.0.3 7001
check "lift again succeeds" 0 in_near "$GUARD" lift

# Closed to every server ("Always require VPN" with no tunnel wanted): only loopback is left.
check "apply with no server" 0 in_near "$GUARD" apply --interface Corvane
check "closed: the server's port is closed too" 1 reach 10.77.0.2 7001
check "closed: another address is closed" 1 reach 10.77.0.3 7001
check "closed: loopback stays open" 0 reach 127.0.0.1 7003
check "lift the closed block" 0 in_near "$GUARD" lift
check "lifted: the server's port is open again" 0 reach 10.77.0.2 7001

# Through the back end, as the program does it.
mkfifo "$WORK/cmd-in"
XDG_CONFIG_HOME="$WORK/config" ip netns exec "$NEAR" "$CMD" <"$WORK/cmd-in" >"$WORK/cmd-out" 2>&1 &
cmd=$!; PIDS+=($cmd)
exec 3>"$WORK/cmd-in"
answered() {  # answered LINE: waits up to 10 s for the answer to input line LINE
  for _ in $(seq 100); do grep -q "^$1 " "$WORK/cmd-out" && { grep "^$1 " "$WORK/cmd-out"; return 0; }
    sleep 0.1; done; return 1
}
params='{"server":{"id":"n1","name":"Far","host":"10.77.0.2","port":7001,"country":"Netherlands","city":"Amsterdam","xray_uuid":"0b5e7c3a-1111-4222-8333-944455556666","xray_public_key":"K9xmR1ZbTl0Q2s3yUuVvWwXxYyZz0123456789abcde","xray_short_id":"6ba85179e30d4fc2","wg_public_key":""},"protocol":"vless","transport":"reality"}'
echo "vpn_connect {\"params\":$params,\"kill_switch\":true}" >&3
check "back end: connect with the kill switch" 0 bash -c "$(declare -f answered); WORK=$WORK; answered 1 | grep -q ' ok '"
check "back end: the guard reports the block" 0 test "$(in_near "$GUARD" status)" = applied
check "back end: the server is reachable" 0 reach 10.77.0.2 7001
check "back end: another port is closed" 1 reach 10.77.0.2 7002
standin=$(pgrep -P "$cmd" | head -n 1)
check "back end: the tunnel program runs" 0 test -n "$standin"
[ -n "$standin" ] && kill -9 "$standin"
sleep 0.3
check "back end: tunnel lost, another port still closed" 1 reach 10.77.0.2 7002
check "back end: tunnel lost, another address still closed" 1 reach 10.77.0.3 7001
echo "vpn_disconnect" >&3
check "back end: disconnect" 0 bash -c "$(declare -f answered); WORK=$WORK; answered 2 | grep -q ' ok '"
check "back end: the block is gone" 0 test "$(in_near "$GUARD" status)" = lifted
check "back end: after disconnect the other port is open" 0 reach 10.77.0.2 7002
check "back end: after disconnect the other address is open" 0 reach 10.77.0.3 7001
exec 3>&-
wait "$cmd"
[ "$failures" -eq 0 ] || cat "$WORK/cmd-out"

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
echo "all checks passed"
