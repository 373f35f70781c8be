#!/usr/bin/env bash
# Installs every Debian package the build, the program and the tests need. Safe to run again.
set -euo pipefail
PKGS=(
  build-essential cmake ninja-build ccache pkg-config git ca-certificates openssl
  nlohmann-json3-dev libgtk-3-dev libwebkit2gtk-4.1-dev webkit2gtk-driver
  libsodium-dev libbrotli-dev brotli libsecret-1-dev
  gnome-keyring dbus-daemon
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang-format clang-tidy
  xvfb xauth xdotool x11-utils x11-apps imagemagick dbus-x11 at-spi2-core python3 libx11-dev
  fonts-dejavu-core
  iproute2 libnftables-dev nftables
  fonts-wqy-microhei
  chromium
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64
  dpkg-dev lintian libcap2-bin nsis systemd
)
missing=()
# The machine image brings Node.js 20 with its own npm; Debian's npm would conflict with it.
command -v npm >/dev/null 2>&1 || PKGS+=(nodejs npm)
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
