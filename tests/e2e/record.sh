#!/usr/bin/env bash
# Keeping what arrives, in the real program under a window manager: started
# with --open --log FILE on a device that floods, Ctrl+S saves the pane's
# text through the save dialog (a name typed, Return), and a kill -9 loses
# nothing of the log that was read more than a second before.
# Usage (on a display with a window manager): record.sh COMDEBUG COMDEBUG-SIM
set -euo pipefail
app=$1
sim=$2
# shellcheck source=tests/e2e/common.sh
. "$(dirname "$0")/common.sh"

with_scratch record
count=2000000
start_sim "$sim" --flood "$count"

# The flood's bytes (byte i is i % 251), and the pane's HEX text of them:
# sixteen values a line, lines joined by LF.
python3 - "$count" "$tmp/expected.bin" "$tmp/expected.txt" <<'PY'
import sys
count = int(sys.argv[1])
data = bytes(i % 251 for i in range(count))
open(sys.argv[2], "wb").write(data)
lines = ("".join("%02X " % b for b in data[i:i + 16]) for i in range(0, count, 16))
open(sys.argv[3], "w").write("\n".join(lines))
PY

"$app" --open --log "$tmp/run.log" "$dev" &
pid=$!
win=$(window_of "$pid") || fail "the window did not appear"
grep -q '^flood: ' <(timeout 30 tail -n +1 -f "$tmp/sim.out") || fail "the flood did not go out"
echo "the flood was read"

xdotool windowactivate --sync "$win" 2>/dev/null || xdotool windowfocus --sync "$win"
xdotool key --clearmodifiers ctrl+s
dialog=$(timeout 20 xdotool search --sync --onlyvisible --name '^保存接收数据$' | head -n1) \
  || fail "Ctrl+S opened no save dialog"
xdotool windowactivate --sync "$dialog" 2>/dev/null || true
# The name field has the focus and a suggested name selected.
xdotool key --clearmodifiers ctrl+a
xdotool type --delay 10 "$tmp/saved.txt"
xdotool key --clearmodifiers Return
for _ in $(seq 300); do
  [ -f "$tmp/saved.txt" ] && break
  sleep 0.1
done
cmp -s "$tmp/saved.txt" "$tmp/expected.txt" \
  || fail "the saved text differs: $(stat -c %s "$tmp/saved.txt" 2>/dev/null || echo none) bytes of $(stat -c %s "$tmp/expected.txt")"
[ -z "$(find "$tmp" -maxdepth 1 -name '.saved.txt.*')" ] || fail "a temporary file was left beside it"
echo "Ctrl+S: the dialog saved the pane's text"

# Everything was read more than a second ago.
sleep 1.2
kill -9 "$pid"
wait "$pid" 2>/dev/null || true
pid=
cmp -s "$tmp/run.log" "$tmp/expected.bin" \
  || fail "after kill -9 the log holds $(stat -c %s "$tmp/run.log") of $count bytes, or other bytes"
echo "--log: after kill -9 the log holds every byte received"
