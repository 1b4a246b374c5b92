#!/bin/sh
# umockdev.sh run|wrapper ARG...: runs umockdev-run or umockdev-wrapper with
# ARGs. Both put umockdev's preload library first among the preloaded ones,
# where AddressSanitizer wants its own runtime; the order does not matter to
# our tests, so that check is switched off, the other options kept.
tool=$1
shift
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
export ASAN_OPTIONS
exec "umockdev-$tool" "$@"
