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
