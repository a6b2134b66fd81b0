#!/usr/bin/env bash
# The simulated handbrake's faults of a running program, seen through status calls of velko-dispatch:
# an unplug while a control file exists and one at a time for a duration, a reply with a wrong report
# id, and the lost reply of a chosen command's n-th write.
#   sim_running_faults_test.sh <velko-dispatch> <simulated hidapi library>
set -u
DISPATCH=$1 SIM=$2
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
status=0
STATUS_CALL='{"command":"zarn_read_status","args":{}}'

# run <scenario JSON> <step>...: a step "call" makes one status call and waits for its answer, any
# other step runs as a command in between. Prints the answers' connected flags (and error texts).
run() {
  local scenario=$WORK/scenario.json answers="" line
  printf '%s' "$1" >"$scenario"
  shift
  coproc DISPATCH_RUN { LD_PRELOAD=$SIM VELKO_TEST_HANDBRAKE_SCENARIO=$scenario exec "$DISPATCH"; }
  local to=${DISPATCH_RUN[1]} from=${DISPATCH_RUN[0]} pid=$DISPATCH_RUN_PID
  for step in "$@"; do
    if [ "$step" = call ]; then
      echo "$STATUS_CALL" >&"$to"
      if ! read -r -t 30 line <&"$from"; then answers+="none "; continue; fi
      answers+="$(grep -o '"connected":[a-z]*' <<<"$line" | head -n1 | cut -d: -f2)"
      local error
      error=$(grep -o '"error":"[^"]*"' <<<"$line" | cut -d'"' -f4)
      [ -n "$error" ] && answers+="($error)"
      answers+=" "
    else
      eval "$step"
    fi
  done
  exec {to}>&-
  wait "$pid"
  echo "${answers% }"
}

expect() {
  local what=$1 want=$2 got=$3
  if [ "$got" = "$want" ]; then echo "ok: $what"; else echo "FAIL: $what: got '$got', want '$want'"; status=1; fi
}

NOT_FOUND='false(Velko Zarn Handbrake bulunamadi.)'

got=$(run "{\"unplugFile\":\"$WORK/out\",\"log\":\"$WORK/file.log\"}" \
  call "touch $WORK/out" call call "rm $WORK/out" call)
expect 'the device is away while the control file exists' "true $NOT_FOUND $NOT_FOUND true" "$got"
expect 'the log shows the unplug and the replug' 'unplug plug' \
  "$(grep -o '"kind":"\(unplug\|plug\)"' "$WORK/file.log" | cut -d'"' -f4 | tr '\n' ' ' | sed 's/ $//')"

got=$(run '{"unplugs":[{"atMs":0,"forMs":3000}]}' call 'sleep 3.5' call)
expect 'an unplug at a time for a duration' "$NOT_FOUND true" "$got"

got=$(run '{"wrongReportId":{"0x01":1}}' call call)
expect 'a reply with a wrong report id is no reply' 'false(HID komutu zaman asimina ugradi 0x01) true' "$got"

# The second 0x01 loses its reply: the program closes, reopens and sends it again.
got=$(run "{\"loseReply\":{\"1\":2},\"log\":\"$WORK/lose.log\"}" call call)
expect 'a lost reply of the second 0x01 is sent again' 'true true' "$got"
expect 'the 0x01 writes and opens' '3 2' \
  "$(grep -c '"kind":"write".*"command":1,' "$WORK/lose.log") $(grep -c '"kind":"open"' "$WORK/lose.log")"

got=$(run '{"unplugs":[{"atMs":0}]}' call)
expect 'an unplug without its duration is refused' \
  'false(HID baslatilamadi: scenario key `unplugs` has the wrong kind)' "$got"

exit $status
