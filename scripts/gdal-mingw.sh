#!/usr/bin/env bash
# gdal-mingw.sh ARCH: gives static GDAL 3.6, PROJ 9.1 and SQLite 3.40 for Windows, ARCH being
# x86_64 or i686, and prints their folder on the last line of standard output. In this order it
# takes
#   1. a copy already unpacked in build/gdal-mingw-ARCH (from an earlier run of this script);
#   2. the ready archive ../shared/toolchains/gdal-mingw-ARCH.tar.xz, checked against the
#      SHA256SUMS beside it and unpacked into build/;
#   3. a copy in the user's cache folder from an earlier build;
#   4. a build from Debian's source packages sqlite3, proj and gdal into that cache folder
#      (about 15 minutes of two cores).
# A folder is used only once it is complete: everything is unpacked or installed under a
# temporary name and renamed at the end, so an interrupted run leaves nothing half-made.
set -euo pipefail
arch=${1:-}
case "$arch" in
  x86_64 | i686) ;;
  *) echo "usage: gdal-mingw.sh x86_64|i686" >&2; exit 2 ;;
esac
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"
name="gdal-mingw-$arch"
target="$root/build/$name"
shared="${MCT_GDAL_MINGW_ARCHIVES:-$root/../shared/toolchains}"
cache="${XDG_CACHE_HOME:-$HOME/.cache}/dravolt/$name"
host=$arch-w64-mingw32

