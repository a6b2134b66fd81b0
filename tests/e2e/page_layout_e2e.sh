#!/usr/bin/env bash
# The shipped page's layout in the program's own window, under its own Xvfb, with the simulated
# handbrake; the test build's requests go to a loopback port nobody listens on.
#   page_layout_e2e.sh <test build of the shipped page> <output folder> <simulated hidapi> <page script preload>
set -u
PROG=$1 OUT=$2 SIM=$3 SCRIPT=$4
mkdir -p "$OUT"
WORK=$(mktemp -d)
source "$(dirname "$0")/e2e_lib.sh"
trap cleanup_e2e EXIT

new_display layout 1920x1080
private_folders layout
export VELKO_TEST_MUTEX_NAMESPACE=$WORK
unset VELKO_TEST_MAKER_PORT VELKO_TEST_MAKER_CA
node "$(dirname "$0")/page_layout_e2e.mjs" "$PROG" "$OUT" "$SIM $SCRIPT"
