#!/usr/bin/env bash
# The shipped page in the program's own window, under its own Xvfb, with the simulated handbrake,
# while the maker's loopback port refuses every connection.
#   account_offline_e2e.sh <test build of the shipped page> <simulated hidapi> <page script preload>
set -u
PROG=$1 SIM=$2 SCRIPT=$3
WORK=$(mktemp -d)
source "$(dirname "$0")/e2e_lib.sh"
trap cleanup_e2e EXIT

new_display offline 1280x800
private_folders offline
unset VELKO_TEST_MAKER_CA
node "$(dirname "$0")/account_offline_e2e.mjs" "$PROG" "$SIM $SCRIPT"
