#!/usr/bin/env bash
# A real U-Boot's console in the real program's terminal, by real keys:
# U-Boot runs in qemu-system-arm on a pseudo-terminal that comdebug opens
# with --terminal --open. A key stops the autoboot countdown; `reset` boots
# the board again in the open window, whose countdown counts down in place
# until a key stops it too; and a command mended with BackSpace runs.
# Usage (on a display with a window manager):
#   terminal_uboot.sh COMDEBUG UBOOT_CONSOLE QEMU UBOOT_IMAGE
# where UBOOT_CONSOLE is tests/support/uboot_console.py.
set -euo pipefail
app=$1
console=$2
qemu=$3
image=$4
# shellcheck source=tests/e2e/common.sh
. "$(dirname "$0")/common.sh"

with_scratch terminal_uboot
# Long enough to stop the countdown however slowly the window comes up.
start_sim python3 "$console" --bootdelay 60 --qemu "$qemu" --image "$image"

"$app" --terminal --open "$dev" &
pid=$!
win=$(window_of "$pid") || fail "the window did not appear"
wait_port_state held || fail "--open did not open $dev"
xdotool mousemove --window "$win" 300 100 click 1
sleep 0.3

# The open drops what the board wrote before it, the countdown's start
# among it: the numbers that follow overwrite each other, from wherever the
# cursor is. A key stops it and U-Boot prompts.
wait_terminal '(^| )[0-9]+$'
xdotool key space
wait_terminal '^=>$'
echo "a key stopped the countdown U-Boot was in when the window opened"

# The board again from its first byte, the window open all along.
xdotool type --delay 20 'reset'
xdotool key Return
# What the copy holds from the reset on.
after_reset() { sed -n '/^resetting \.\.\./,$p' <<<"$got"; }
# Sets `countdown` to the number on the countdown's row after the reset,
# the last row with text; fails while there is none.
counting() {
  countdown=$(after_reset | sed -nE 's/^Hit any key to stop autoboot: +([0-9]+)$/\1/p')
  [ -n "$countdown" ] && [ "$(last_line)" = "Hit any key to stop autoboot: $countdown" ]
}
# A number below `first` on the same row, with no line added.
counted_down() { counting && [ "$countdown" -lt "$first" ]; }
until_copy counting || fail "no countdown after the reset: '$got'"
first=$countdown
lines=$(lines_of "$got")
until_copy counted_down || fail "the countdown did not go on from $first on its row: '$got'"
[ "$(lines_of "$got")" = "$lines" ] || fail "the countdown added lines: $lines before, $(lines_of "$got") after"
echo "the countdown went from $first to $countdown in place"
xdotool key space
stopped() { after_reset | grep -qx 'Hit any key to stop autoboot:  0' && [ "$(last_line)" = '=>' ]; }
until_copy stopped || fail "the key did not stop the countdown at 0 with a prompt: '$got'"
echo "a key stopped it at 0 and U-Boot prompted"

# Backspace takes back the stray letters as U-Boot echoes them: "\b \b".
xdotool type --delay 20 'verxsion'
xdotool key BackSpace BackSpace BackSpace BackSpace BackSpace
xdotool type --delay 20 'sion'
xdotool key Return
# The command as mended, the version's first line after it, and a prompt.
ran() {
  [ "$(last_line)" = '=>' ] && grep -A1 -x '=> version' <<<"$got" | tail -n1 | grep -q '^U-Boot 20'
}
until_copy ran || fail "no '=> version' followed by U-Boot's version and a prompt: '$got'"
echo "'verxsion', five BackSpace and 'sion' ran U-Boot's version command"

wmctrl -i -c "$win"
wait_exit "$pid" || fail "the close request did not end the program within 20 s"
pid=
[ "$status" = 0 ] || fail "exit status $status"
