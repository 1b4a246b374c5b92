#!/usr/bin/env bash
# The extension panel in the real program, under a window manager: F12 grows
# the window to the right by the panel and takes it back to the classic size;
# started with --open --timestamps on a simulated device, the port is open at
# once; the receive pane's right-click menu, used by keyboard, shows the panel
# and sets an option; at quit the settings file holds what the user changed
# and not what the command line gave.
# Usage (on a display with an EWMH window manager): extension_panel.sh COMDEBUG COMDEBUG-SIM
set -euo pipefail
app=$1
sim=$2
# shellcheck source=tests/e2e/common.sh
. "$(dirname "$0")/common.sh"

with_scratch extension_panel
conf=$XDG_CONFIG_HOME/comdebug/comdebug.conf

size() { xdotool getwindowgeometry "$win" | awk '/Geometry:/ {print $2}'; }
# Waits until the window's size is $1 (WIDTHxHEIGHT) or, with "wider", until
# it is wider than the classic 653 and 409 high.
wait_size() {
  local now=
  for _ in $(seq 100); do
    now=$(size)
    if [ "$1" = wider ]; then
      [ "${now%x*}" -gt 653 ] && [ "${now#*x}" = 409 ] && return 0
    else
      [ "$now" = "$1" ] && return 0
    fi
    sleep 0.1
  done
  fail "the window is $now, not $1"
}
exit_button() {
  # Its centre: 8160,4860 + 1455x435 twips. The classic part never moves.
  xdotool mousemove --window "$win" 592 338 click 1
  wait_exit "$pid" || fail "the exit button did not end the program"
  pid=
  [ "$status" = 0 ] || fail "exit status $status"
}

"$app" &
pid=$!
win=$(window_of "$pid") || fail "the window did not appear"
wait_size 653x409
# A click on the bare surface gives the window the keyboard.
xdotool mousemove --window "$win" 4 4 click 1
sleep 0.3
xdotool key F12
wait_size wider
grown=$(size)
xprop -id "$win" WM_NORMAL_HINTS | grep -q "minimum size: ${grown/x/ by }" || fail "not fixed at $grown"
xprop -id "$win" WM_NORMAL_HINTS | grep -q "maximum size: ${grown/x/ by }" || fail "not fixed at $grown"
echo "F12: the window grew to $grown and stays fixed in size"
xdotool key F12
wait_size 653x409
echo "F12 again: back to 653x409"
exit_button
grep -q '^panelShown=false' "$conf" || fail "the settings file says otherwise: $(cat "$conf")"

start_sim "$sim" --lines "hello" --interval 200
"$app" --open --timestamps "$dev" &
pid=$!
win=$(window_of "$pid") || fail "the window did not appear"
wait_port_state held || fail "--open did not open $dev"
echo "--open --timestamps $dev: the port is open"

# The pane: (240,360) in the receive group at (2880,180) twips is (208,36)
# pixels; (300,82) lies well inside it.
xdotool mousemove --window "$win" 300 82 click 3
sleep 0.5
xdotool key x
wait_size wider
echo "right-click menu, 扩展功能 (X): the panel shows, the window is $(size)"
xdotool mousemove --window "$win" 300 82 click 3
sleep 0.5
xdotool key h
for _ in $(seq 50); do
  grep -q '^hexChars=true' "$conf" 2>/dev/null && break
  sleep 0.1
done
grep -q '^hexChars=true' "$conf" || fail "HEX 同时显示字符 (H) was not kept: $(cat "$conf")"
echo "right-click menu, HEX 同时显示字符 (H): kept at once"

exit_button
[ "$(port_state)" = free ] || fail "$dev is still held after the program ended"
grep -q '^panelShown=true' "$conf" || fail "the shown panel was not kept: $(cat "$conf")"
grep -q '^timestamps=false' "$conf" || fail "--timestamps was written back: $(cat "$conf")"
echo "at quit: the panel and the option are kept, --timestamps is not"
