#!/usr/bin/env bash
# Full-screen programs in the real program's terminal, by real keys: a bash
# on the device side of a pseudo-terminal pair learns the screen's size from
# the right-click menu's 发送窗口大小, then a carriage return overwrites a
# line, vi edits and saves a new file on the alternate screen, less pages a
# file in place, top redraws in place without filling the scrollback, and
# Ctrl+Shift+A, Ctrl+Shift+C copy the scrollback with the screen.
# Usage (on a display with a window manager): terminal_full_screen.sh COMDEBUG
# shellcheck disable=SC2016 # what is typed is for the shell on the device
set -euo pipefail
app=$1
# shellcheck source=tests/e2e/common.sh
. "$(dirname "$0")/common.sh"

with_scratch terminal_full_screen
dev=$tmp/tty
# The shell's prompt, history and the programs' settings stay out of the
# user's own; the files it writes go to the scratch folder.
cd "$tmp"
unset LESS LESSOPEN LESSCLOSE
HOME=$tmp PS1='$ ' TERM=xterm-256color LESSHISTFILE=- \
  socat "PTY,link=$dev,raw,echo=0" "EXEC:bash --norc --noprofile -i,pty,setsid,ctty,stderr" &
sim_pid=$!
wait_device

"$app" --terminal --open "$dev" &
pid=$!
win=$(window_of "$pid") || fail "the window did not appear"
wait_port_state held || fail "--open did not open $dev"

# A click in the view gives it the keyboard; it selects nothing.
xdotool mousemove --window "$win" 300 100 click 1
sleep 0.3
typed() {
  xdotool type --delay 20 "$1"
  xdotool key Return
}
# The screen's rows of the copy $1: its last $rows lines.
screen_of() { tail -n "$rows" <<<"$1"; }
# Text $1 without the blank rows below its last line.
trimmed() { printf '%s' "$1"; }
# Waits for the shell's text to be $1 again, the lines a full-screen program
# drew gone, with only command $2 and a new prompt added below.
screen_back() { [ "$(trimmed "$got")" = "$expected" ]; }
wait_screen_back() {
  expected="$(sed '$d' <<<"$1")"$'\n'"\$ $2"$'\n$'
  until_copy screen_back || fail "the screen after '$2' is not the shell's as before: '$got'"
}

# The user's way of telling a shell on a serial line the screen's size.
xdotool mousemove --window "$win" 300 100 click 3
sleep 0.3
xdotool key w
# Keys typed while the menu still holds the keyboard would be lost.
wait_terminal '^(\$ )?stty rows [0-9]+ cols [0-9]+$'
typed 'stty size'
wait_terminal '^[0-9]+ [0-9]+$'
read -r rows columns < <(grep -Ex '[0-9]+ [0-9]+' <<<"$got")
[ "$(lines_of "$got")" = "$rows" ] || fail "the shell was told $rows rows; the view has $(lines_of "$got"): '$got'"
# A line one longer than the screen is wide wraps after its last column.
typed "printf '%$((columns + 1))s\n' '' | tr ' ' '#'"
wait_terminal '^#$'
grep -qx "$(printf "%${columns}s" '' | tr ' ' '#')" <<<"$got" ||
  fail "no row of $columns '#' before the wrap: '$got'"
echo "发送窗口大小 told the shell the view's size: $rows rows, $columns columns"

# Carriage return: the cursor back to the line's start, overwriting.
typed 'echo early-$((20+3)); printf '\''abc\rXY\n'\'
wait_terminal '^XYc$'
echo "a carriage return overwrote the line: XYc"
# Off the screen before the programs below clear it.
typed "seq -f 'fill %g' 1 $((2 * rows))"
wait_terminal "^fill $((2 * rows))\$"

