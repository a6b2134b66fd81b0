#!/usr/bin/env bash
# The handbrake's cable pulled out of the running program and put back, on the handbrake screen, the
# home screen and during a calibration, and Save pressed while it is out: one program per group, side by
# side, each with its own Xvfb display, folders and simulated handbrake; the test build's requests go to
# a loopback port nobody listens on.
#   handbrake_unplug_e2e.sh <test build of the shipped page> <simulated hidapi> <page script preload> <output folder>
set -u
PROG=$1 SIM=$2 SCRIPT=$3 OUT=$4
mkdir -p "$OUT"
WORK=$(mktemp -d)
source "$(dirname "$0")/e2e_lib.sh"
trap cleanup_e2e EXIT
unset VELKO_TEST_MAKER_PORT VELKO_TEST_MAKER_CA

GROUPS_RUN=(${VELKO_E2E_GROUPS:-handbrake home calibration save})
declare -A display_of
for group in "${GROUPS_RUN[@]}"; do
  new_display "$group" 1280x720
  display_of[$group]=$DISPLAY
done
runs=()
for group in "${GROUPS_RUN[@]}"; do
  (
    export DISPLAY=${display_of[$group]}
    private_folders "$group"
    exec node "$(dirname "$0")/handbrake_unplug_e2e.mjs" "$PROG" "$SIM $SCRIPT" "$WORK/$group-device" "$group"
  ) >"$OUT/$group.log" 2>&1 &
  runs+=("$!")
done
for run in "${runs[@]}"; do wait "$run" || status=1; done
for group in "${GROUPS_RUN[@]}"; do cat "$OUT/$group.log"; done
exit $status
