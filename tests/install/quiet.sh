#!/usr/bin/env bash
# quiet.sh COMMAND [ARGS...]: fails when COMMAND fails or says anything at all,
# for checkers that print warnings but still exit 0.
set -uo pipefail
out=$("$@" 2>&1)
status=$?
[ -n "$out" ] && printf '%s\n' "$out"
[ "$status" -eq 0 ] && [ -z "$out" ]
