#!/usr/bin/env bash
# The receive options in the real program, used with the real mouse and
# keyboard: started with stamps, frames, sends and the character column on,
# a device's replies show one frame a line with their time and characters, a
# typed entry shows among them as sent; the right-click menu's encoding turns
# the text already received into GB18030 at once; Ctrl+= sizes the pane's
# font and the size is kept. Every check reads what Ctrl+A, Ctrl+C copied.
# Usage (on a display with a window manager): receive_options.sh COMDEBUG COMDEBUG-SIM
set -euo pipefail
app=$1
sim=$2
# shellcheck source=tests/e2e/common.sh
. "$(dirname "$0")/common.sh"

with_scratch receive_options
conf=$XDG_CONFIG_HOME/comdebug/comdebug.conf
# A reply every 400 ms: "AT+CSQ" and 温度 in GB18030, then CR LF.
start_sim "$sim" --lines $'AT+CSQ\xce\xc2\xb6\xc8' --interval 400

"$app" --open --timestamps --frame-gap 100 --show-sent --hex-chars --send ascii "$dev" &
pid=$!
win=$(window_of "$pid") || fail "the window did not appear"
stamp='\[[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}\]'

# Each reply a frame of its own: its time, twelve values, the rest of the
# sixteen left blank, then its bytes as characters.
reply="^$stamp 41 54 2B 43 53 51 CE C2 B6 C8 0D 0A {14}AT\\+CSQ\\.\\.\\.\\.\\.\\.\$"
wait_copy "$reply"
echo "HEX: each reply on its own line, with its time and its characters"

# The send entry: 3120,4140 twips, 4815x360.
xdotool mousemove --window "$win" 368 288 click 1
sleep 0.2
xdotool type --delay 20 "ATI"
xdotool key Return
wait_copy "^$stamp → 41 54 49 {41}ATI\$"
echo "a typed entry shows as sent, marked, with its time"

# The ASCII receive mode (480,3900 twips), then GB18030 from the pane's
# menu: the replies already received read as 温度 at once.
xdotool mousemove --window "$win" 40 266 click 1
wait_copy "^$stamp AT\\+CSQ"
xdotool mousemove --window "$win" 300 82 click 3
sleep 0.5
xdotool key e
sleep 0.3
xdotool key Down Return
wait_copy "^$stamp 41 54 2B 43 53 51 CE C2 B6 C8 0D 0A|^$stamp AT\\+CSQ温度\$"
grep -Eq "^$stamp AT\\+CSQ温度\$" <<<"$got" || fail "GB18030 did not read the replies as 温度: $got"
before=$(grep -Ec "^$stamp AT\\+CSQ温度\$" <<<"$got")
[ "$before" -ge 2 ] || fail "only the newest reply reads as 温度: $got"
echo "GB18030 from the menu: every reply so far reads 温度"

# Ctrl+= on the pane: one point larger, kept in the settings at once.
xdotool mousemove --window "$win" 300 82 click 1
xdotool key ctrl+equal
for _ in $(seq 50); do
  grep -q '^zoom=1$' "$conf" 2>/dev/null && break
  sleep 0.1
done
grep -q '^zoom=1$' "$conf" || fail "Ctrl+= was not kept: $(cat "$conf" 2>/dev/null)"
grep -q '^encoding=gb18030$' "$conf" || fail "the encoding was not kept: $(cat "$conf")"
echo "Ctrl+= sizes the pane's font and is kept"
