#!/usr/bin/env bash
# A script that plays the program's own window with the real pointer and keyboard (guest_spotlight_e2e.mjs,
# first_start_e2e.mjs), under its own Xvfb and openbox, with the simulated handbrake; the test build's
# requests go to a loopback port nobody listens on.
#   pointer_e2e.sh <script> <test build of the shipped page> <simulated hidapi> <page script preload>
set -u
PLAY=$1 PROG=$2 SIM=$3 SCRIPT=$4
WORK=$(mktemp -d)
source "$(dirname "$0")/e2e_lib.sh"
trap cleanup_e2e EXIT
command -v xdotool >/dev/null && command -v openbox >/dev/null || { echo "xdotool and openbox are needed"; exit 77; }

new_display pointer 1920x1080
start_window_manager
unset VELKO_TEST_MAKER_PORT VELKO_TEST_MAKER_CA WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
node "$(dirname "$0")/$PLAY" "$PROG" "$SIM $SCRIPT" "$WORK"
