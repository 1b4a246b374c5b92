#!/usr/bin/env bash
# layout.sh CMAKE BUILD_DIR ROOT VERSION: installs BUILD_DIR for /usr under ROOT the
# way a package build does, then checks every file a desktop needs is where
# the desktop looks for it and that the installed program is the one built.
set -euo pipefail
cmake=$1 build=$2 root=$3 version=$4

rm -rf "$root"
DESTDIR="$root" "$cmake" --install "$build" --prefix /usr >/dev/null
usr=$root/usr

fail=0
for f in \
  bin/comdebug \
  share/applications/io.github.comdebug.comdebug.desktop \
  share/icons/hicolor/scalable/apps/comdebug.svg \
  share/metainfo/io.github.comdebug.comdebug.metainfo.xml \
  share/man/man1/comdebug.1.gz; do
  [ -f "$usr/$f" ] || { echo "missing: /usr/$f" >&2; fail=1; }
done
[ -x "$usr/bin/comdebug" ] || { echo "not executable: /usr/bin/comdebug" >&2; fail=1; }
[ "$fail" -eq 0 ] || exit 1

got=$("$usr/bin/comdebug" --version)
[ "$got" = "comdebug $version" ] || { echo "--version said '$got', expected 'comdebug $version'" >&2; exit 1; }

gzip -t "$usr/share/man/man1/comdebug.1.gz"
zcat "$usr/share/man/man1/comdebug.1.gz" | grep -q "^\.TH COMDEBUG 1 .*comdebug $version" ||
  { echo "man page does not carry version $version" >&2; exit 1; }

# The entry's Icon and Exec must name what was installed, and the metainfo
# must find its desktop entry and icon in the tree.
grep -qx 'Icon=comdebug' "$usr/share/applications/io.github.comdebug.comdebug.desktop"
grep -qx 'Exec=comdebug' "$usr/share/applications/io.github.comdebug.comdebug.desktop"
appstreamcli validate-tree --no-net --strict "$usr"
