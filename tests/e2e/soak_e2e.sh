#!/usr/bin/env bash
# A memory soak of the program (memory_soak_e2e.mjs: the lever sweeping; action_soak_e2e.mjs: one
# repeated user action) under its own Xvfb and openbox, in its own folders; the test build's requests
# go to a loopback port nobody listens on.
#   soak_e2e.sh <soak script> <test build of the shipped page> <simulated hidapi> <page script preload> [argument]
set -u
SOAK=$1 PROG=$2 SIM=$3 SCRIPT=$4
shift 4
WORK=$(mktemp -d)
source "$(dirname "$0")/e2e_lib.sh"
trap cleanup_e2e EXIT

new_display soak 1920x1080
start_window_manager
private_folders soak
unset VELKO_TEST_MAKER_PORT VELKO_TEST_MAKER_CA VELKO_TEST_HANDBRAKE_SCENARIO
node "$(dirname "$0")/$SOAK" "$PROG" "$SIM $SCRIPT" "$@"
