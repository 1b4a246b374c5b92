#!/usr/bin/env bash
# A board's console in the real program, by real keys and clicks: a bash runs
# on the device side of a pseudo-terminal pair, comdebug starts with
# --terminal --resizable --open on the other side, and commands typed in the
# receive pane run there: Enter, Backspace, Up for the history, Ctrl+C
# interrupting a sleep, and a middle click pasting the X selection. Then the
# window manager resizes the window; a right click far outside the classic
# pane's place reaches the grown pane, whose text (copied with Ctrl+Shift+C)
# holds each command's output. The size is kept, and maximizing works.
# Usage (on a display with a window manager): terminal_console.sh COMDEBUG
set -euo pipefail
app=$1
# shellcheck source=tests/e2e/common.sh
. "$(dirname "$0")/common.sh"

with_scratch terminal_console
conf=$XDG_CONFIG_HOME/comdebug/comdebug.conf
dev=$tmp/tty
# The shell's prompt and history stay out of the user's own.
HOME=$tmp PS1='$ ' socat "PTY,link=$dev,raw,echo=0" "EXEC:bash --norc --noprofile -i,pty,setsid,ctty,stderr" &
sim_pid=$!
wait_device

"$app" --terminal --resizable --receive ascii --open "$dev" &
pid=$!
win=$(window_of "$pid") || fail "the window did not appear"
wait_port_state held || fail "--open did not open $dev"

# A left click in the pane: (240,360) in the receive group at (2880,180) twips
# is (208,36) pixels; it gives the pane the keyboard and selects nothing.
xdotool mousemove --window "$win" 300 100 click 1
sleep 0.3
xdotool type --delay 20 'echo hi$((6*7))'
xdotool key Return
xdotool type --delay 20 'echo hx'
xdotool key BackSpace
xdotool type --delay 20 'y$((2+3))'
xdotool key Return
sleep 0.3
xdotool key Up Return
xdotool type --delay 20 'sleep 30'
xdotool key Return
sleep 0.5
# No selection: Ctrl+C goes to the shell and ends the sleep.
xdotool key ctrl+c
xdotool type --delay 20 'echo back$((1+1))'
xdotool key Return
printf 'echo mid$((3*3))' | xclip -selection primary
xdotool mousemove --window "$win" 300 100 click 2
xdotool key Return
sleep 1

xdotool windowsize --sync "$win" 900 600 || true
for _ in $(seq 50); do
  [ "$(xdotool getwindowgeometry "$win" | awk '/Geometry:/ {print $2}')" = 900x600 ] && break
  sleep 0.1
done
geometry=$(xdotool getwindowgeometry "$win" | awk '/Geometry:/ {print $2}')
[ "$geometry" = 900x600 ] || fail "the window manager could not resize the window: $geometry"
echo "resized by the window manager to $geometry"

# Sets `got` to the clipboard once it holds every output, or after 10 s: the
# pane's whole text, by the right-click menu's 全选 over the grown part of
# the pane and Ctrl+Shift+C. Bash's slower answers may still be on the way.
got=
copied_all() {
  for _ in $(seq 20); do
    xclip -selection clipboard </dev/null
    xdotool mousemove --window "$win" 800 350 click 3
    sleep 0.3
    xdotool key a
    xdotool key ctrl+shift+c
    sleep 0.2
    got=$(xclip -o -selection clipboard 2>/dev/null || true)
    if grep -qx 'hi42' <<<"$got" && [ "$(grep -cx 'hy5' <<<"$got")" = 2 ] && grep -qx 'back2' <<<"$got" &&
      grep -qx 'mid9' <<<"$got"; then
      return 0
    fi
    sleep 0.3
  done
  return 1
}
copied_all || fail "the pane did not show every command's output: '$got'"
echo "typed commands ran: Enter, Backspace, Up, Ctrl+C and a middle-click paste reached the shell"

wmctrl -i -r "$win" -b add,maximized_vert,maximized_horz
for _ in $(seq 50); do
  width=$(xdotool getwindowgeometry "$win" | awk '/Geometry:/ {print $2}' | cut -dx -f1)
  [ "$width" -gt 900 ] && break
  sleep 0.1
done
[ "$width" -gt 900 ] || fail "the window did not maximize: width $width"
echo "maximized to width $width"
wmctrl -i -r "$win" -b remove,maximized_vert,maximized_horz
sleep 0.5

wmctrl -i -c "$win"
wait_exit "$pid" || fail "the close request did not end the program within 20 s"
pid=
[ "$status" = 0 ] || fail "exit status $status"
grep -q '^width=900$' "$conf" && grep -q '^height=600$' "$conf" ||
  fail "the size was not kept: $(cat "$conf" 2>/dev/null)"
grep -q '^resizable=false$' "$conf" || fail "the command line's --resizable was saved"
echo "the size 900x600 is kept for the next start"
