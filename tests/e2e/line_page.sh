#!/usr/bin/env bash
# The panel's line page (线路) in the real program, by real clicks: F12 shows
# the panel, a click picks the page and another switches reconnecting on,
# which the settings file keeps; with the port open on a simulated device (a
# pseudo-terminal, which has no modem lines), 发送中断 sends a break without
# a word, and a DTR pulse says in a message box that the device has no such
# line.
# Usage (on a display with a window manager): line_page.sh COMDEBUG COMDEBUG-SIM WIDGET-CENTRES
set -euo pipefail
app=$1
sim=$2
centres=$3
# shellcheck source=tests/e2e/common.sh
. "$(dirname "$0")/common.sh"

with_scratch line_page
conf=$XDG_CONFIG_HOME/comdebug/comdebug.conf
start_sim "$sim"

"$centres" 线路 tab:线路 reconnectCheck breakButton pulseDtrButton >"$tmp/centres" ||
  fail "the widgets' places are unknown: $(cat "$tmp/centres")"
# Clicks the centre of the widget named $1.
click() {
  local x y
  read -r x y < <(awk -v name="$1" '$1 == name { print $2, $3 }' "$tmp/centres")
  [ -n "$x" ] || fail "no place for $1"
  xdotool mousemove --window "$win" "$x" "$y" click 1
}
# Visible windows of the program besides the main one (message boxes).
others() {
  local w
  for w in $(xdotool search --onlyvisible --pid "$pid" 2>/dev/null || true); do
    [ "$w" = "$win" ] || echo "$w"
  done
}

"$app" "$dev" &
pid=$!
win=$(window_of "$pid") || fail "the window did not appear"
# A click on the bare surface gives the window the keyboard.
xdotool mousemove --window "$win" 4 4 click 1
xdotool key F12
for _ in $(seq 100); do
  [ "$(xdotool getwindowgeometry "$win" | awk '/Geometry:/ {print $2}' | cut -dx -f1)" -gt 653 ] && break
  sleep 0.1
done

# Grown to the right, the window would reach past the screen's edge.
xdotool windowmove --sync "$win" 0 0
sleep 0.3
click tab:线路
sleep 0.3
click reconnectCheck
for _ in $(seq 50); do
  grep -q '^reconnect=true$' "$conf" 2>/dev/null && break
  sleep 0.1
done
grep -q '^reconnect=true$' "$conf" || fail "the click did not switch reconnecting on: $(cat "$conf" 2>/dev/null)"
echo "线路 page: 自动重连 clicked on and kept"

# Port button: (300,2400) in the settings group at (180,180), 1875x375 twips.
xdotool mousemove --window "$win" 94 184 click 1
wait_port_state held || fail "the port button did not open $dev"
click breakButton
sleep 1
[ -z "$(others)" ] || fail "a message box came up after the break"
echo "发送中断: the break went without a word"

click pulseDtrButton
box=
for _ in $(seq 50); do
  box=$(others)
  [ -n "$box" ] && break
  sleep 0.1
done
[ -n "$box" ] || fail "no message box said the device has no DTR"
xdotool key Return
for _ in $(seq 50); do
  [ -z "$(others)" ] && break
  sleep 0.1
done
echo "DTR 脉冲: a message box says the device has no such line"

wmctrl -i -c "$win"
wait_exit "$pid" || fail "the close request did not end the program within 20 s"
pid=
[ "$status" = 0 ] || fail "exit status $status"
[ "$(port_state)" = free ] || fail "$dev is still held after the program ended"
