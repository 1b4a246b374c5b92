#!/usr/bin/env bash
# The real program against a simulated device, driven like a user: a click
# opens the port, text typed on the X keyboard and Return send it, and the
# window manager's close request ends the program with the port still open,
# which must leave the device free.
# Usage (on a display with an EWMH window manager): send_and_close.sh COMDEBUG COMDEBUG-SIM
set -euo pipefail
app=$1
sim=$2
# shellcheck source=tests/e2e/common.sh
. "$(dirname "$0")/common.sh"

with_scratch send_and_close
start_sim "$sim" --dump
echo "simulated device: $dev"

# What the simulator has received so far, as one line of hex bytes.
received() { tail -n +2 "$tmp/sim.out" | tr '\n' ' ' | sed 's/ *$//'; }

[ "$(port_state)" = free ] || fail "$dev is held before the program starts"

"$app" "$dev" &
pid=$!
win=$(window_of "$pid") || fail "the window did not appear"

# Visible windows of the program besides the main one (message boxes).
others() {
  local w
  for w in $(xdotool search --onlyvisible --pid "$pid" 2>/dev/null || true); do
    [ "$w" = "$win" ] || echo "$w '$(xdotool getwindowname "$w" 2>/dev/null || true)'"
  done
}
# A note for failures that a box in the way could explain.
boxes() { local b; b=$(others); [ -z "$b" ] || echo "; other windows: $b"; }

# Centres in window coordinates: a group box's children are placed inside it.
# Port button: (300,2400) in the settings group at (180,180), 1875x375 twips.
xdotool mousemove --window "$win" 94 184 click 1
wait_port_state held || fail "the port button did not open $dev$(boxes)"
echo "port button: the program holds $dev"
# With 9600 8N1 the pseudo-terminal takes every setting, so no box may report
# one it refused; a box would also swallow the keys typed below.
sleep 1
box=$(others)
[ -z "$box" ] || fail "a message box came up after opening the port: $box"

# Send entry: (240,300) in the send group at (2880,3840), 4815x360 twips.
xdotool mousemove --window "$win" 368 288 click 1
focused=
for _ in $(seq 100); do
  focused=$(xdotool getwindowfocus 2>/dev/null || true)
  [ "$focused" = "$win" ] && break
  sleep 0.1
done
[ "$focused" = "$win" ] || fail "the window did not take the keyboard focus (focus on $focused)"
# No --window: XTEST, the keyboard as a user presses it, not a sent event.
xdotool type --delay 20 "55 AA 00 FF"
xdotool key Return
want="55 AA 00 FF"
got=
for _ in $(seq 100); do
  got=$(received)
  [ "$got" = "$want" ] && break
  case $want in "$got"*) ;; *) break ;; esac
  sleep 0.1
done
[ "$got" = "$want" ] || fail "the device received '$got', not '$want'$(boxes)"
echo "typed and Return: the device received $got"

# The window manager's close button, with the port still open.
wmctrl -i -c "$win"
wait_exit "$pid" || fail "the close request did not end the program within 20 s$(boxes)"
pid=
[ "$status" = 0 ] || fail "exit status $status"
echo "close request: the program ended with status 0"
[ "$(port_state)" = free ] || fail "$dev is still held after the program ended"
# Anything written on the way out would reach the simulator in this time.
sleep 0.5
got=$(received)
[ "$got" = "$want" ] || fail "after closing the device has received '$got', not '$want'"
kill -0 "$sim_pid" 2>/dev/null || fail "the simulator ended: $(cat "$tmp/sim.err")"
echo "device free, nothing sent but $want"
