#!/usr/bin/env bash
# check_deb.sh BUILD_DIR VERSION: builds the .deb with cpack in a temporary
# folder, then checks its control fields, its files, the hardening of the
# program in it and what lintian says.
set -euo pipefail

build=$1
version=$2
for tool in cpack dpkg-deb dpkg-shlibdeps lintian readelf; do
  command -v "$tool" >/dev/null || { echo "check_deb: $tool not found (run scripts/setup-deps)" >&2; exit 1; }
done

tmp=$(mktemp -d "${TMPDIR:-/tmp}/check_deb.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

if ! cpack --config "$build/CPackConfig.cmake" -G DEB -B "$tmp/out" >"$tmp/cpack.log" 2>&1; then
  cat "$tmp/cpack.log" >&2
  echo "FAIL: cpack" >&2
  exit 1
fi
debs=("$tmp"/out/comdebug_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { ls -R "$tmp/out" >&2; echo "FAIL: expected one comdebug_*.deb" >&2; exit 1; }
deb=${debs[0]}
echo "package: $(basename "$deb")"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = comdebug ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', expected $version"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture is '$(field Architecture)'"
depends=$(field Depends)
echo "Depends: $depends"
# Each as a whole name in the comma-separated list, not a prefix of another.
for dep in libqt6widgets6 libqt6svg6 fonts-wqy-microhei libc6; do
  [[ ", $depends," =~ ,\ ${dep}[\ ,] ]] || fail "Depends lacks $dep"
done

dpkg-deb -c "$deb" | awk '{ print $6 }' >"$tmp/files"
for path in \
  ./usr/bin/comdebug \
  ./usr/share/applications/io.github.comdebug.comdebug.desktop \
  ./usr/share/icons/hicolor/scalable/apps/comdebug.svg \
  ./usr/share/metainfo/io.github.comdebug.comdebug.metainfo.xml \
  ./usr/share/man/man1/comdebug.1.gz \
  ./usr/share/doc/comdebug/copyright \
  ./usr/share/doc/comdebug/changelog.gz; do
  grep -qxF "$path" "$tmp/files" || fail "package lacks $path"
done

# The hardening Debian expects, read back from the shipped binary.
dpkg-deb -x "$deb" "$tmp/root"
bin=$tmp/root/usr/bin/comdebug
readelf -hW "$bin" | grep -qE 'Type:[[:space:]]+DYN' || fail "not position independent"
readelf -dW "$bin" | grep -qE 'FLAGS_1.*\bPIE\b' || fail "no PIE flag"
readelf -dW "$bin" | grep -qE '\bBIND_NOW\b|FLAGS.*\bNOW\b' || fail "no BIND_NOW (full RELRO)"
readelf -lW "$bin" | grep -q GNU_RELRO || fail "no RELRO segment"
readelf -sW --dyn-syms "$bin" >"$tmp/syms"
grep -q '__stack_chk_fail' "$tmp/syms" || fail "no stack protector"
grep -qE '__[a-z]+_chk@' "$tmp/syms" || fail "no fortified libc calls"
# Debian 12's C start-up files lack the CET note, so the linked program never
# shows it; the compile line of our code must still carry the flag.
if [ "$(dpkg --print-architecture)" = amd64 ]; then
  grep -qE '"command": .*-fcf-protection.*/ui/main\.cpp' "$build/compile_commands.json" ||
    fail "ui/main.cpp not built with -fcf-protection"
fi

# Errors only (a failed run too): warnings are judgement calls, errors keep it
# out of Debian.
lintian_status=0
lintian --fail-on error --tag-display-limit 0 "$deb" >"$tmp/lintian" 2>&1 || lintian_status=$?
cat "$tmp/lintian"
[ $lintian_status -eq 0 ] || fail "lintian reports errors (status $lintian_status)"

[ $failures -eq 0 ] || exit 1
echo "package: all checks passed"
