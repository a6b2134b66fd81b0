#!/usr/bin/env bash
# The desktop program under a real window manager (openbox on Xvfb): centring on several screens,
# moves only while the button is held, drops that load nothing, an ended web process, and quitting
# at once with tasks in flight.
#   window_manager_e2e.sh <program with the probe page> <wm_close> <output folder> <simulated hidapi>
#                         <drag_source> <hung_server> [shipped page on a test build, for the drops]
#                         [the same, for quitting with requests held]
#                         [the same under AddressSanitizer]
set -u
PROG=$1 WM_CLOSE=$2 OUT=$3 SIM=$4 DRAG_SOURCE=$5 HUNG_SERVER=$6 REAL=${7:-} NETWORK_PROG=${8:-} ASAN_PROG=${9:-}
mkdir -p "$OUT"
WORK=$(mktemp -d)
source "$(dirname "$0")/e2e_lib.sh"
trap cleanup_e2e EXIT
export LD_PRELOAD="$SIM"

# The probe page quits on "q"; the shipped page answers a close request with quit_app.
quit_probe() {
  xdotool windowfocus --sync "$1" 2>/dev/null
  xdotool key q
}

# Window $1 as it is on screen, into the file $2 (black where it lies off screen).
window_shot() {
  local X Y W H
  read -r X Y W H <<<"$(window_box "$1")"
  import -window root "$WORK/root.png" 2>/dev/null
  convert -size "${W}x${H}" xc:black "$WORK/root.png" -geometry "$(printf '%+d%+d' $((-X)) $((-Y)))" -composite "$2" 2>/dev/null
}

# Colour at (x, y) of window $1, as RRGGBB.
colour_at() {
  window_shot "$1" "$WORK/colour.png"
  convert "$WORK/colour.png" -format "%[hex:p{$2,$3}]" info: 2>/dev/null | cut -c1-6
}

# Waits until the probe at (x, y) of window $1 is green; false when it never turns.
probe_green() {
  _green() { [ "$(colour_at "$@")" = 00FF00 ]; }
  wait_until 60 _green "$@"
}

# Starts "$@" in the background with its output in $WORK/<name>.out and .err; sets pid.
start() {
  local name=$1; shift
  "$@" >"$WORK/$name.out" 2>"$WORK/$name.err" &
  pid=$!; e2e_pids+=("$pid")
}

# Sizes asked for from outside (a tool's request, the window manager's resize drag) end on the
# nearest 16:9 step by the larger relative change, each from the size before; a request keeps the
# position, a drag of the left edge keeps the right edge. From 1200x675 at (83, 46) on a 1366x768 screen;
# but for the first, every size fits there, so the window manager has no cause to move the window.
# The nudges of a few pixels start from the size the program itself asked for last, and stay on screen.
resize_cases() {
  local id=$1 case request want box
  for case in 1366x768:1360x765 1088x612:1088x612 1088x617:1104x621 1088x612:1088x612 1088x680:1216x684 \
              1103x684:1104x621 1280x700:1280x720 \
              1281x721:1280x720 1282x722:1280x720 1283x722:1280x720 1280x721:1280x720 1279x719:1280x720 \
              1277x718:1280x720 1276x716:1280x720 1276x720:1280x720; do
    request=${case%%:*} want="83 46 ${case##*:}"
    want=${want/x/ }
    xdotool windowsize "$id" "${request%x*}" "${request#*x}"
    box=$(box_settled "$id" "$want" 30)
    [ "$box" = "$want" ] && pass "a request for $request gave $box" || fail "a request for $request gave $box, want $want"
  done
  # Alt and the right button drag the nearer edge: the right one 20 px in, then the left one 12 px out.
  for case in "right 1180 -20 83 46 1264 711" "left 20 -12 67 46 1280 720"; do
    read -r name from by wx wy ww wh <<<"$case"
    local X Y W H
    read -r X Y W H <<<"$(window_box "$id")"
    want="$wx $wy $ww $wh"
    pointer_drag 3 alt $((X + from)) $((Y + H / 2)) $((X + from + by)) $((Y + H / 2)) "$id" "$want" >/dev/null
    box=$(box_settled "$id" "$want" 30)
    [ "$box" = "$want" ] && pass "a drag of the $name edge by $by px gave $box" ||
      fail "a drag of the $name edge by $by px gave $box, want $want"
  done
}

