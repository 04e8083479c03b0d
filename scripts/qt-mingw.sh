#!/usr/bin/env bash
# qt-mingw.sh ARCH: gives a static Qt 5.15 (qtbase) for Windows, ARCH being x86_64 or i686, and
# prints its folder on the last line of standard output. In this order it takes
#   1. a copy already unpacked in build/qt5-mingw-ARCH (from an earlier run of this script);
#   2. the ready archive ../shared/toolchains/qt5-mingw-ARCH.tar.xz, checked against the
#      SHA256SUMS beside it and unpacked into build/;
#   3. a copy in the user's cache folder from an earlier build;
#   4. a build from Debian's source package qtbase-opensource-src into that cache folder
#      (about 40 minutes of two cores).
# A folder is used only once it is complete: everything is unpacked or installed under a
# temporary name and renamed at the end, so an interrupted run leaves nothing half-made.
set -euo pipefail
arch=${1:-}
case "$arch" in
  x86_64 | i686) ;;
  *) echo "usage: qt-mingw.sh x86_64|i686" >&2; exit 2 ;;
esac
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"
name="qt5-mingw-$arch"
version=5.15.8
source_version=5.15.8+dfsg-11+deb12u3
target="$root/build/$name"
shared="${MCT_QT_MINGW_ARCHIVES:-$root/../shared/toolchains}"
cache="${XDG_CACHE_HOME:-$HOME/.cache}/dravolt/$name"

say() { echo "qt-mingw: $*" >&2; }
fail() { say "$*"; exit 1; }
what=Qt
usable() { [ -f "$1/lib/cmake/Qt5Widgets/Qt5WidgetsConfig.cmake" ]; }
relocate() { :; } # Qt's CMake files find everything relative to themselves
# shellcheck source=mingw-ready.sh
. "$here/mingw-ready.sh"

say "no ready Qt for MinGW ($shared/$name.tar.xz is missing): building Qt $version for $arch"
say "from Debian's source into $cache; this takes about 40 minutes of two cores"
started=$(date +%s)
"$here/deps.sh" "g++-mingw-w64-${arch//_/-}-posix" make perl python3 dpkg-dev xz-utils

"$here/deb-src.sh" || fail "could not add Debian's source archive to apt"

work="$(dirname "$cache")/build-$name"
mkdir -p "$work"
cd "$work"
src=qtbase-everywhere-src-$version
if [ ! -f "$src/.unpacked" ]; then
  rm -rf "$src"
  apt-get source --download-only "qtbase-opensource-src=$source_version" ||
    fail "could not fetch Debian's source of qtbase ($source_version): check apt's deb-src entries and the network"
  tar xf "qtbase-opensource-src_$version+dfsg.orig.tar.xz" || fail "the qtbase source does not unpack"
  touch "$src/.unpacked"
fi
staging="$cache.partial"
rm -rf "$staging" "b-$arch"
mkdir "b-$arch"
cd "b-$arch"
# The same configuration as the ready archives (wintab's header is not in Debian's source).
"../$src/configure" -xplatform win32-g++ -device-option "CROSS_COMPILE=$arch-w64-mingw32-" \
  -prefix "$staging" -static -release -opensource -confirm-license -nomake examples -nomake tests \
  -no-opengl -no-dbus -no-icu -qt-zlib -qt-libpng -qt-libjpeg -qt-freetype -qt-harfbuzz -qt-pcre \
  -no-sql-sqlite -no-feature-sql -no-feature-tabletevent >configure.log 2>&1 ||
  fail "Qt's configure failed: see $work/b-$arch/configure.log"
make -j"$(nproc)" >make.log 2>&1 || fail "building Qt failed: see $work/b-$arch/make.log"
make install >install.log 2>&1 || fail "installing Qt failed: see $work/b-$arch/install.log"
# Qt's CMake files find everything relative to themselves, so the folder may be renamed.
touch "$staging/.complete"
rm -rf "$cache"
mv "$staging" "$cache"
say "built in $(($(date +%s) - started)) s"
rm -rf "$target"
ln -s "$cache" "$target"
echo "$target"
