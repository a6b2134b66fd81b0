#!/usr/bin/env bash
# The desktop program end to end under Xvfb.
#   shell_e2e.sh <program with the probe page> <wm_close helper> <output folder> <simulated hidapi>
#                <hung server> <stalled peers> <first_frames> [shipped page, test network]
# The probe page paints one square per behaviour (green holds, red fails, grey not yet known); the
# script reads them back from screenshots.
set -u
PROG=$1 WM_CLOSE=$2 OUT=$3 SIM=$4 HUNG_SERVER=$5 STALLED=$6 FIRST_FRAMES=$7 REAL=${8:-}
mkdir -p "$OUT"
WORK=$(mktemp -d)
source "$(dirname "$0")/e2e_lib.sh"
trap cleanup_e2e EXIT

new_display main 1920x1080
private_folders user
export LD_PRELOAD="$SIM"

# Colour of the probe at (x, y) inside window $1, as "#RRGGBB".
probe() {
  local id=$1 x=$2 y=$3
  eval "$(xdotool getwindowgeometry --shell "$id")"
  import -window root "$WORK/shot.png" 2>/dev/null
  convert "$WORK/shot.png" -format "%[hex:p{$((X + x)),$((Y + y))}]" info: 2>/dev/null | cut -c1-6 | tr 'A-F' 'a-f'
}

# Waits until the probe turns green or red (the view may not have drawn yet); prints its colour.
probe_settled() {
  local colour=""
  _probe_known() { colour=$(probe "$@"); [ "$colour" = 00ff00 ] || [ "$colour" = ff0000 ]; }
  wait_until 60 _probe_known "$@"
  echo "$colour"
}

