#!/usr/bin/env bash
# Reconnecting in the real program, started as a launcher would start it
# (--open --reconnect, with the line options) on a device behind a stable
# link, as an adapter's by-id name: the device goes and comes back, and the
# program takes it again without a message box, so what is typed next reaches
# it. Gone once more, a click on the port button (which offers to stop
# waiting) ends the wait, and the device back after that is left alone.
# Usage (on a display with a window manager): reconnect.sh COMDEBUG COMDEBUG-SIM
set -euo pipefail
app=$1
sim=$2
# shellcheck source=tests/e2e/common.sh
. "$(dirname "$0")/common.sh"

with_scratch reconnect
link=$tmp/port
start_sim "$sim" --link "$link" --dump

# Visible windows of the program besides the main one (message boxes).
others() {
  local w
  for w in $(xdotool search --onlyvisible --pid "$pid" 2>/dev/null || true); do
    [ "$w" = "$win" ] || echo "$w '$(xdotool getwindowname "$w" 2>/dev/null || true)'"
  done
}
# The simulator goes as an unplugged adapter does: its line hangs up and its
# link is removed.
unplug() {
  kill "$sim_pid"
  wait "$sim_pid" 2>/dev/null || true
  sim_pid=
}

"$app" --open --reconnect --flow xonxoff --dtr off --rts on "$link" &
pid=$!
win=$(window_of "$pid") || fail "the window did not appear"
wait_port_state held || fail "--open did not open $link"
echo "--open --reconnect: the program holds $dev"

unplug
start_sim "$sim" --link "$link" --dump
wait_port_state held || fail "the device back at $link was not opened again: $(others)"
box=$(others)
[ -z "$box" ] || fail "a message box came up on the hang-up: $box"
echo "unplugged and back: the program holds $dev again, no message box"

# Typed into the send entry (240,300 in the send group at 2880,3840 twips).
xdotool mousemove --window "$win" 368 288 click 1
sleep 0.3
xdotool type --delay 20 "5A A5"
xdotool key Return
for _ in $(seq 100); do
  [ "$(tail -n +2 "$tmp/sim.out" | tr '\n' ' ' | sed 's/ *$//')" = "5A A5" ] && break
  sleep 0.1
done
[ "$(tail -n +2 "$tmp/sim.out" | tr '\n' ' ' | sed 's/ *$//')" = "5A A5" ] ||
  fail "the device back received '$(tail -n +2 "$tmp/sim.out")', not '5A A5'"
echo "a send after the return reaches the device"

unplug
sleep 0.5
# Port button: (300,2400) in the settings group at (180,180), 1875x375 twips.
xdotool mousemove --window "$win" 94 184 click 1
sleep 0.5
start_sim "$sim" --link "$link" --dump
sleep 1
[ "$(port_state)" = free ] || fail "the device was taken after the wait was stopped"
box=$(others)
[ -z "$box" ] || fail "a message box came up: $box"
echo "the port button stopped the wait: the device back is left alone"

wmctrl -i -c "$win"
wait_exit "$pid" || fail "the close request did not end the program within 20 s"
pid=
[ "$status" = 0 ] || fail "exit status $status"
