#!/usr/bin/env bash
# The real program under a window manager: it starts centred, fixed in size,
# without a maximize action and on top of other windows; the top button takes
# it out of and back into the topmost band without moving or resizing it.
# Usage (on a display with an EWMH window manager): topmost.sh COMDEBUG
set -euo pipefail
app=$1
# shellcheck source=tests/e2e/common.sh
. "$(dirname "$0")/common.sh"

with_scratch topmost
"$app" &
pid=$!

win=$(window_of "$pid") || fail "the window did not appear"

state() { xprop -id "$win" _NET_WM_STATE; }
geometry() { xwininfo -id "$win" | awk '/Absolute upper-left|Width:|Height:/ {printf "%s ", $NF}'; }
# Waits until the window's state does (want=yes) or does not (want=no) hold ABOVE.
wait_above() {
  for _ in $(seq 100); do
    if state | grep -q _NET_WM_STATE_ABOVE; then [ "$1" = yes ] && return 0; else [ "$1" = no ] && return 0; fi
    sleep 0.1
  done
  fail "_NET_WM_STATE_ABOVE should be $1: $(state)"
}
press_top_button() {
  # The top button's middle, in window coordinates (4640,4860 + 1455x435 twips).
  xdotool mousemove --window "$win" 357 338 click 1
}

wait_above yes
echo "starts topmost: $(state)"

read -r x y w h <<<"$(geometry)"
[ "$w" = 653 ] && [ "$h" = 409 ] || fail "client size is ${w}x${h}, not 653x409"
screen=$(xwininfo -root | awk '/Width:|Height:/ {printf "%s ", $NF}')
read -r sw sh <<<"$screen"
# Centred, give or take the frame the window manager adds.
cx=$((x + w / 2 - sw / 2)); cy=$((y + h / 2 - sh / 2))
[ "${cx#-}" -le 30 ] && [ "${cy#-}" -le 30 ] || fail "not centred: at $x,$y on ${sw}x${sh}"
xprop -id "$win" WM_NORMAL_HINTS | grep -q "minimum size: 653 by 409" || fail "no fixed minimum size"
xprop -id "$win" WM_NORMAL_HINTS | grep -q "maximum size: 653 by 409" || fail "no fixed maximum size"
if xprop -id "$win" _NET_WM_ALLOWED_ACTIONS | grep -q MAXIMIZE; then
  fail "the window manager offers to maximize it: $(xprop -id "$win" _NET_WM_ALLOWED_ACTIONS)"
fi
before=$(geometry)

press_top_button
wait_above no
echo "after one press: $(state)"
press_top_button
wait_above yes
echo "after two presses: $(state)"
after=$(geometry)
[ "$before" = "$after" ] || fail "geometry changed: $before -> $after"
echo "geometry unchanged: $after"

# The exit button ends the program cleanly.
xdotool mousemove --window "$win" 592 338 click 1
wait_exit "$pid" || fail "the exit button did not end the program"
pid=
[ "$status" = 0 ] || fail "exit status $status"
echo "exit button: the program ended with status 0"
