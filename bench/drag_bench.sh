#!/usr/bin/env bash
# The drag benchmark (drag_bench.mjs) on a display and window manager of its own, with the test build
# of the shipped page, the simulated handbrake and the page script hook of the build folder given:
#   bash bench/drag_bench.sh [build folder, default build] [presses per case, default 10]
set -u
BUILD=${1:-build}
WORK=$(mktemp -d)
source "$(dirname "$0")/../tests/e2e/e2e_lib.sh"
trap cleanup_e2e EXIT
new_display drag 1920x1080
start_window_manager
unset VELKO_TEST_MAKER_PORT VELKO_TEST_MAKER_CA WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
node "$(dirname "$0")/drag_bench.mjs" "$BUILD/tests/e2e/network-bin/velko-helmdeck" \
  "$BUILD/tests/support/libvelko-test-hidapi-sim.so $BUILD/tests/e2e/libvelko_page_script_preload.so" "$WORK" "${2:-10}"
