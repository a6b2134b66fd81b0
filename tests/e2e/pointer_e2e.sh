#!/usr/bin/env bash
# The first start's guest path in the program's own window under its own Xvfb and openbox, with the
# simulated handbrake; the test build's requests go to a loopback port nobody listens on.
#   guest_spotlight_e2e.sh <test build of the shipped page> <simulated hidapi> <page script preload>
set -u
PROG=$1 SIM=$2 SCRIPT=$3
WORK=$(mktemp -d)
source "$(dirname "$0")/e2e_lib.sh"
trap cleanup_e2e EXIT
command -v xdotool >/dev/null && command -v openbox >/dev/null || { echo "xdotool and openbox are needed"; exit 77; }

new_display spotlight 1920x1080
start_window_manager
unset VELKO_TEST_MAKER_PORT VELKO_TEST_MAKER_CA WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
node "$(dirname "$0")/guest_spotlight_e2e.mjs" "$PROG" "$SIM $SCRIPT" "$WORK"
