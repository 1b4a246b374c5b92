#!/usr/bin/env bash
# expect_exit.sh STATUS PATTERN COMMAND...: runs COMMAND and passes only when
# it exits with STATUS and its output (stdout and stderr) matches the
# extended regular expression PATTERN.
set -uo pipefail
want=$1
pattern=$2
shift 2
out=$("$@" 2>&1)
status=$?
printf '%s\n' "$out"
if [ "$status" -ne "$want" ]; then
  echo "FAIL: exit status $status, expected $want" >&2
  exit 1
fi
if ! grep -Eq -- "$pattern" <<<"$out"; then
  echo "FAIL: the output does not match: $pattern" >&2
  exit 1
fi
