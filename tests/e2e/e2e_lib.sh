# Shared by the end-to-end scripts: private displays and folders, and waiting on the program.
# Source it after setting WORK (a fresh folder the script owns); cleanup_e2e ends what it started.
e2e_pids=()
status=0

fail() { echo "FAIL: $*"; status=1; }
pass() { echo "ok: $*"; }

cleanup_e2e() {
  for pid in "${e2e_pids[@]}"; do kill "$pid" 2>/dev/null; done
  rm -rf "$WORK"
}

# The test cannot go on here: says why and ends with 77, which CTest counts as skipped (or with the
# failure already found).
skip() {
  echo "SKIP: $*"
  [ "$status" = 0 ] || exit "$status"
  exit 77
}

# Runs "$@" until it succeeds, for at most $1 seconds (decimals allowed) of real time; false when it
# never did. The one place a test script sleeps: a wait is for a condition, and its bound is time, not
# a count of tries, each of which a loaded machine makes slower.
wait_until() {
  local end
  end=$(( ${EPOCHREALTIME/./} + $(awk -v s="$1" 'BEGIN { printf "%d", s * 1000000 }') ))
  shift
  until "$@"; do
    (( ${EPOCHREALTIME/./} < end )) || return 1
    sleep 0.1
  done
}

# Waits up to $1 seconds until the running instance listens on its socket in $XDG_RUNTIME_DIR.
instance_listens() {
  _e2e_listens() { [ -S "$(echo "$XDG_RUNTIME_DIR"/*.sock)" ]; }
  wait_until "$1" _e2e_listens
}

# A display of its own: new_display <name> <width>x<height>. Sets DISPLAY. Xvfb picks a free number
# and writes it only once it takes clients, so the wait is for that line (or the server's end);
# where no server starts, the test is skipped, not failed on an empty DISPLAY.
new_display() {
  local name=$1 size=$2 file="$WORK/$1.display" pid number=""
  command -v Xvfb >/dev/null || skip "no Xvfb on this machine"
  Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp 3>"$file" 2>"$WORK/$name.xvfb.log" &
  pid=$!
  e2e_pids+=("$pid")
  # A loaded machine can take long to start it; a server that neither starts nor ends in 5 minutes is not coming.
  _e2e_display_known() { number=$(head -n1 "$file" 2>/dev/null); [[ "$number" =~ ^[0-9]+$ ]] || ! kill -0 "$pid" 2>/dev/null; }
  wait_until 300 _e2e_display_known
  [[ "$number" =~ ^[0-9]+$ ]] ||
    skip "no display could start for $name: $(tail -n 3 "$WORK/$name.xvfb.log" | tr '\n' ' ')"
  export DISPLAY=":$number"
}

# A window manager on the current display, ready once it has taken the screen.
start_window_manager() {
  openbox --sm-disable >"$WORK/openbox.$DISPLAY.log" 2>&1 &
  e2e_pids+=("$!")
  _e2e_wm_ready() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
  wait_until 120 _e2e_wm_ready
}

# Fresh per-user folders under $WORK/<name>, so no run sees another's files, lock or local storage,
# and a maintenance mutex namespace of their own for the test builds (the shipped program has none).
private_folders() {
  local base=$WORK/$1
  mkdir -p "$base/run" "$base/config" "$base/home" "$base/local" "$base/data"
  chmod 700 "$base/run"
  export XDG_RUNTIME_DIR="$base/run" XDG_CONFIG_HOME="$base/config" HOME="$base/home"
  export LOCALAPPDATA="$base/local" XDG_DATA_HOME="$base/data" VELKO_TEST_MUTEX_NAMESPACE="$base"
  unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
}

# The id of the program's visible window, waiting up to $1 seconds (a start on a loaded machine takes
# a minute and more).
visible_window() {
  local id=""
  _e2e_shown() { id=$(xdotool search --onlyvisible --name '^Velko Helmdeck$' 2>/dev/null | head -n1); [ -n "$id" ]; }
  wait_until "${1:-120}" _e2e_shown
  echo "$id"
}

# Exit code of pid $1, waiting up to $2 seconds (a WebKit program on a loaded machine can take a
# minute to end); 124 when it is still running. A test of how soon something ends measures that itself.
exit_code() {
  local pid=$1
  _e2e_ended() { ! kill -0 "$pid" 2>/dev/null; }
  wait_until "${2:-120}" _e2e_ended || return 124
  wait "$pid"
}

# The window's position and size as "X Y W H" (root coordinates of its top left).
window_box() {
  xwininfo -id "$1" 2>/dev/null | awk '/Absolute upper-left X/{x=$NF} /Absolute upper-left Y/{y=$NF}
    /^ *Width:/{w=$NF} /^ *Height:/{h=$NF} END{print x, y, w, h}'
}

# Waits up to $3 seconds for window $1's box to read $2; prints the last box read.
box_settled() {
  local id=$1 want=$2 box=""
  _e2e_box_reads() { box=$(window_box "$id"); [ "$box" = "$want" ]; }
  wait_until "${3:-30}" _e2e_box_reads
  echo "$box"
}

# A pointer drag: button $1 pressed at ($3, $4), with key $2 held through it (or -), moved in ten
# steps to ($5, $6), and let go only once window $7's box reads $8 (or 30 s have passed); prints the
# box read before the release. A window manager that waits for the program's answer to each resize
# takes the pointer's steps only as fast as the program answers: released earlier, the drag would
# end on an older size.
pointer_drag() {
  local button=$1 key=$2 x0=$3 y0=$4 x1=$5 y1=$6 id=$7 want=$8 step
  [ "$key" = - ] || xdotool keydown "$key"
  xdotool mousemove "$x0" "$y0" mousedown "$button"
  for step in $(seq 10); do xdotool mousemove $((x0 + step * (x1 - x0) / 10)) $((y0 + step * (y1 - y0) / 10)); done
  box_settled "$id" "$want" 30
  xdotool mouseup "$button"
  [ "$key" = - ] || xdotool keyup "$key"
}
