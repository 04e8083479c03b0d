#!/usr/bin/env bash
# Cross-builds the Windows trees with MinGW-w64, a static Qt 5 (scripts/qt-mingw.sh) and static
# GDAL, PROJ and SQLite (scripts/gdal-mingw.sh): build/win64 (64-bit) and build/win32 (32-bit),
# each with both windows and the map view, the command lines and their helper, the OziExplorer
# binding and its stand-in, and the tests. The 32-bit tests are set to run under the 32-bit
# Wine where scripts/wine32.sh can set it up.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
cd "$here/.."
"$here/deps.sh" g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix googletest wine64 fonts-wine \
  qttranslations5-l10n xz-utils
qt64=$("$here/qt-mingw.sh" x86_64 | tail -n 1)
qt32=$("$here/qt-mingw.sh" i686 | tail -n 1)
gdal64=$("$here/gdal-mingw.sh" x86_64 | tail -n 1)
gdal32=$("$here/gdal-mingw.sh" i686 | tail -n 1)
wine32=OFF
if "$here/wine32.sh" setup; then wine32=ON; fi
"$here/build.sh" build/win64 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DMCT_QT_PREFIX="$qt64" -DMCT_GDAL_PREFIX="$gdal64"
# Under an emulated 32-bit Wine only what the 32-bit build alone can break is run (see
# test-windows.sh): the programs, the OziExplorer binding's tests and the window tests that run
# there are built; the other test programs are the 64-bit tree's and the Linux builds' (a minute
# and a half of linking saved). Where the kernel runs the 32-bit Wine itself, and without that
# Wine (built and inspected), the whole tree is built.
targets=""
if [ $wine32 = ON ] && "$here/wine32.sh" emulated; then
  targets="dravolt kalvex dravolt-cli kalvex-cli dravolt-georef dravolt-print ozilink_tests ozi_standin
    ozi_standin_partial commandwindow_tests oziwindow_tests kalvex_window_tests"
fi
MCT_TARGETS=$targets "$here/build.sh" build/win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake \
  -DMCT_QT_PREFIX="$qt32" -DMCT_GDAL_PREFIX="$gdal32" -DMCT_WINE32=$wine32
