# shellcheck shell=bash
# Shared by the end-to-end scripts; sourced, not run.

# Exit status of the process wait_exit waited for.
# shellcheck disable=SC2034
status=

fail() { echo "FAIL: $*" >&2; exit 1; }

# Prints the id of the first visible window of process $1, waiting up to 20 s.
window_of() {
  local win=
  for _ in $(seq 200); do
    win=$(xdotool search --onlyvisible --pid "$1" 2>/dev/null | head -n1 || true)
    [ -n "$win" ] && { echo "$win"; return 0; }
    sleep 0.1
  done
  return 1
}

# Waits up to 20 s for child process $1 to end and sets `status` to its exit
# status; returns 1 when it is still running. Not in a subshell: only the
# parent can wait for it.
wait_exit() {
  for _ in $(seq 200); do
    kill -0 "$1" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$1" 2>/dev/null && return 1
  status=0
  wait "$1" || status=$?
}

# A scratch directory $tmp, and on exit the program ($pid) and the simulator
# ($sim_pid) ended if they still run and the directory removed. The program
# keeps its settings in there: the user's own change nothing here, and what
# a test changes stays with it.
with_scratch() {
  tmp=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")
  export XDG_CONFIG_HOME="$tmp/config"
  pid=
  sim_pid=
  trap end_all EXIT
}
end_all() {
  [ -n "$pid" ] && { kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true; }
  [ -n "$sim_pid" ] && { kill "$sim_pid" 2>/dev/null; wait "$sim_pid" 2>/dev/null || true; }
  rm -rf "$tmp"
}

# Starts simulator $1 with the other arguments, its output in $tmp/sim.out,
# and sets sim_pid and dev (the device path it prints first).
start_sim() {
  local sim=$1
  shift
  "$sim" "$@" >"$tmp/sim.out" 2>"$tmp/sim.err" &
  sim_pid=$!
  dev=
  for _ in $(seq 100); do
    dev=$(head -n1 "$tmp/sim.out" 2>/dev/null || true)
    [ -n "$dev" ] && return 0
    kill -0 "$sim_pid" 2>/dev/null || fail "the simulator ended: $(cat "$tmp/sim.err")"
    sleep 0.1
  done
  fail "the simulator printed no device path"
}

# Waits up to 10 s for the device $dev a socat link makes, as the shell
# scripts start one with a shell on its far side.
wait_device() {
  for _ in $(seq 100); do
    [ -e "$dev" ] && return 0
    sleep 0.1
  done
  fail "socat made no device"
}

# Prints "held" or "free" for the simulator's device $dev. The program takes
# an exclusive flock on the port; it also sets TIOCEXCL, which makes a plain
# open fail for anyone but root.
port_state() {
  local rc=0
  flock -n -E 75 "$dev" true 2>"$tmp/flock.err" || rc=$?
  case $rc in
  0) echo free ;;
  75) echo held ;;
  *) if grep -qi busy "$tmp/flock.err"; then echo held; else fail "flock on $dev: $(cat "$tmp/flock.err")"; fi ;;
  esac
}

# Waits up to 10 s for the device to be $1 (held or free); returns 1 when it
# is not by then.
wait_port_state() {
  for _ in $(seq 100); do
    [ "$(port_state)" = "$1" ] && return 0
    sleep 0.1
  done
  return 1
}

# Sets `got` to the whole pane as Ctrl+A, Ctrl+C copies it, clicking into
# the pane first (its line 2, inside the text) of the window $win.
copy_pane() {
  xclip -selection clipboard </dev/null
  xdotool mousemove --window "$win" 300 82 click 1
  sleep 0.2
  xdotool key ctrl+a ctrl+c
  sleep 0.3
  got=$(xclip -o -selection clipboard 2>/dev/null || true)
}
# Waits up to 10 s for a copy of the pane that holds a line matching $1
# (an extended regular expression).
wait_copy() {
  for _ in $(seq 20); do
    copy_pane
    grep -Eq "$1" <<<"$got" && return 0
    sleep 0.3
  done
  fail "no line matches '$1' in: $got"
}
# Sets `got` to what the X clipboard or selection $1 holds once it equals $2,
# or after 5 s; returns 1 then. Not in a subshell, which would drop trailing
# line breaks.
# shellcheck disable=SC2034
got=
wait_for_clip() {
  for _ in $(seq 50); do
    got=$(xclip -o -selection "$1" 2>/dev/null; echo x)
    got=${got%x}
    [ "$got" = "$2" ] && return 0
    sleep 0.1
  done
  return 1
}

# Sets `got` to the terminal view's whole text, the scrollback and the
# screen, as Ctrl+Shift+A, Ctrl+Shift+C copy it to the clipboard; the view
# must have the keyboard. Each row is a line, the screen's blank ones too.
# Returns 1 when nothing came within 5 s.
copy_terminal() {
  xclip -selection clipboard </dev/null
  xdotool key ctrl+shift+a ctrl+shift+c
  for _ in $(seq 50); do
    got=$(xclip -o -selection clipboard 2>/dev/null; echo x)
    got=${got%x}
    [ -n "$got" ] && return 0
    sleep 0.1
  done
  return 1
}
# Copies the terminal's text until the command "$@" (which reads `got`)
# succeeds; returns 1 when it has not within about 15 s.
until_copy() {
  for _ in $(seq 60); do
    copy_terminal && "$@" && return 0
    sleep 0.2
  done
  return 1
}
# Whether the copy holds a line matching $1 (an extended regular expression).
has_line() { grep -Eq "$1" <<<"$got"; }
# Waits for a copy of the terminal with a line matching $1.
wait_terminal() {
  until_copy has_line "$1" || fail "no line matches '$1' in: '$got'"
}
# The number of lines of text $1.
lines_of() { echo $(($(printf '%s' "$1" | wc -l) + 1)); }
# The copy's last line with text.
last_line() {
  local text
  text=$(printf '%s' "$got")
  echo "${text##*$'\n'}"
}