say() { echo "gdal-mingw: $*" >&2; }
fail() { say "$*"; exit 1; }
what=GDAL
usable() {
  [ -f "$1/lib/libgdal.a" ] && [ -f "$1/lib/libproj.a" ] && [ -f "$1/lib/libsqlite3.a" ] &&
    [ -f "$1/lib/cmake/gdal/GDALConfig.cmake" ] && [ -f "$1/share/proj/proj.db" ]
}
# relocate DIR FINAL: PROJ's CMake files name SQLite by the absolute path it was installed under,
# and the pkg-config files their prefix; both are made to name the folder where they now lie.
relocate() {
  local dir=$1 final=$2 old
  old=$(grep -ho '"[^"$]*/lib/libsqlite3.a"' "$dir"/lib/cmake/proj*/*.cmake | head -n 1 | tr -d '"')
  old=${old%/lib/libsqlite3.a}
  [ -n "$old" ] || return 0
  grep -rl --fixed-strings "$old/" "$dir/lib/cmake" | xargs -r sed -i "s|$old/|\${_IMPORT_PREFIX}/|g"
  grep -rl --fixed-strings "$old" "$dir/lib/pkgconfig" | xargs -r sed -i "s|$old|$final|g"
}

# shellcheck source=mingw-ready.sh
. "$here/mingw-ready.sh"

say "no ready GDAL for MinGW ($shared/$name.tar.xz is missing): building SQLite, PROJ and GDAL"
say "for $arch from Debian's sources into $cache; this takes about 15 minutes of two cores"
started=$(date +%s)
"$here/deps.sh" "g++-mingw-w64-${arch//_/-}-posix" cmake ninja-build dpkg-dev tcl sqlite3 xz-utils
"$here/deb-src.sh" || fail "could not add Debian's source archive to apt"

work="$(dirname "$cache")/build-$name"
mkdir -p "$work/src"
staging="$cache.partial"
rm -rf "$staging"
mkdir -p "$staging/lib" "$staging/include"
# pkg-config must see the target's libraries only, never the build machine's
export PKG_CONFIG_LIBDIR=$staging/lib/pkgconfig PKG_CONFIG_PATH=
jobs=$(nproc)

cat >"$work/toolchain.cmake" <<EOF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR $arch)
set(CMAKE_C_COMPILER $host-gcc-posix)
set(CMAKE_CXX_COMPILER $host-g++-posix)
set(CMAKE_RC_COMPILER $host-windres)
set(CMAKE_FIND_ROOT_PATH /usr/$host $staging)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF

step() { # step NAME LOG COMMAND...: runs one step, saying where its log is when it fails
  local what=$1 log=$2
  shift 2
  "$@" >"$log" 2>&1 || fail "$what failed: see $log"
}

cd "$work/src"
for p in sqlite3 proj gdal; do
  if [ ! -f "$work/src/.$p.unpacked" ]; then # an interrupted fetch is fetched again
    rm -rf "$work/src/$p"-*/
    step "fetching Debian's source of $p" "$work/source-$p.log" apt-get source "$p"
    touch "$work/src/.$p.unpacked"
  fi
done
sqlite_src=$(ls -d "$work/src"/sqlite3-*/ | head -1)
proj_src=$(ls -d "$work/src"/proj-*/ | head -1)
gdal_src=$(ls -d "$work/src"/gdal-*/ | head -1)

# SQLite: the amalgamation, made on the build machine, compiled for Windows.
mkdir -p "$work/sqlite"
cd "$work/sqlite"
[ -f sqlite3.c ] || step "SQLite's configure" "$work/sqlite-configure.log" "$sqlite_src/configure"
[ -f sqlite3.c ] || step "making SQLite's amalgamation" "$work/sqlite-make.log" make sqlite3.c
step "compiling SQLite" "$work/sqlite-compile.log" $host-gcc-posix -O2 -DSQLITE_THREADSAFE=1 \
  -DSQLITE_OMIT_LOAD_EXTENSION -DSQLITE_ENABLE_COLUMN_METADATA -DSQLITE_ENABLE_RTREE \
  -c sqlite3.c -o sqlite3.o
$host-ar rcs "$staging/lib/libsqlite3.a" sqlite3.o
cp sqlite3.h sqlite3ext.h "$staging/include/"

rm -rf "$work/proj-build" "$work/gdal-build"
step "PROJ's configure" "$work/proj-configure.log" cmake -S "$proj_src" -B "$work/proj-build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="$staging" -DBUILD_SHARED_LIBS=OFF -DENABLE_TIFF=OFF -DENABLE_CURL=OFF \
  -DBUILD_APPS=OFF -DBUILD_TESTING=OFF -DSQLITE3_INCLUDE_DIR="$staging/include" \
  -DSQLITE3_LIBRARY="$staging/lib/libsqlite3.a" -DEXE_SQLITE3=/usr/bin/sqlite3
step "building PROJ" "$work/proj-build.log" cmake --build "$work/proj-build" -j"$jobs"
step "installing PROJ" "$work/proj-install.log" cmake --install "$work/proj-build"

# What a viewer of scanned maps reads and what its users export to; what MBTiles needs.
drivers=()
for d in JPEG PNG GIF BMP BSB OZI MAP RAW MBTILES KMLSUPEROVERLAY; do drivers+=(-DGDAL_ENABLE_DRIVER_$d=ON); done
for d in SQLITE GPKG OSM MVT; do drivers+=(-DOGR_ENABLE_DRIVER_$d=ON); done
step "GDAL's configure" "$work/gdal-configure.log" cmake -S "$gdal_src" -B "$work/gdal-build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="$staging" -DBUILD_SHARED_LIBS=OFF \
  -DGDAL_USE_EXTERNAL_LIBS=OFF -DGDAL_USE_INTERNAL_LIBS=ON \
  -DGDAL_BUILD_OPTIONAL_DRIVERS=OFF -DOGR_BUILD_OPTIONAL_DRIVERS=OFF "${drivers[@]}" \
  -DBUILD_APPS=OFF -DBUILD_TESTING=OFF -DBUILD_PYTHON_BINDINGS=OFF -DBUILD_JAVA_BINDINGS=OFF \
  -DBUILD_CSHARP_BINDINGS=OFF -DENABLE_DEFLATE64=OFF \
  -DGDAL_USE_SQLITE3=ON -DSQLite3_INCLUDE_DIR="$staging/include" \
  -DSQLite3_LIBRARY="$staging/lib/libsqlite3.a" \
  -DPROJ_INCLUDE_DIR="$staging/include" -DPROJ_LIBRARY_RELEASE="$staging/lib/libproj.a" \
  -DPROJ_DIR="$staging/lib/cmake/proj"
step "building GDAL" "$work/gdal-build.log" cmake --build "$work/gdal-build" -j"$jobs"
# Debian's source leaves out two non-free data files that GDAL installs; they serve drivers
# not built here.
grep -o "${gdal_src%/}/data/[^\"]*" "$work/gdal-build/cmake_install.cmake" | sort -u |
  while read -r f; do [ -e "$f" ] || : >"$f"; done
step "installing GDAL" "$work/gdal-install.log" cmake --install "$work/gdal-build"
# GDAL 3.6's installed FindSQLite3 uses these modules without including them.
sed -i '1i include(CMakePushCheckState)\ninclude(CheckSymbolExists)\ninclude(CheckCSourceCompiles)' \
  "$staging/lib/cmake/gdal/packages/FindSQLite3.cmake"
usable "$staging" || fail "the build left no complete GDAL, PROJ and SQLite in $staging"

relocate "$staging" "$cache"
touch "$staging/.complete"
rm -rf "$cache"
mv "$staging" "$cache"
say "built in $(($(date +%s) - started)) s"
rm -rf "$target"
ln -s "$cache" "$target"
echo "$target"
