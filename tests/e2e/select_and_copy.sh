#!/usr/bin/env bash
# The receive pane in the real program, used with the real mouse and
# keyboard: Ctrl+A and Ctrl+C put the whole pane on the clipboard, a drag
# puts its selection on the X primary selection, and the right-click menu
# copies. What arrives is a known flood, so every copy is checked in full.
# Usage (on a display with a window manager): select_and_copy.sh COMDEBUG COMDEBUG-SIM
set -euo pipefail
app=$1
sim=$2
# shellcheck source=tests/e2e/common.sh
. "$(dirname "$0")/common.sh"

with_scratch select_and_copy
# Four lines of HEX: the flood's bytes are 00, 01, 02, ... at first.
start_sim "$sim" --flood 64

# The pane's lines, as it shows them.
line() {
  local i
  for i in $(seq $(($1 * 16)) $(($1 * 16 + 15))); do printf '%02X ' "$i"; done
}
all="$(line 0)
$(line 1)
$(line 2)
$(line 3)"
first_two="$(line 0)
$(line 1)
"

"$app" "$dev" &
pid=$!
win=$(window_of "$pid") || fail "the window did not appear"
# Port button: (300,2400) in the settings group at (180,180), 1875x375 twips.
xdotool mousemove --window "$win" 94 184 click 1
grep -q '^flood: ' <(timeout 20 tail -n +1 -f "$tmp/sim.out") || fail "the flood did not go out"

# The pane: (240,360) in the receive group at (2880,180) twips puts it at
# (208,36) pixels; its text starts 5 pixels below that (frame and margin), and
# with the font sized so that a HEX line fits, a line is 14 to 20 pixels high.
# x 212 lies left of the first character, so a press there is column 0; y 50
# is on line 0 and y 82 on line 2 for any such line height.
xdotool mousemove --window "$win" 300 82 click 1
sleep 0.3
xdotool key ctrl+a ctrl+c
wait_for_clip clipboard "$all" || fail "Ctrl+A, Ctrl+C copied '$got'"
echo "Ctrl+A, Ctrl+C: the clipboard holds the four lines"

xdotool mousemove --window "$win" 212 50 mousedown 1
xdotool mousemove --window "$win" 260 70
xdotool mousemove --window "$win" 212 82 mouseup 1
wait_for_clip primary "$first_two" || fail "the drag selected '$got'"
echo "drag: the primary selection holds the first two lines"

xclip -selection clipboard </dev/null
xdotool mousemove --window "$win" 300 70 click 3
sleep 0.5
xdotool key c
wait_for_clip clipboard "$first_two" || fail "the menu's copy gave '$got'"
echo "right-click menu, copy: the clipboard holds the selection"

xdotool mousemove --window "$win" 300 70 click 3
sleep 0.5
xdotool key a
xdotool key ctrl+c
wait_for_clip clipboard "$all" || fail "the menu's select all, then Ctrl+C, gave '$got'"
echo "right-click menu, select all: the clipboard holds the four lines"
