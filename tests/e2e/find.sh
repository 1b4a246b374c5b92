#!/usr/bin/env bash
# The find bar in the real program, by real keys: Ctrl+F, a HEX pattern
# typed, F3 and Shift+F3 around the ends, Escape. Which match is current is
# read back through the pane's selection: Shift+End stretches it to its
# line's end and Ctrl+C copies it, and each match's line ends otherwise.
# Usage (on a display with a window manager): find.sh COMDEBUG COMDEBUG-SIM
set -euo pipefail
app=$1
sim=$2
# shellcheck source=tests/e2e/common.sh
. "$(dirname "$0")/common.sh"

with_scratch find
# 600 bytes, i % 251: "05 06" at 5 (line 0), 256 (line 16) and 507 (line 31).
start_sim "$sim" --flood 600

# The values from $1 to $2, as the pane shows them.
values() {
  local i
  for i in $(seq "$1" "$2"); do printf '%02X ' "$i"; done
}
at_5=$(values 5 15)
at_256=$(values 5 20)
at_507=$(values 5 9)

# Escape closes the bar; the match stays selected, and its line's rest is
# taken into the copy.
current_is() {
  sleep 0.5
  xdotool key Escape
  xclip -selection clipboard </dev/null
  xdotool key shift+End ctrl+c
  wait_for_clip clipboard "$1" || fail "$2: the selection copied '$got', not '$1'"
  echo "$2"
}

"$app" "$dev" &
pid=$!
win=$(window_of "$pid") || fail "the window did not appear"
xdotool mousemove --window "$win" 94 184 click 1
grep -q '^flood: ' <(timeout 20 tail -n +1 -f "$tmp/sim.out") || fail "the flood did not go out"
sleep 0.5
# Into the pane (see select_and_copy.sh for where it lies).
xdotool mousemove --window "$win" 300 82 click 1

# At the bottom, the match in sight comes first.
xdotool key ctrl+f
sleep 0.3
xdotool type --delay 50 '05 06'
current_is "$at_507" "Ctrl+F, typed: the match in sight"

# F3 goes on around the end to the top, then to the next.
xdotool key ctrl+f
sleep 0.3
xdotool key F3
current_is "$at_5" "F3: around the end to the first"
xdotool key ctrl+f
sleep 0.3
xdotool key Return
current_is "$at_256" "Enter: the next"
xdotool key ctrl+f
sleep 0.3
xdotool key F3 shift+F3 shift+F3
current_is "$at_5" "F3, Shift+F3 twice: back to the first"
xdotool key ctrl+f
sleep 0.3
xdotool key shift+F3
current_is "$at_507" "Shift+F3: around the start to the last"
