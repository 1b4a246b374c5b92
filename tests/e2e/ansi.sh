#!/usr/bin/env bash
# ANSI sequences in the real program: started with --ansi, a device's
# coloured replies copy without their sequences (a title set by OSC shows
# nothing either); ANSI 控制序列 switched off from the pane's right-click menu
# shows every reply so far with its sequences at once. Every check reads
# what Ctrl+A, Ctrl+C copied.
# Usage (on a display with a window manager): ansi.sh COMDEBUG COMDEBUG-SIM
set -euo pipefail
app=$1
sim=$2
# shellcheck source=tests/e2e/common.sh
. "$(dirname "$0")/common.sh"

with_scratch ansi
conf=$XDG_CONFIG_HOME/comdebug/comdebug.conf
start_sim "$sim" --lines $'\e]0;board\a\e[1;32mOK\e[0m done' --interval 300

"$app" --open --ansi --receive ascii "$dev" &
pid=$!
win=$(window_of "$pid") || fail "the window did not appear"

wait_copy '^OK done$'
grep -q $'\u241b' <<<"$got" && fail "a sequence shows with --ansi: $got"
echo "--ansi: the replies copy without their sequences"

# The pane's menu: ANSI 控制序列 (N) off.
xdotool mousemove --window "$win" 300 82 click 3
sleep 0.5
xdotool key n
wait_copy $'^\u241b\\]0;board\u2407\u241b\\[1;32mOK\u241b\\[0m done$'
grep -Eq '^OK done$' <<<"$got" && fail "some replies still read without their sequences: $got"
for _ in $(seq 50); do
  grep -q '^ansi=false$' "$conf" 2>/dev/null && break
  sleep 0.1
done
grep -q '^ansi=false$' "$conf" || fail "the switch was not kept: $(cat "$conf" 2>/dev/null)"
echo "ANSI off from the menu: every reply shows its sequences at once"