# The command probe's run $2 on window $1, begun by the key "c": prints the longest answer in ms
# once that run has painted it, or nothing when a call failed or it never painted.
command_answer() {
  local id=$1 run colour=""
  run=$(printf '%02x' "$2")
  _command_painted() { colour=$(probe "$id" $COMMAND); [ "${colour:0:2}" = "$run" ] || [ "$colour" = ff0000 ]; }
  xdotool windowfocus --sync "$id" 2>/dev/null
  xdotool key c
  wait_until 60 _command_painted && [ "$colour" != ff0000 ] && echo $(( 16#${colour:2:4} ))
}

# The page's quit_app, asked for by a key on the focused window $1.
page_quit() {
  xdotool windowfocus --sync "$1" 2>/dev/null
  xdotool key q
}

BRIDGE="100 100" INLINE="260 100" CLOSE="420 100" STORAGE="580 100" COMMAND="740 100"

# 1. A plain start shows the 16:9 window with the page; a close request is cancelled, sends one
#    close event, and the page's quit_app ends the program with 0.
"$PROG" >"$WORK/first.out" 2>"$WORK/first.err" &
pid=$!; e2e_pids+=("$pid")
id=$(visible_window)
if [ -z "$id" ]; then
  fail "plain start shows no window"; cat "$WORK/first.err"
else
  eval "$(xdotool getwindowgeometry --shell "$id")"
  [ "$WIDTH" = 1280 ] && [ "$HEIGHT" = 720 ] && pass "window is 1280x720" || fail "window is ${WIDTH}x${HEIGHT}"
  [ "$(probe_settled "$id" $BRIDGE)" = 00ff00 ] && pass "bridge answers, refuses ungranted and unknown calls" || fail "bridge probe"
  [ "$(probe_settled "$id" $INLINE)" = 00ff00 ] && pass "inline script blocked, packed scripts ran" || fail "inline probe"
  cp "$WORK/shot.png" "$OUT/probe-page.png"
  # Aspect-maximize fills the 1920x1080 screen (no window manager, so the work area is all of it)
  # in 16:9 steps, and the next toggle restores the rectangle exactly.
  before=$(xdotool getwindowgeometry "$id" | tr -d '\n')
  xdotool windowfocus --sync "$id" 2>/dev/null; xdotool key m
  _width_is() { eval "$(xdotool getwindowgeometry --shell "$id")"; [ "$WIDTH" = "$1" ]; }
  wait_until 60 _width_is 1920
  [ "$WIDTH" = 1920 ] && [ "$HEIGHT" = 1080 ] && [ "$X" = 0 ] && [ "$Y" = 0 ] &&
    pass "aspect-maximize fills the work area" || fail "aspect-maximize gave ${WIDTH}x${HEIGHT}+${X}+${Y}"
  xdotool key m
  wait_until 60 _width_is 1280
  after=$(xdotool getwindowgeometry "$id" | tr -d '\n')
  [ "$before" = "$after" ] && pass "second toggle restores the window" || fail "restored to $after, was $before"
  "$WM_CLOSE" "$id"
  [ "$(probe_settled "$id" $CLOSE)" = 00ff00 ] && pass "one close event reached the page" || fail "close probe"
  [ -n "$(visible_window 0.5)" ] && pass "close request left the window open" || fail "window closed on its own"
  page_quit "$id"
  exit_code "$pid"; rc=$?
  [ "$rc" = 0 ] && pass "quit_app ended the program with 0" || fail "exit code after quit_app: $rc"
fi

# 2. --startup stays hidden; a plain second start brings it forward and ends with 0; local storage
#    kept the first run's value.
"$PROG" --startup >"$WORK/hidden.out" 2>"$WORK/hidden.err" &
pid=$!; e2e_pids+=("$pid")
instance_listens 120
[ -z "$(visible_window 3)" ] && pass "--startup leaves the window hidden" || fail "--startup showed the window"
"$PROG" >"$WORK/second.out" 2>"$WORK/second.err" &
second=$!
exit_code "$second"; rc=$?
[ "$rc" = 0 ] && pass "second start handed over and ended with 0" || fail "second start exit code: $rc"
id=$(visible_window)
if [ -z "$id" ]; then
  fail "second start did not bring the window forward"
else
  pass "second start brought the window forward"
  [ "$(probe_settled "$id" $STORAGE)" = 00ff00 ] && pass "local storage survived the restart" || fail "storage probe"
  page_quit "$id"
  exit_code "$pid"; rc=$?
  [ "$rc" = 0 ] && pass "hidden instance quit with 0" || fail "hidden instance exit code: $rc"
fi

# 3. Later starts that connect and then stall (ten silent, one sending a byte a second, connecting
#    again whenever they are dropped) hold neither the window nor a real later start: that start
#    still brings the window forward, page commands answer as they do once the peers are gone, and
#    the close request still ends the program. Stalled peers used to hold the window for good.
private_folders stalled
"$PROG" --startup >"$WORK/stalled.out" 2>"$WORK/stalled.err" &
pid=$!; e2e_pids+=("$pid")
instance_listens 120
"$STALLED" "$(echo "$XDG_RUNTIME_DIR"/*.sock)" 10 >"$WORK/peers.out" 2>&1 &
peers=$!; e2e_pids+=("$peers")
wait_until 60 grep -qs connected "$WORK/peers.out"
"$PROG" >"$WORK/stalled-second.out" 2>"$WORK/stalled-second.err" &
second=$!; e2e_pids+=("$second")
exit_code "$second"; rc=$?
[ "$rc" = 0 ] && pass "a second start beside stalled peers handed over" || fail "second start beside stalled peers: $rc"
id=$(visible_window 60)
if [ -z "$id" ]; then
  fail "a second start beside stalled peers did not bring the window forward"
else
  pass "a second start beside stalled peers brought the window forward"
  probe_settled "$id" $BRIDGE >/dev/null
  # The longest answer beside the peers, against the same page's once they are gone: the machine's
  # own pace. A peer that held the main loop held every command for its whole deadline and more.
  beside=$(command_answer "$id" 1)
  "$WM_CLOSE" "$id"
  [ "$(probe_settled "$id" $CLOSE)" = 00ff00 ] && pass "the close request reached the page beside stalled peers" ||
    fail "close probe beside stalled peers"
  kill "$peers" 2>/dev/null; wait "$peers" 2>/dev/null
  alone=$(command_answer "$id" 2)
  [ -n "$beside" ] && [ -n "$alone" ] && [ "$beside" -lt $(( alone + 1000 )) ] &&
    pass "page commands beside stalled peers answered as without them (longest $beside ms, alone $alone ms)" ||
    fail "page commands beside stalled peers: longest '$beside' ms, alone '$alone' ms"
  page_quit "$id"
fi
exit_code "$pid"; rc=$?
[ "$rc" = 0 ] && pass "the program beside stalled peers quit with 0" || fail "exit code beside stalled peers: $rc"
kill "$peers" "$second" 2>/dev/null

# 4. Without LOCALAPPDATA, and with a relative XDG_DATA_HOME (which the XDG rule ignores), the data goes
# under HOME's .local/share: the start-up steps find their folder and the window opens. (Without HOME too
# the home comes from the password database, which is the machine's: that case is the in-process table's.)
data_under_home() { [ -n "$(ls -A "$HOME/.local/share" 2>/dev/null)" ]; }
env -C "$WORK" -u LOCALAPPDATA XDG_DATA_HOME=relative/data "$PROG" >"$WORK/noenv.out" 2>"$WORK/noenv.err" &
pid=$!; e2e_pids+=("$pid")
id=$(visible_window)
[ -n "$id" ] && pass "window opens without the folder variables" || fail "no window without the folder variables"
if grep -q "tanımlı değil\|uygulanamadı\|atlandı" "$WORK/noenv.err"; then
  fail "start-up lines without the folder variables"; cat "$WORK/noenv.err"
elif wait_until 60 data_under_home && [ ! -e "$WORK/relative" ]; then
  pass "the data folder is HOME's without the folder variables"
else
  fail "no data folder under HOME without the folder variables"
fi
# The page must have run its scripts before a key can ask it to quit; whatever happens, this
# instance is gone before the next one starts, so its window cannot be mistaken for the next one's.
[ -n "$id" ] && probe_settled "$id" $BRIDGE >/dev/null && page_quit "$id"
exit_code "$pid" || { kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; }

# Whether process $1 holds the maintenance mutex of the home $2 ("system": the one the password
# database names): it keeps the lock file open only while it holds its lock.
MUTEX_FILE='Local%5CVelkoHelmdeckMaintenanceAgent-v1'
holds_mutex() {
  local pid=$1 home=$2 fd
  [ "$home" = system ] && home=$(getent passwd "$(id -u)" | cut -d: -f6)
  for fd in /proc/"$pid"/fd/*; do
    [ "$(readlink "$fd" 2>/dev/null)" = "$home/.cache/velko-helmdeck/$MUTEX_FILE-$(hostname).lock" ] && return 0
  done
  return 1
}

# Which maintenance mutex process $1 comes to hold (a start on a loaded machine may take minutes):
# "own" (the test's namespace), "user" (the user's own), "own user" or nothing.
mutex_held_by() {
  local own="" user=""
  _mutex_held() {
    holds_mutex "$1" "$VELKO_TEST_MUTEX_NAMESPACE" && own=own
    holds_mutex "$1" system && user=user
    [ -n "$own$user" ]
  }
  wait_until 300 _mutex_held "$1"
  echo $own $user
}

# 5. The shipped page on a test build, for the screenshot. Its update check runs against a service
#    that never answers, so the check holds the maintenance mutex: the test's own, never the user's.
if [ -n "$REAL" ]; then
  private_folders shipped
  "$HUNG_SERVER" >"$WORK/hung.out" 2>&1 &
  e2e_pids+=("$!")
  wait_until 60 grep -q '^port ' "$WORK/hung.out"
  VELKO_TEST_MAKER_PORT=$(awk '/^port /{print $2; exit}' "$WORK/hung.out") "$REAL" >"$WORK/real.out" 2>"$WORK/real.err" &
  pid=$!; e2e_pids+=("$pid")
  held=$(mutex_held_by "$pid")
  [ "$held" = own ] && pass "the page's update check holds the test's own maintenance mutex, not the user's" ||
    fail "the page's update check held the test's own mutex and the user's: ${held:-neither}"
  id=$(visible_window)
  if [ -z "$id" ]; then
    fail "shipped page shows no window"; cat "$WORK/real.err"
  else
    eval "$(xdotool getwindowgeometry --shell "$id")"
    [ "$WIDTH" = 1280 ] && [ "$HEIGHT" = 720 ] && pass "shipped window is 1280x720" || fail "shipped window ${WIDTH}x${HEIGHT}"
    # The taskbar and the window switcher read the icon from here: 32 x 32, then 1024 pixels.
    icon=$(xprop -id "$id" -notype 32c _NET_WM_ICON 2>/dev/null | tr -d ' ' | cut -d= -f2)
    [ "$(echo "$icon" | tr ',' '\n' | wc -l)" = 1026 ] && [ "${icon%%,*}" = 32 ] &&
      pass "shipped window carries the 32x32 icon" || fail "window icon: ${icon:0:40}"
    _page_drawn() {
      import -window root "$WORK/root.png" 2>/dev/null
      convert "$WORK/root.png" -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$OUT/shipped-page.png" 2>/dev/null
      # A page that has drawn text and pictures holds many colours; an empty view one or two.
      colours=$(convert "$OUT/shipped-page.png" -format '%k' info: 2>/dev/null)
      [ "${colours:-0}" -gt 100 ]
    }
    wait_until 120 _page_drawn && pass "shipped page drawn ($OUT/shipped-page.png)" || fail "shipped page stayed flat"
    "$WM_CLOSE" "$id"
    exit_code "$pid"; rc=$?
    [ "$rc" = 0 ] && pass "shipped page answered the close request with quit_app" || fail "shipped exit code: $rc"
  fi

  # 5. From the moment the window maps until the page has drawn, it shows the splash's colour: never
  #    the toolkit's light grey or the web view's white, and a uniform picture is #050506.
  private_folders frames
  coproc FRAMES { "$FIRST_FRAMES" 'Velko Helmdeck' 60; }
  read -r ready <&"${FRAMES[0]}"
  VELKO_TEST_MAKER_PORT=$(awk '/^port /{print $2; exit}' "$WORK/hung.out") "$REAL" >"$WORK/frames.out" 2>"$WORK/frames.err" &
  pid=$!; e2e_pids+=("$pid")
  cat <&"${FRAMES[0]}" >"$OUT/first-frames.txt"
  frames=$(grep -c '^frame ' "$OUT/first-frames.txt")
  wrong=$(awk '$1 == "frame" && ($4 != 0 || $5 != 0 || ($3 != "-" && $3 != "050506"))' "$OUT/first-frames.txt" | head -n3)
  [ "$ready" = ready ] && [ "$frames" -gt 0 ] && [ -z "$wrong" ] &&
    pass "the $frames pictures before the page's first frame show only #050506" ||
    fail "before the page's first frame ($frames pictures): ${wrong:-none taken}"
  id=$(visible_window)
  [ -n "$id" ] && "$WM_CLOSE" "$id"
  exit_code "$pid" >/dev/null || { kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; }

  # 6. Started at login (--startup) the window stays hidden and draws nothing, and the page still runs
  #    its whole start: the settings reach the program and the update check starts.
  private_folders login
  VELKO_TEST_MAKER_PORT=$(awk '/^port /{print $2; exit}' "$WORK/hung.out") "$REAL" --startup >"$WORK/login.out" 2>"$WORK/login.err" &
  pid=$!; e2e_pids+=("$pid")
  held=$(mutex_held_by "$pid")
  [ "$held" = own ] && pass "a hidden start runs the page's update check" || fail "hidden start's update check: ${held:-none}"
  prefs="$LOCALAPPDATA/Velko Sim Racing/Helmdeck/maintenance/preferences.json"
  wait_until 120 test -s "$prefs"
  [ -s "$prefs" ] &&
    pass "a hidden start hands the page's settings to the program" || fail "no preferences.json after a hidden start"
  [ -z "$(visible_window 0.5)" ] && pass "the hidden start stayed hidden" || fail "the hidden start showed its window"
  kill "$pid"; wait "$pid" 2>/dev/null
fi

exit $status
