#!/usr/bin/env bash
# The Debian package: built from the release preset, checked by lintian, installed with dpkg on
# this machine, its units verified, then removed and purged again leaving no file, unit link,
# state or group of it behind. No installed file may carry a capability: the service holds the
# network rights, and a tunnel program a user could run with them would be a way around it.
set -euo pipefail
cd "${CORVANE_ROOT:-$(dirname "$0")/../..}"

if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: installing a package with dpkg needs root"
  exit 0
fi
if dpkg-query -W -f='${Status}' corvane 2>/dev/null | grep -q 'ok installed'; then
  echo "skipped: a corvane package is installed on this machine already; it is left alone"
  exit 0
fi
state=/var/lib/corvane
if getent group corvane >/dev/null || [ -e "$state" ]; then
  echo "skipped: a group corvane or $state exists already; they are left alone"
  exit 0
fi

version=$(sed -n 's/^project(Corvane VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
cmake --preset release >/dev/null
cmake --build --preset release -j 2 --target package
deb="build/release/corvane_${version}_amd64.deb"
[ -f "$deb" ] || { echo "FAIL: $deb was not written"; exit 1; }

fail() { echo "FAIL: $*"; exit 1; }

# Errors fail the stage; the warnings kept are explained in the README ("Install").
lintian --fail-on error --no-tag-display-limit "$deb"
depends=$(dpkg-deb -f "$deb" Depends)
for needed in libwebkit2gtk-4.1-0 adduser init-system-helpers; do
  grep -q "$needed" <<<"$depends" || fail "Depends lacks $needed: $depends"
done

mapfile -t files < <(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print substr($6, 2)}')
echo "package holds ${#files[@]} files"
service=/usr/lib/corvane/corvane-service
guard=/usr/lib/corvane/corvane-guard
window=/usr/lib/corvane/corvane-window
units=(/lib/systemd/system/corvane.service /lib/systemd/system/corvane-boot-block.service)
for wanted in "$service" "$guard" "$window" "${units[@]}"; do
  printf '%s\n' "${files[@]}" | grep -qx "$wanted" || fail "the package lacks $wanted"
done

# A tunnel program placed by hand before the install (the stand-in, which is never shipped),
# with the capability an earlier release's postinst gave it where this file system keeps one.
tunnel=/usr/lib/corvane/sing-box
placed_tunnel=0
capped_tunnel=0
if [ ! -e "$tunnel" ]; then
  install -D -m 755 build/release/tools/bin/sing-box "$tunnel"
  placed_tunnel=1
  if setcap cap_net_admin+ep "$tunnel" 2>/dev/null; then
    capped_tunnel=1
  else
    echo "this file system keeps no file capabilities: the postinst's removal of one is not seen"
  fi
fi
cleanup() {
  dpkg -P corvane >/dev/null 2>&1 || true
  if [ "$placed_tunnel" = 1 ]; then rm -f "$tunnel"; rmdir /usr/lib/corvane 2>/dev/null || true; fi
}
trap cleanup EXIT

dpkg -i "$deb"
[ "$(command -v corvane)" = /usr/bin/corvane ] || fail "corvane is not /usr/bin/corvane on PATH"
out=$(env -u DISPLAY -u WAYLAND_DISPLAY corvane --version)
[ "$out" = "Corvane $version" ] || fail "corvane --version printed '$out'"
echo "corvane --version: $out"

# The web engine is the window process's alone: corvane links GTK, not WebKit, and the installed
# corvane finds and starts the installed window process.
readelf -d /usr/bin/corvane | grep -q 'NEEDED.*libwebkit2gtk' && fail "/usr/bin/corvane links WebKit"
readelf -d "$window" | grep -q 'NEEDED.*libwebkit2gtk' || fail "$window does not link WebKit"
started=$(
  source scripts/lib/xvfb.sh
  start_private_xvfb 300 319 >/dev/null
  runtime=$(mktemp -d)
  XDG_RUNTIME_DIR=$runtime XDG_CONFIG_HOME=$runtime NO_AT_BRIDGE=1 /usr/bin/corvane --hidden \
    >/dev/null 2>&1 &
  app=$!
  found=""
  for _ in $(seq 100); do
    found=$(ps -o comm= --ppid "$app" | grep -x corvane-window || true)
    [ -n "$found" ] && break
    sleep 0.1
  done
  kill "$app"
  wait "$app" || true
  rm -rf "$runtime"
  echo "$found"
)
[ "$started" = corvane-window ] || fail "the installed corvane started no $window"
echo "/usr/bin/corvane links no WebKit and starts $window"

entry=/usr/share/applications/corvane.desktop
grep -qx 'Name=Corvane' "$entry" || fail "$entry has no Name=Corvane"
grep -qx 'Categories=Network;' "$entry" || fail "$entry is not in the Network category"
icon=$(sed -n 's/^Icon=//p' "$entry")
for size in 16 32 128 256; do
  png="/usr/share/icons/hicolor/${size}x${size}/apps/${icon}.png"
  [ -f "$png" ] || fail "no $png for Icon=$icon"
  [ "$(identify -format '%wx%h' "$png")" = "${size}x${size}" ] || fail "$png is not ${size}x${size}"
done
[ -f /usr/share/metainfo/net.corvane.app.metainfo.xml ] || fail "no AppStream metainfo"
echo "desktop entry, icon '$icon' at 16, 32, 128, 256 px and metainfo found"

# The service and its units.
[ -x "$service" ] || fail "no service program at $service"
[ "$(stat -c '%a %U:%G' "$guard")" = "700 root:root" ] ||
  fail "$guard is $(stat -c '%a %U:%G' "$guard"), not 700 root:root"
getent group corvane >/dev/null || fail "the postinst made no group corvane"
for unit in "${units[@]}"; do
  [ -f "$unit" ] || fail "no unit $unit"
done
systemd-analyze verify --man=no "${units[@]}" || fail "systemd-analyze verify refused the units"
for link in multi-user.target.wants/corvane.service sysinit.target.wants/corvane-boot-block.service; do
  [ -L "/etc/systemd/system/$link" ] || fail "the postinst did not enable $link"
done
echo "units verified and enabled, group corvane made, $guard is 700 root:root"

# No file of the package, nor the tunnel program beside them, carries a capability.
capped=$( (for f in "${files[@]}"; do [ -f "$f" ] && getcap "$f"; done; getcap -r /usr/lib/corvane) |
  sort -u)
[ -z "$capped" ] || fail "files with a capability after the install: $capped"
if [ "$capped_tunnel" = 1 ]; then
  echo "the postinst took the capability an earlier release gave $tunnel"
fi
echo "no installed file carries a capability"

# What the service keeps, as it would have written it: "Always require VPN" on, its block in
# place and recorded. The block is put in a network namespace made here, and the removal runs in
# it, so the machine's own firewall is never touched.
install -d -m 700 "$state"
printf '{"on":true}\n' >"$state/always-require.json"
printf '{"applied":true,"servers":[]}\n' >"$state/kill-switch.json"
netns="cvpkg-$$"
remove=(dpkg -r corvane)
if ip netns add "$netns" 2>/dev/null; then
  trap 'ip netns del "$netns" 2>/dev/null; cleanup' EXIT
  ip netns exec "$netns" "$guard" apply --interface Corvane || fail "the guard could not block in $netns"
  ip netns exec "$netns" nft list table inet corvane >/dev/null || fail "no block to lift in $netns"
  remove=(ip netns exec "$netns" dpkg -r corvane)
else
  echo "network namespaces are not available here: the lift at removal is not seen"
fi

"${remove[@]}"
if [ "${remove[0]}" = ip ]; then
  ! ip netns exec "$netns" nft list table inet corvane >/dev/null 2>&1 ||
    fail "dpkg -r left the block \"Always require VPN\" held; nothing could lift it now"
  echo "dpkg -r lifted the block the service had left"
fi
left=()
for f in "${files[@]}"; do
  [ ! -e "$f" ] && [ ! -L "$f" ] || left+=("$f")
done
[ ${#left[@]} -eq 0 ] || fail "files left after dpkg -r: ${left[*]}"
if [ "$placed_tunnel" = 1 ]; then
  [ -f "$tunnel" ] || fail "removing the package removed the tunnel program placed by hand"
fi
[ -f "$state/always-require.json" ] || fail "dpkg -r removed the service's state (only purge may)"
if [ "${remove[0]}" = ip ]; then
  [ ! -e "$state/kill-switch.json" ] || fail "dpkg -r lifted the block but kept its record"
fi
echo "dpkg -r left none of the package's ${#files[@]} files and kept the state"

dpkg -P corvane
status=$(dpkg-query -W -f='${Status}' corvane 2>/dev/null || true)
case "$status" in "" | *not-installed) ;; *) fail "package state after purge: $status" ;; esac
[ ! -e "$state" ] || fail "purge left $state"
! getent group corvane >/dev/null || fail "purge left the group corvane"
leftovers=$(find /etc/systemd/system /var/lib/systemd/deb-systemd-helper-enabled \
  /var/lib/systemd/deb-systemd-helper-masked -name 'corvane*' 2>/dev/null || true)
[ -z "$leftovers" ] || fail "purge left unit links or records: $leftovers"
echo "dpkg -P removed the state, the unit links and the group corvane"
