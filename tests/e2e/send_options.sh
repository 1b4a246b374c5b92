#!/usr/bin/env bash
# The send options in the real program, from the command line, the keyboard
# and the send entry's right-click menu: started as a script would poll a
# device (--open --entry --checksum modbus --repeat), the read request goes
# out three times with its CRC; Return sends it once more, Ctrl+R repeats it
# again; the entry's menu switches the checksum off; Ctrl+1 sends the first
# quick-send item with its own line ending; the menu's 发送文件… sends a file.
# Usage (on a display with a window manager): send_options.sh COMDEBUG COMDEBUG-SIM
set -euo pipefail
app=$1
sim=$2
# shellcheck source=tests/e2e/common.sh
. "$(dirname "$0")/common.sh"

with_scratch send_options
conf=$XDG_CONFIG_HOME/comdebug/comdebug.conf
mkdir -p "$XDG_CONFIG_HOME/comdebug"
printf 'ascii\tcrlf\t100\tAT\tAT\n' >"$XDG_CONFIG_HOME/comdebug/quick-send.txt"
start_sim "$sim" --dump

# What the simulator has received so far, as one line of hex bytes.
received() { tail -n +2 "$tmp/sim.out" | tr '\n' ' ' | sed 's/ *$//'; }
# Waits up to 10 s for the device to have received exactly $1.
wait_received() {
  for _ in $(seq 100); do
    [ "$(received)" = "$1" ] && return 0
    sleep 0.1
  done
  fail "the device received '$(received)', expected '$1'"
}

request="01 03 00 00 00 02 C4 0B"
"$app" --open --entry "01 03 00 00 00 02" --checksum modbus --repeat 20 --repeat-count 3 "$dev" &
pid=$!
win=$(window_of "$pid") || fail "the window did not appear"
wait_received "$request $request $request"
echo "--repeat with --open: three read requests, each with its Modbus CRC"

# The send entry (3120,4140 twips, 4815x360), then Return.
xdotool mousemove --window "$win" 368 288 click 1
sleep 0.3
xdotool key End Return
wait_received "$request $request $request $request"
echo "Return: the entry once more, CRC appended"

xdotool key ctrl+r
wait_received "$(printf "$request %.0s" 1 2 3 4 5 6 | sed 's/ $//') $request"
echo "Ctrl+R: the repeated send runs its three again"

# The entry's right-click menu: 追加校验 (S), its first item 无.
xdotool mousemove --window "$win" 368 288 click 3
sleep 0.5
xdotool key s
sleep 0.3
xdotool key Return
for _ in $(seq 50); do
  grep -q '^checksum=none$' "$conf" 2>/dev/null && break
  sleep 0.1
done
grep -q '^checksum=none$' "$conf" || fail "the menu did not switch the checksum off: $(cat "$conf" 2>/dev/null)"
sleep 0.3
xdotool key Return
so_far="$(printf "$request %.0s" 1 2 3 4 5 6 7)01 03 00 00 00 02"
wait_received "$so_far"
echo "the entry's menu: the checksum off, the request goes bare"

# Ctrl+1: the quick-send item, text with its own CR LF.
xdotool key ctrl+1
wait_received "$so_far 41 54 0D 0A"
echo "Ctrl+1: the first quick-send item with its line ending"

# The entry's menu: 发送文件… (F), the path typed into the file dialog.
printf 'HELLO' >"$tmp/hello.bin"
xdotool mousemove --window "$win" 368 288 click 3
sleep 0.5
xdotool key f
dialog=
for _ in $(seq 100); do
  for w in $(xdotool search --onlyvisible --pid "$pid" 2>/dev/null || true); do
    [ "$w" != "$win" ] && dialog=$w
  done
  [ -n "$dialog" ] && break
  sleep 0.1
done
[ -n "$dialog" ] || fail "no file dialog came up"
sleep 0.5
xdotool type --delay 20 "$tmp/hello.bin"
xdotool key Return
wait_received "$so_far 41 54 0D 0A 48 45 4C 4C 4F"
echo "发送文件…: the file's bytes as they are"
