#!/usr/bin/env bash
# A firmware install in the program's own window under a window manager (openbox on Xvfb), with the
# simulated handbrake and the release the caller's maker service publishes.
#   firmware_window_e2e.sh <test build of the shipped page> <wm_close> <simulated hidapi> <page script preload>
#                          <scenario file> <state file> <log file> <phases file>
# The caller sets VELKO_TEST_MAKER_PORT and VELKO_TEST_MAKER_CA; the scenario names the state and log files
# and the holds the phases file lists.
set -u
PROG=$1 WM_CLOSE=$2 SIM=$3 SCRIPT=$4 SCENARIO=$5 STATE=$6 LOG=$7 PHASES=$8
WORK=$(mktemp -d)
source "$(dirname "$0")/e2e_lib.sh"
trap cleanup_e2e EXIT

new_display firmware 1920x1080
start_window_manager
private_folders firmware
export VELKO_TEST_HANDBRAKE_SCENARIO=$SCENARIO
node "$(dirname "$0")/firmware_window_e2e.mjs" "$PROG" "$WM_CLOSE" "$SIM $SCRIPT" "$STATE" "$LOG" "$PHASES"
