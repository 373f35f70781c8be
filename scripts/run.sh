#!/usr/bin/env bash
# Does all set-up and runs Corvane. Until the desktop window lands, this runs the back end's
# command runner (corvane-cmd) against the stand-in tunnel program and prints what happens.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset dev >/dev/null
cmake --build --preset dev -j 2 --target corvane_cmd sing_box_standin
bin=build/dev/tools/bin
echo "corvane-cmd with the stand-in tunnel program ($bin/sing-box); data folder:" \
  "${XDG_CONFIG_HOME:-$HOME/.config}/Corvane"
request='{"params":{"server":{"id":"nl-1","name":"NL-01","host":"nl1.example.net","port":443,
"country":"Netherlands","city":"Amsterdam","xray_uuid":"0b5e7c3a-1111-4222-8333-944455556666",
"xray_public_key":"K9xmR1ZbTl0Q2s3yUuVvWwXxYyZz0123456789abcde","xray_short_id":"6ba85179e30d4fc2",
"wg_public_key":""},"protocol":"vless","transport":"reality"}}'
script="vpn_status
vpn_connect $(tr -d '\n' <<<"$request")
sleep 0.5
vpn_status
wait
vpn_status
vpn_disconnect
wait
vpn_status"
echo "--- script (one command per line; answers are numbered by line)"
sed 's/^vpn_connect .*/vpn_connect {"params":{...NL-01, vless, reality...}}/' <<<"$script"
echo "--- answers"
"$bin/corvane-cmd" <<<"$script"
