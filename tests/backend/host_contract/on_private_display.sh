#!/usr/bin/env bash
# Runs a command on an Xvfb display of its own (1920 x 1080), ended with it: the host contract
# cases open real windows and a tray icon. Without Xvfb the suite itself says why it skips.
source "$(dirname "$0")/../../../scripts/lib/xvfb.sh"
start_private_xvfb 270 299 || true
# X11 whatever the session offers (the driver speaks X11), no accessibility bus.
export GDK_BACKEND=x11 NO_AT_BRIDGE=1
"$@"
