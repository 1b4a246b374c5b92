#!/bin/sh
# umockdev.sh wrapper PROGRAM ARG... | umockdev.sh run ARG...: runs a program
# with umockdev's preload library, as umockdev-wrapper or umockdev-run would.
# AddressSanitizer wants its runtime first among the preloaded libraries, or
# it cannot catch the calls the other library wraps (read, write, open):
# a wrapped program built with it gets its runtime put first. umockdev-run
# preloads for its child itself, and puts its library first; there the order
# check is switched off and the other options kept.
tool=$1
shift
if [ "$tool" = wrapper ]; then
  asan=$(ldd "$1" 2>/dev/null | awk '/libasan/ { print $3 }')
  LD_PRELOAD="${asan:+$asan:}libumockdev-preload.so.0${LD_PRELOAD:+:$LD_PRELOAD}"
  export LD_PRELOAD
  exec "$@"
fi
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
export ASAN_OPTIONS
exec "umockdev-$tool" "$@"
