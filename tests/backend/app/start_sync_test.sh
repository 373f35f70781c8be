#!/bin/sh
# corvane makes the user's autostart entry agree with the stored setting as it starts, before it
# needs a display: run without one, it writes the entry for a stored "on" and removes it for a
# stored "off", then ends for want of the display.
set -u
program=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir -p "$dir/Corvane"
entry="$dir/autostart/corvane.desktop"
start_with() {
  printf '%s' "$1" >"$dir/Corvane/store.json"
  XDG_CONFIG_HOME=$dir env -u DISPLAY -u WAYLAND_DISPLAY "$program" >/dev/null 2>&1
}
start_with '{"vpn_settings":"{\"theme\":\"dark\",\"launchOnStartup\":true}"}'
grep -qxF "Exec=\"$program\" --hidden" "$entry" || { echo "no entry for a stored on"; exit 1; }
start_with '{"vpn_settings":"{\"launchOnStartup\":false}"}'
[ ! -e "$entry" ] || { echo "the entry is left for a stored off"; exit 1; }
start_with '{"vpn_settings":"{\"launchOnStartup\":true}"}'
start_with '{}'
[ ! -e "$entry" ] || { echo "the entry is left with no stored settings"; exit 1; }
echo "entry follows the stored setting"
