#!/usr/bin/env bash
# A capture past its memory budget in the real program: the older part goes
# to a file with no name in the cache folder, the top of the pane still reads
# back and selects, and neither the run nor a kill -9 leaves a file behind.
# Usage (on a display with a window manager): large_capture.sh COMDEBUG COMDEBUG-SIM
set -euo pipefail
app=$1
sim=$2
# shellcheck source=tests/e2e/common.sh
. "$(dirname "$0")/common.sh"

with_scratch large_capture
export XDG_CACHE_HOME="$tmp/cache"
cache="$XDG_CACHE_HOME/comdebug"
# 8 MiB of the flood's pattern: 00, 01, 02, ... at first.
start_sim "$sim" --flood 8388608

line() {
  local i
  for i in $(seq $(($1 * 16)) $(($1 * 16 + 15))); do printf '%02X ' "$i"; done
}
first_two="$(line 0)
$(line 1)
"
got=
wait_for_primary() {
  for _ in $(seq 50); do
    got=$(xclip -o -selection primary 2>/dev/null; echo x)
    got=${got%x}
    [ "$got" = "$1" ] && return 0
    sleep 0.1
  done
  return 1
}
# Whether the program holds an unlinked file in the cache folder.
holds_unnamed_file() {
  find "/proc/$pid/fd" -type l -printf '%l\n' 2>/dev/null | grep -q "^$cache/.*(deleted)$"
}
folder_is_empty() { [ -z "$(ls -A "$cache" 2>/dev/null)" ]; }

"$app" --memory-budget 1 --open "$dev" &
pid=$!
win=$(window_of "$pid") || fail "the window did not appear"
grep -q '^flood: ' <(timeout 60 tail -n +1 -f "$tmp/sim.out") || fail "the flood did not go out"

found=no
for _ in $(seq 100); do
  if holds_unnamed_file; then found=yes; break; fi
  sleep 0.1
done
[ "$found" = yes ] || fail "no unnamed file in $cache among the program's files"
folder_is_empty || fail "the cache folder shows $(ls -A "$cache")"
echo "past 1 MB: the capture's older part is in an unnamed file in the cache folder"

# The pane (see select_and_copy.sh for where it lies): Ctrl+Home scrolls to
# the first line, read back from the file, and a drag selects it.
xdotool mousemove --window "$win" 300 82 click 1
sleep 0.3
xdotool key ctrl+Home
sleep 0.5
xdotool mousemove --window "$win" 212 50 mousedown 1
xdotool mousemove --window "$win" 260 70
xdotool mousemove --window "$win" 212 82 mouseup 1
wait_for_primary "$first_two" || fail "the drag at the top selected '$got'"
echo "Ctrl+Home and a drag: the first two lines, from the disk, are selected"

kill -9 "$pid"
wait "$pid" 2>/dev/null || true
pid=
folder_is_empty || fail "kill -9 left $(ls -A "$cache") behind"
echo "kill -9: nothing left in the cache folder"
