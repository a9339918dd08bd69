#!/usr/bin/env bash
# Builds the Debian package corvale_VERSION_ARCH.deb from a build directory:
# the programs, isamtool, mkboard and mkmail (stripped) in /usr/bin, the
# manual pages gzipped in /usr/share/man, copyright and changelog in
# /usr/share/doc/corvale, md5sums.  With --lintian it then runs lintian when it is
# installed and fails on any error it reports.
#
#   bash packaging/deb.sh [--lintian] BUILD_DIR OUT_DIR
#
# Prints the package's path as its last line.
set -euo pipefail

lint=0
if [ "${1:-}" = "--lintian" ]; then
  lint=1
  shift
fi
[ $# -eq 2 ] || { echo "usage: packaging/deb.sh [--lintian] BUILD_DIR OUT_DIR" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)

work=$(mktemp -d "${TMPDIR:-/tmp}/corvale-deb.XXXXXX")
trap 'rm -rf "$work"' EXIT
root=$work/root

# The version the programs give: "MXRIDENT v2.5".
version=$("$build/bin/mxrident" --version | sed -n 's/^MXRIDENT v//p')
[ -n "$version" ] || { echo "deb: no version from $build/bin/mxrident" >&2; exit 1; }
arch=$(dpkg --print-architecture)

DESTDIR="$root" cmake --install "$build" --prefix /usr --strip >"$work/install.log"
for prog in mxrpost mxrpull mxrmark mxrptrs mxrtop mxrconf mxrsync mxrdrop mxrident isamtool \
            mkboard mkmail; do
  [ -x "$root/usr/bin/$prog" ] || { echo "deb: $prog was not installed" >&2; exit 1; }
done
# Debian's manual pages are gzipped, without a name or time stamp inside.
find "$root/usr/share/man" -type f -name '*.[1-9]' -exec gzip -9n {} +
doc=$root/usr/share/doc/corvale
mkdir -p "$doc"
cp "$here/copyright" "$doc/copyright"
gzip -9nc "$here/changelog" >"$doc/changelog.gz"

# The shared libraries the programs need, as Debian names them.
depends="libc6, libgcc-s1, libstdc++6"
if command -v dpkg-shlibdeps >/dev/null 2>&1; then
  mkdir -p "$work/src/debian"
  printf 'Source: corvale\n\nPackage: corvale\nArchitecture: any\n' >"$work/src/debian/control"
  found=$(cd "$work/src" && dpkg-shlibdeps -O "$root"/usr/bin/* 2>/dev/null |
    sed -n 's/^shlibs:Depends=//p')
  [ -n "$found" ] && depends=$found
fi

find "$root" -type d -exec chmod 0755 {} +
find "$root" -type f -exec chmod 0644 {} +
chmod 0755 "$root"/usr/bin/*
mkdir -p "$root/DEBIAN"
(cd "$root" && find usr -type f -exec md5sum {} + | sort -k 2) >"$root/DEBIAN/md5sums"
size=$(du -sk --exclude=DEBIAN "$root" | cut -f1)
sed -e "s/@VERSION@/$version/" -e "s/@ARCH@/$arch/" -e "s/@SIZE@/$size/" \
    -e "s/@DEPENDS@/$depends/" "$here/control.in" >"$root/DEBIAN/control"
chmod 0644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"

deb=$out/corvale_${version}_${arch}.deb
dpkg-deb --root-owner-group --build "$root" "$deb" >/dev/null

if [ "$lint" -eq 1 ] && command -v lintian >/dev/null 2>&1; then
  # Errors fail the package; warnings and notes are shown.
  lintian --fail-on error --tag-display-limit 0 "$deb" >&2
fi
echo "$deb"