# vi on the alternate screen: what it drew goes with it.
typed 'echo before-vi'
prompt_after() { [ "$(trimmed "$got" | tail -n2)" = "$1"$'\n$' ]; }
until_copy prompt_after before-vi || fail "no prompt after before-vi: '$got'"
before=$(trimmed "$got")
typed 'vi new.txt'
# Keys typed before vi takes the terminal would be the line's echo.
wait_terminal '^~$'
xdotool key i
xdotool type --delay 20 'hello vi'
# Left moves back onto the "v" (in the cursor key mode vi set), and "from "
# goes in before it.
xdotool key Escape Left i
xdotool type --delay 20 'from '
xdotool key Escape
# The text on the first row, the empty buffer's rows below it, nothing left
# of the shell's screen above the status line.
expected="hello from vi"$(printf '\n~%.0s' $(seq $((rows - 2))))
vi_screen() { [ "$(screen_of "$got" | head -n $((rows - 1)))" = "$expected" ]; }
until_copy vi_screen || fail "vi's screen is not the text over empty rows: '$got'"
typed ':wq'
for _ in $(seq 100); do
  [ "$(cat new.txt 2>/dev/null)" = 'hello from vi' ] && break
  sleep 0.1
done
[ "$(cat new.txt 2>/dev/null)" = 'hello from vi' ] || fail "vi did not save the text: '$(cat new.txt 2>/dev/null)'"
wait_screen_back "$before" 'vi new.txt'
echo "vi saved the text it showed, and the shell's screen came back as it was"

# less pages over the same screen: a page on, not more lines below.
seq -f 'line %03g' 1 300 >numbers.txt
before=$(trimmed "$got")
typed 'less numbers.txt'
wait_terminal '^line 001$'
page1=$got
xdotool key space
# A page is the screen less the prompt's row.
expected=$(seq -f 'line %03g' "$rows" $((2 * rows - 2)))
second_page() { [ "$(screen_of "$got" | head -n $((rows - 1)))" = "$expected" ]; }
until_copy second_page || fail "the second page is not on the screen's rows: '$got'"
grep -qx 'line 001' <<<"$got" && fail "the first page stayed in sight or in the scrollback: '$got'"
[ "$(lines_of "$got")" = "$(lines_of "$page1")" ] ||
  fail "paging added lines: $(lines_of "$page1") before, $(lines_of "$got") after"
xdotool key q
wait_screen_back "$before" 'less numbers.txt'
echo "less paged in place and q gave the shell's screen back"

# top redraws in place: its refreshes must not pile up in the scrollback.
typed 'top -d 1'
# Sets `shown` to the clock on the screen's first row; fails while it is
# not top's or still `clock`.
new_clock() {
  shown=$(screen_of "$got" | head -n1 | grep -Eo '^top - [0-9:]+' || true)
  [ -n "$shown" ] && [ "$shown" != "$clock" ]
}
clock=
until_copy new_clock || fail "top's first row is not on the screen's: '$got'"
first=$(lines_of "$got")
for refresh in 1 2 3; do
  clock=$shown
  until_copy new_clock || fail "top did not draw a new first row after '$clock': '$got'"
  [ "$(lines_of "$got")" = "$first" ] ||
    fail "refresh $refresh of top added $(($(lines_of "$got") - first)) lines: '$got'"
done
xdotool key q
# What is typed before top is gone could be top's.
prompt_last() { [ "$(last_line)" = '$' ]; }
until_copy prompt_last || fail "no prompt after top: '$got'"
typed 'echo after-$((40+2))'
until_copy prompt_after after-42 || fail "no prompt after after-42: '$got'"
echo "top redrew its screen 3 times in place, and q quit it"

# The scrollback and the screen, copied whole, from the first line received
# to the last prompt (prompt_after checked that one).
grep -qx 'early-23' <<<"$(screen_of "$got")" && fail "the early line is still on the screen"
grep -qx 'early-23' <<<"$got" || fail "the copy lacks the early line that scrolled off: '$got'"
grep -Eqx "(\\$ )?stty rows $rows cols $columns" <<<"$(head -n1 <<<"$got")" ||
  fail "the copy does not start at the first line received: '$(head -n1 <<<"$got")'"
echo "Ctrl+Shift+A, Ctrl+Shift+C copied the scrollback and the screen: $(lines_of "$got") lines"

wmctrl -i -c "$win"
wait_exit "$pid" || fail "the close request did not end the program within 20 s"
pid=
[ "$status" = 0 ] || fail "exit status $status"