# 1. The first window is centred on its monitor at its first size, ((screen - size) / 2) truncated,
#    and lies whole on the screen, also where 1088x612 would not fit: it is then the largest 16:9
#    that does. A hidden --startup window brought forward by a second start is centred the same way.
for case in 2560x1440:1600x900 1366x768:1200x675 1280x720:1120x630 1024x768:1024x576 800x600:800x450; do
  screen=${case%%:*} size=${case##*:}
  sw=${screen%x*} sh=${screen#*x} w=${size%x*} h=${size#*x}
  want="$(( (sw - w) / 2 )) $(( (sh - h) / 2 )) $w $h"
  new_display "centre-$screen" "$screen"
  start_window_manager
  private_folders "centre-$screen"
  start "centre-$screen" "$PROG"
  id=$(visible_window)
  if [ -z "$id" ]; then
    fail "$screen: no window"; cat "$WORK/centre-$screen.err"; continue
  fi
  box=$(box_settled "$id" "$want")
  [ "$box" = "$want" ] && pass "$screen: window at $box" || fail "$screen: window at $box, want $want"
  read -r X Y W H <<<"$box"
  (( X >= 0 && Y >= 0 && X + W <= sw && Y + H <= sh )) && pass "$screen: window whole on the screen" ||
    fail "$screen: window at $box is not whole on the screen"
  import -window root "$OUT/centre-$screen.png" 2>/dev/null
  probe_green "$id" 100 100 || fail "$screen: the page never answered"
  [ "$screen" = 1366x768 ] && resize_cases "$id"
  quit_probe "$id"
  exit_code "$pid"; rc=$?
  [ "$rc" = 0 ] && pass "$screen: quit with 0" || fail "$screen: exit code $rc"
  if [ "$screen" = 1366x768 ]; then
    start "startup-$screen" "$PROG" --startup
    instance_listens 120
    hidden=$pid
    start "second-$screen" "$PROG"
    exit_code "$pid"; rc=$?
    id=$(visible_window)
    if [ "$rc" != 0 ] || [ -z "$id" ]; then
      fail "$screen: second start (exit $rc) brought no window forward"
    else
      box=$(box_settled "$id" "$want")
      [ "$box" = "$want" ] && pass "$screen: brought-forward window at $box" ||
        fail "$screen: brought-forward window at $box, want $want"
      probe_green "$id" 100 100
      quit_probe "$id"
    fi
    exit_code "$hidden" >/dev/null
  fi
done

# 1b. At scale 2 the toolkit makes only even physical sizes: the first window is 16:9 in physical
#     pixels, on a step it can make, and centred. Where not even the minimum size fits (683x384
#     logical), it is the largest 16:9 that does. Boxes in physical pixels.
for case in "2560x1440 160 90 2240 1260" "1366x768 10 6 1344 756"; do
  read -r screen x y w h <<<"$case"
  want="$x $y $w $h"
  new_display "scale2-$screen" "$screen"
  start_window_manager
  private_folders "scale2-$screen"
  GDK_SCALE=2 start "scale2-$screen" "$PROG"
  id=$(visible_window)
  if [ -z "$id" ]; then
    fail "$screen at scale 2: no window"; cat "$WORK/scale2-$screen.err"; continue
  fi
  box=$(box_settled "$id" "$want")
  [ "$box" = "$want" ] && pass "$screen at scale 2: window at $box" || fail "$screen at scale 2: window at $box, want $want"
  kill "$pid"
  exit_code "$pid" >/dev/null
done

# The rest on one 1920x1080 screen.
new_display main 1920x1080
start_window_manager
private_folders main

# 2. A click never moves the window; a press, a 200 px move and a release move it by 200 px.
start drag "$PROG"
id=$(visible_window)
if [ -z "$id" ]; then
  fail "drag: no window"; cat "$WORK/drag.err"
else
  # The page has wired its handlers once the bridge probe has answered.
  probe_green "$id" 100 100 || fail "drag: the page never answered"
  # Inside the window: the marked drag area, the page-drawn one, a button, and the plain page.
  for target in "marked 100 260" "called 260 260" "button 420 260" "plain 900 500"; do
    read -r name tx ty <<<"$target"
    before=$(window_box "$id")
    read -r X Y W H <<<"$before"
    xdotool mousemove $((X + tx)) $((Y + ty)) click 1
    # A move begun after the release would follow the pointer from here on.
    for step in $(seq 1 10); do xdotool mousemove $((X + tx + step * 30)) $((Y + ty + step * 20)); done
    # For two seconds the pointer goes on moving: a move that began would follow it.
    moved=""
    _moved() { [ "$(window_box "$id")" != "$before" ] || { xdotool mousemove_relative 3 2; false; }; }
    wait_until 2 _moved && moved=1
    xdotool click 1  # ends a move that should not have begun, so the next case starts clean
    [ -z "$moved" ] && pass "click on $name leaves the window in place" ||
      fail "click on $name moved the window to $(window_box "$id") from $before"
  done
  for target in "marked 100 260" "called 260 260"; do
    read -r name tx ty <<<"$target"
    read -r X Y W H <<<"$(window_box "$id")"
    want="$((X + 200)) $Y $W $H"
    # The move starts once the request has come through; the pointer is already where it ends.
    box=$(pointer_drag 1 - $((X + tx)) $((Y + ty)) $((X + tx + 200)) $((Y + ty)) "$id" "$want")
    for step in $(seq 1 10); do xdotool mousemove $((X + tx + 200 + step * 15)) $((Y + ty + step * 10)); done
    after=$(box_settled "$id" "never" 1)
    [ "$box" = "$want" ] && [ "$after" = "$want" ] && pass "drag on $name moved the window by 200 px" ||
      fail "drag on $name: window at $box while held, $after after the release, want $want"
  done
  quit_probe "$id"
  exit_code "$pid" >/dev/null || fail "drag: the program did not quit"
fi

# 3. An ended web process: the page comes back once; a second end soon after ends the program
#    with an error line and a non-zero code. The storage probe turns green only on a later load.
private_folders crash
start crash "$PROG"
id=$(visible_window)
web_process() { pgrep -P "$1" -f WebKitWebProcess | head -n1; }
if [ -z "$id" ]; then
  fail "crash: no window"
else
  probe_green "$id" 100 100 || fail "crash: the page never answered"
  kill -KILL "$(web_process "$pid")"
  probe_green "$id" 580 100 && pass "the page came back after its web process ended" || fail "no page after the web process ended"
  kill -KILL "$(web_process "$pid")"
  exit_code "$pid"; rc=$?
  [ "$rc" != 0 ] && [ "$rc" != 124 ] && grep -q "^Velko Helmdeck sayfası yeniden kapandı: " "$WORK/crash.err" &&
    pass "a second end ended the program with $rc and an error line" ||
    { fail "second end: exit code $rc"; cat "$WORK/crash.err"; }
fi

# 4. Drops onto the shipped window load nothing: the screen stays as it was, and the page still
#    answers a close request with quit_app.
if [ -n "$REAL" ]; then
  private_folders drop
  printf '<!doctype html><body style="margin:0;background:#ff00ff">dropped</body>\n' >"$WORK/dropped.html"
  start drop "$REAL"
  program=$pid
  id=$(visible_window)
  if [ -z "$id" ]; then
    fail "drop: no shipped window"; cat "$WORK/drop.err"
  else
    read -r X Y W H <<<"$(window_box "$id")"
    # The page has settled (splash and reveal done) when two shots a second apart agree and show
    # more than the empty background a slow machine shows before the first paint.
    window_shot "$id" "$WORK/settle-a.png"
    settle_end=$(( SECONDS + 120 ))
    while (( SECONDS < settle_end )); do
      sleep 1
      window_shot "$id" "$WORK/settle-b.png"
      [ "$(identify -format %k "$WORK/settle-b.png" 2>/dev/null)" -gt 16 ] 2>/dev/null &&
        [ "$(compare -metric AE -fuzz 1% "$WORK/settle-a.png" "$WORK/settle-b.png" null: 2>&1)" = 0 ] && break
      mv "$WORK/settle-b.png" "$WORK/settle-a.png"
    done
    cp "$WORK/settle-a.png" "$OUT/drop-before.png"
    for dropped in "file://$WORK/dropped.html" "https://example.invalid/dropped"; do
      name=${dropped%%:*}
      start "source-$name" "$DRAG_SOURCE" "$dropped" velko-drag-source
      source_pid=$pid
      _source_shown() { xdotool search --onlyvisible --name '^velko-drag-source$' >/dev/null 2>&1; }
      wait_until 60 _source_shown
      xdotool mousemove 75 75 mousedown 1
      for step in $(seq 1 20); do xdotool mousemove $((75 + step * (X + W / 2 - 75) / 20)) $((75 + step * (Y + H * 3 / 4 - 75) / 20)); done
      # The pointer stirs a pixel each try, so the drop target hears motion until it accepts.
      _drop_accepted() { grep -q accepted "$WORK/source-$name.out" || { xdotool mousemove_relative 1 0; false; }; }
      wait_until 60 _drop_accepted
      xdotool mouseup 1
      wait_until 60 grep -q ended "$WORK/source-$name.out"
      kill "$source_pid" 2>/dev/null
      xdotool mousemove 5 5
      # Whatever a drop loads is on screen within a few seconds.
      changed=""
      _drop_shows() {
        window_shot "$id" "$OUT/drop-$name.png"
        # The drag's icon leaves small marks where the view is not redrawn; a page swap changes nearly all.
        differing=$(compare -metric AE -fuzz 1% "$OUT/drop-before.png" "$OUT/drop-$name.png" null: 2>&1)
        [ "${differing%%.*}" -gt $((W * H / 20)) ] 2>/dev/null
      }
      wait_until 5 _drop_shows && changed=1
      [ -z "$changed" ] && grep -q ended "$WORK/source-$name.out" && ! grep -q sent "$WORK/source-$name.out" &&
        pass "a dropped $name address left the packed page on screen" ||
        fail "a dropped $name address: $(tr '\n' ' ' <"$WORK/source-$name.out")pixels changed ${differing:-?}"
    done
    "$WM_CLOSE" "$id"
    exit_code "$program"; rc=$?
    [ "$rc" = 0 ] && pass "after the drops a close request ended the program with 0" || fail "after the drops: exit code $rc"
  fi
fi

# 5. Quitting is immediate with every request of the page held by a service that never answers:
#    the window goes and the process ends with 0 at once after the close request. "At once" is
#    judged against the same program's quit once the service has let its requests go (it ended, so
#    they failed), timed beside it on the same machine. The build under AddressSanitizer quits the
#    same way and reports nothing; its quit on a loaded machine takes from one to a dozen seconds,
#    as long as the shortest request's own deadline (15 s), so its time is no measure of the fault.
# quit_after <program> <name> held|let-go: starts the program against a service that never answers,
# waits until it holds two requests (let-go: ends the service then), sends the close request and
# sets elapsed (ms until the process ended), rc and held; fails and returns 1 when it never got there.
quit_after() {
  local program=$1 name=$2 requests=$3 id service started ended
  private_folders "$name"
  "$HUNG_SERVER" >"$WORK/$name-service.out" 2>&1 &
  service=$!; e2e_pids+=("$service")
  wait_until 60 grep -q '^port ' "$WORK/$name-service.out"
  VELKO_TEST_MAKER_PORT=$(awk '/^port /{print $2; exit}' "$WORK/$name-service.out") start "$name" "$program"
  id=$(visible_window 120)
  # The page checks for updates and content a moment after start, and the firmware for the device.
  _requests_held() { held=$(grep -c accepted "$WORK/$name-service.out"); [ "$held" -ge 2 ]; }
  if [ -z "$id" ] || ! wait_until 120 _requests_held; then
    fail "$name: window '$id', $held requests held"; cat "$WORK/$name.err"; return 1
  fi
  [ "$requests" = let-go ] && { kill "$service"; wait "$service" 2>/dev/null; }
  # The page has wired its close guard well before its first requests go out.
  started=$(date +%s%N)
  "$WM_CLOSE" "$id"
  exit_code "$pid" 120; rc=$?
  ended=$(date +%s%N)
  elapsed=$(( (ended - started) / 1000000 ))
  [ -z "$(xdotool search --onlyvisible --name '^Velko Helmdeck$' 2>/dev/null)" ] && pass "$name: no window left behind" ||
    fail "$name: a window is left behind"
  ! grep -q AddressSanitizer "$WORK/$name.err" && pass "$name: nothing reported on standard error" ||
    { fail "$name: standard error"; cat "$WORK/$name.err"; }
}
# A quit that waited for its tasks held the window for 10-15 s, until the held requests' deadlines;
# with its requests let go the same quit takes what the machine takes, so 5 s over that is room for a
# loaded machine and short of the fault.
quit_with_requests_held() {
  local program=$1 name=$2 timed=$3 alone
  if [ "$timed" = timed ]; then
    quit_after "$program" "$name-let-go" let-go || return
    alone=$elapsed
    [ "$rc" = 0 ] && pass "$name: with its requests let go the program ended with 0 after $alone ms" ||
      fail "$name: with its requests let go: exit code $rc after $alone ms"
  fi
  quit_after "$program" "$name" held || return
  if [ "$timed" = timed ]; then
    [ "$rc" = 0 ] && [ "$elapsed" -lt $(( alone + 5000 )) ] &&
      pass "$name: with $held requests in flight the program ended with 0 after $elapsed ms (let go: $alone ms)" ||
      fail "$name: with $held requests in flight: exit code $rc after $elapsed ms (let go: $alone ms)"
  else
    [ "$rc" = 0 ] && pass "$name: with $held requests in flight the program ended with 0 ($elapsed ms)" ||
      fail "$name: with $held requests in flight: exit code $rc after $elapsed ms"
  fi
}
[ -n "$NETWORK_PROG" ] && quit_with_requests_held "$NETWORK_PROG" hung timed
# The sanitizer runtime is loaded after the simulated handbrake, which it would refuse by default.
[ -n "$ASAN_PROG" ] && ASAN_OPTIONS=verify_asan_link_order=0 quit_with_requests_held "$ASAN_PROG" hung-asan untimed

exit $status
