#!/usr/bin/env bash
# The Debian package: built from the release preset, checked by lintian, installed with dpkg on
# this machine, run, and removed again leaving no file of it behind. A tunnel program put into
# the package's folder gets CAP_NET_ADMIN from the maintainer script.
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

version=$(sed -n 's/^project(Corvane VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
cmake --preset release >/dev/null
cmake --build --preset release -j 2 --target package
deb="build/release/corvane_${version}_amd64.deb"
[ -f "$deb" ] || { echo "FAIL: $deb was not written"; exit 1; }

fail() { echo "FAIL: $*"; exit 1; }

# Errors fail the stage; the warnings kept are explained in the README ("Install").
lintian --fail-on error --no-tag-display-limit "$deb"
dpkg-deb -f "$deb" Depends | grep -q 'libwebkit2gtk-4.1-0' ||
  fail "Depends lacks the libraries the program links (shlibdeps): $(dpkg-deb -f "$deb" Depends)"

mapfile -t files < <(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print substr($6, 2)}')
echo "package holds ${#files[@]} files"

# A tunnel program placed by hand before the install (the stand-in, which is never shipped).
tunnel=/usr/lib/corvane/sing-box
placed_tunnel=0
if [ ! -e "$tunnel" ]; then
  install -D -m 755 build/release/tools/bin/sing-box "$tunnel"
  placed_tunnel=1
fi
cleanup() {
  dpkg -r corvane >/dev/null 2>&1 || true
  if [ "$placed_tunnel" = 1 ]; then rm -f "$tunnel"; rmdir /usr/lib/corvane 2>/dev/null || true; fi
}
trap cleanup EXIT

dpkg -i "$deb"
[ "$(command -v corvane)" = /usr/bin/corvane ] || fail "corvane is not /usr/bin/corvane on PATH"
out=$(env -u DISPLAY -u WAYLAND_DISPLAY corvane --version)
[ "$out" = "Corvane $version" ] || fail "corvane --version printed '$out'"
echo "corvane --version: $out"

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

guard=/usr/lib/corvane/corvane-guard
[ -x "$guard" ] || fail "no kill-switch guard at $guard"
if [ "$placed_tunnel" = 1 ]; then
  probe=$(mktemp -p /usr/lib/corvane)
  if setcap cap_net_admin+ep "$probe" 2>/dev/null; then
    for helper in "$guard" "$tunnel"; do
      getcap "$helper" | grep -q 'cap_net_admin=ep' || fail "postinst left $helper without CAP_NET_ADMIN"
    done
    echo "postinst gave $guard and $tunnel CAP_NET_ADMIN"
  else
    echo "skipped the capability check: this file system keeps no file capabilities"
  fi
  rm -f "$probe"
fi

dpkg -r corvane
left=()
for f in "${files[@]}"; do
  [ ! -e "$f" ] && [ ! -L "$f" ] || left+=("$f")
done
[ ${#left[@]} -eq 0 ] || fail "files left after dpkg -r: ${left[*]}"
status=$(dpkg-query -W -f='${Status}' corvane 2>/dev/null || true)
case "$status" in "" | *not-installed) ;; *) fail "package state after removal: $status" ;; esac
if [ "$placed_tunnel" = 1 ]; then
  [ -f "$tunnel" ] || fail "removing the package removed the tunnel program placed by hand"
fi
echo "dpkg -r left none of the package's ${#files[@]} files"
