#!/usr/bin/env bash
# The memory of the program and its web and network processes while the simulated lever sweeps on
# the handbrake screen, under its own Xvfb and openbox, in its own folders; the test build's requests
# go to a loopback port nobody listens on.
#   memory_soak_e2e.sh <test build of the shipped page> <simulated hidapi> <page script preload>
set -u
PROG=$1 SIM=$2 SCRIPT=$3
WORK=$(mktemp -d)
source "$(dirname "$0")/e2e_lib.sh"
trap cleanup_e2e EXIT

new_display soak 1920x1080
start_window_manager
private_folders soak
unset VELKO_TEST_MAKER_PORT VELKO_TEST_MAKER_CA
echo '{"leverSweepMs": 4000}' >"$WORK/sweep.json"
export VELKO_TEST_HANDBRAKE_SCENARIO=$WORK/sweep.json
node "$(dirname "$0")/memory_soak_e2e.mjs" "$PROG" "$SIM $SCRIPT"
