#!/usr/bin/env bash
# `bash scripts/run --simulated-handbrake` run as a user would, twice: the trial's first start switches
# start at log-on on, and neither start leaves anything in the user's own folders. The run script runs
# from a copy of the tree whose setup and build steps do nothing and whose build folder holds the built
# program and simulator.
#   trial_e2e.sh <scripts/run> <program> <simulated hidapi>
set -u
RUN=$1 PROG=$2 SIM=$3
WORK=$(mktemp -d)
source "$(dirname "$0")/e2e_lib.sh"
trap cleanup_e2e EXIT
unset VELKO_TEST_MAKER_PORT VELKO_TEST_MAKER_CA

new_display trial 1280x720
private_folders user
# A session bus of its own, as a user's session has (without one, D-Bus clients write ~/.dbus).
dbus-daemon --session --fork --address="unix:path=$WORK/bus" --print-pid=3 3>"$WORK/bus.pid"
e2e_pids+=("$(cat "$WORK/bus.pid")")
export DBUS_SESSION_BUS_ADDRESS="unix:path=$WORK/bus"
tree=$WORK/tree
mkdir -p "$tree/scripts" "$tree/build/bin" "$tree/build/tests/support" "$WORK/tools"
cp "$RUN" "$tree/scripts/run"
printf '#!/bin/sh\nexit 0\n' >"$tree/scripts/setup"
printf '#!/bin/sh\nexit 0\n' >"$WORK/tools/cmake"
chmod +x "$WORK/tools/cmake"
ln -s "$PROG" "$tree/build/bin/velko-helmdeck"
ln -s "$SIM" "$tree/build/tests/support/libvelko-test-hidapi-sim.so"
export PATH="$WORK/tools:$PATH"

# Starts one trial and waits for its log-on entry; sets entry to its path, empty when none came.
trial() {
  bash "$tree/scripts/run" --simulated-handbrake >"$WORK/trial.out" 2>&1 &
  local pid=$!
  e2e_pids+=("$pid")
  entry=""
  _entry_written() { entry=$(find "$WORK" -name velko-helmdeck.desktop 2>/dev/null | head -n1); [ -n "$entry" ]; }
  wait_until 120 _entry_written
  [ -n "$(visible_window 120)" ] || fail "the trial shows no window"
  kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
}

user_files() { find "$WORK/user/config" "$WORK/user/home" "$WORK/user/local" "$WORK/user/data" -mindepth 1 2>/dev/null; }

trial
if [ -z "$entry" ]; then
  fail "the trial's first start registered no start at log-on"; cat "$WORK/trial.out"
else
  case $entry in
    "$tree"/*) pass "the trial's start at log-on lives in the trial's own folders" ;;
    *) fail "the trial's start at log-on went to $entry" ;;
  esac
fi
left=$(user_files)
[ -z "$left" ] && pass "the first trial left nothing in the user's folders" || fail "the first trial left: $left"

# A second trial finds the first one's folders as it left them.
if [ -n "$entry" ]; then
  kept="$(dirname "$entry")/kept-from-the-first-trial"
  touch "$kept"
  trial
  [ -e "$kept" ] && pass "the second trial keeps the first one's folders" || fail "the second trial replaced the trial folders"
fi
left=$(user_files)
[ -z "$left" ] && pass "the second trial left nothing in the user's folders" || fail "the second trial left: $left"
exit $status
