#!/usr/bin/env bash
# The Windows installer under wine64, in the project's private prefix: a silent install into a
# scratch folder (/S /D=), its files, shortcut and Add/Remove Programs entry, the service it
# registers and starts from the installed corvane-service.exe, the installed corvane.exe starting
# and quitting, then a silent uninstall that stops and removes the service and the files again.
# Wine's netapi32 answers the local group calls without keeping a group, so the group Corvane
# cannot be looked at here.
set -euo pipefail
# Wine draws the program's window on a private display, as in the Windows stage.
if [ -z "${CORVANE_WINDOWS_STAGE_DISPLAY:-}" ]; then
  CORVANE_WINDOWS_STAGE_DISPLAY=1 exec xvfb-run -a -s "-screen 0 1920x1080x24" bash "$0" "$@"
fi
cd "${CORVANE_ROOT:-$(dirname "$0")/../..}"
export WINEPREFIX="$PWD/build/windows/wineprefix" WINEDEBUG=-all
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
mkdir -p "$WINEPREFIX"
"$wineserver" -p 2>/dev/null || true
trap '"$wineserver" -k 2>/dev/null || true' EXIT
$wine cmd /c exit >/dev/null 2>&1 </dev/null

version=$(sed -n 's/^project(Corvane VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
cmake --preset windows >/dev/null
# The installer carries the service's program; a build without it has no installer target.
targets=$(ninja -C build/windows -t targets all)
grep -q '^installer:' <<<"$targets" ||
  { echo "FAIL: no installer target (needs makensis and the corvane_service target)"; exit 1; }
cmake --build --preset windows -j 2 --target installer
setup="$PWD/build/windows/corvane-setup-${version}.exe"
[ -f "$setup" ] || { echo "FAIL: $setup was not written"; exit 1; }

fail() { echo "FAIL: $*"; exit 1; }
# Wine's Z: drive is the Unix root.
winpath() { printf 'Z:%s' "${1//\//\\}"; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"; "$wineserver" -k 2>/dev/null || true' EXIT
target="$scratch/Program Files/Corvane"  # a space, as in the real folder
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Corvane'
shortcut="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Corvane.lnk"
service_key='HKLM\System\CurrentControlSet\Services\Corvane'
# A service left registered by an earlier, interrupted run would hide what this install does.
$wine sc stop Corvane >/dev/null 2>&1 </dev/null || true
$wine sc delete Corvane >/dev/null 2>&1 </dev/null || true

# /D= comes last and unquoted, spaces included. Wine quotes an argument that holds a space, so
# the path goes in as words, which Wine joins with single spaces.
read -ra folder_words <<<"/D=$(winpath "$target")"
$wine "$setup" /S "${folder_words[@]}" </dev/null
for f in corvane.exe corvane-service.exe uninstall.exe README.txt; do
  [ -f "$target/$f" ] || fail "no $f in the install folder"
done
grep -q 'sing-box.exe' "$target/README.txt" || fail "README.txt says nothing of sing-box.exe"
[ -f "$shortcut" ] || fail "no Start-menu shortcut"
entry=$($wine reg query "$key" 2>/dev/null | tr -d '\r') || fail "no uninstall entry $key"
expect_value() {
  printf '%s\n' "$entry" | grep -qF "    $1    REG_SZ    $2" ||
    fail "uninstall entry: $1 is not '$2':"$'\n'"$entry"
}
installed=$(winpath "$target")
expect_value DisplayName Corvane
expect_value DisplayVersion "$version"
expect_value Publisher corvane
expect_value UninstallString "\"$installed\\uninstall.exe\""
expect_value DisplayIcon "$installed\\corvane.exe,0"
echo "installed into $installed: files, shortcut and uninstall entry present"

# The service: registered from the installed program, starting with the system as LocalSystem,
# and started by the installer.
service=$($wine reg query "$service_key" 2>/dev/null | tr -d '\r') || fail "no service $service_key"
service_value() { printf '%s\n' "$service" | sed -n "s/^    $1    REG_[A-Z_]*    //p"; }
expect_service() {
  [ "$(service_value "$1")" = "$2" ] || fail "service entry: $1 is not '$2':"$'\n'"$service"
}
image=$(service_value ImagePath)
[[ "$image" == *"$installed\\corvane-service.exe"* ]] ||
  fail "the service runs '$image', not the installed corvane-service.exe"
expect_service Start 0x2
expect_service ObjectName LocalSystem
expect_service DisplayName 'Corvane Service'
running=""
for _ in $(seq 60); do
  $wine sc query Corvane </dev/null 2>/dev/null | tr -d '\r' | grep -q 'STATE.*RUNNING' && running=yes && break
  sleep 0.5
done
[ -n "$running" ] || fail "the service is not running: $($wine sc query Corvane </dev/null 2>&1 | tr -d '\r')"
echo "service Corvane registered from the installed program, automatic, LocalSystem, running"

# Starts and quits: prints its version and ends; started plainly, it shows its 320 x 580
# window (an error box would be smaller) until it is stopped.
out=$($wine "$target/corvane.exe" --version </dev/null | tr -d '\r')
[ "$out" = "Corvane $version" ] || fail "corvane.exe --version printed '$out'"
$wine "$target/corvane.exe" </dev/null >/dev/null 2>&1 &
program=$!
shown=""
for _ in $(seq 60); do
  for wid in $(xdotool search --onlyvisible --name '^Corvane$' 2>/dev/null); do
    xdotool getwindowgeometry "$wid" | grep -q 'Geometry: 320x580' && shown=$wid
  done
  [ -n "$shown" ] && break
  sleep 0.5
done
kill "$program" 2>/dev/null || true
wait "$program" 2>/dev/null || true
[ -n "$shown" ] || fail "the installed corvane.exe showed no 320 x 580 window"
echo "installed corvane.exe printed '$out', then showed its window"

# The uninstaller runs from a copy in the temporary folder and returns at once: wait for it. It
# first waits for the service to stop, which may take the service's own 30 s stop hint.
$wine "$target/uninstall.exe" /S </dev/null
for _ in $(seq 180); do
  [ -e "$target" ] || break
  sleep 0.5
done
[ ! -e "$target" ] || fail "the install folder is left: $(ls -A "$target")"
[ ! -e "$shortcut" ] || fail "the Start-menu shortcut is left"
! $wine reg query "$key" >/dev/null 2>&1 || fail "the uninstall entry is left"
! $wine reg query "$service_key" >/dev/null 2>&1 || fail "the service is left registered"
echo "silent uninstall removed the service, the folder, the shortcut and the entry"
