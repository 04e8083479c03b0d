#!/usr/bin/env bash
# Makes the Windows packages in build/windows/, for 32-bit (win32) and 64-bit (win64) Windows:
#   dravolt-kalvex-VERSION-winNN.zip  the two windows and the two command lines, to unpack anywhere
#   dravolt-kalvex-VERSION-winNN.msi  the same as a Windows Installer package, per user
# Every program is linked statically and may import nothing but Windows' own libraries.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
cd "$here/.."
"$here/deps.sh" wixl msitools
[ -f build/win64/shift/dravolt.exe ] && [ -f build/win32/shift/dravolt.exe ] ||
  "$here/windows-trees.sh"
programs=(dravolt kalvex dravolt-cli kalvex-cli dravolt-georef dravolt-print)
cmake --build build/win64 --target "${programs[@]}"
cmake --build build/win32 --target "${programs[@]}"

version=$(sed -n 's/^project([^ ]* VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
out=build/windows
rm -rf build/package-windows
mkdir -p build/package-windows "$out"
rm -f "$out"/dravolt-kalvex-*.zip "$out"/dravolt-kalvex-*.msi

# Windows' own libraries; anything else would have to be shipped beside the programs.
system_dlls='advapi32|comdlg32|dwmapi|gdi32|imm32|kernel32|mpr|msvcrt|netapi32|ole32|oleaut32|shell32|shlwapi|user32|userenv|uxtheme|version|winmm|winspool\.drv|ws2_32|wtsapi32|d2d1|d3d11|dwrite|dxgi|api-ms-win-.*'

for bits in 32 64; do
  if [ $bits = 64 ]; then
    triplet=x86_64-w64-mingw32 format=pei-x86-64 arch=x64 win64=yes suffix=""
    upgrade=de4c7704-3e85-4dab-8c45-86974acea2df progid=Dravolt.Calibration
  else
    triplet=i686-w64-mingw32 format=pei-i386 arch=x86 win64=no suffix=" (32-bit)"
    upgrade=bf99aab7-989c-46cf-8c80-15ea9699dbae progid=Dravolt32.Calibration
  fi
  name="dravolt-kalvex-$version-win$bits"
  stage="build/package-windows/$name"
  mkdir -p "$stage"
  "$triplet-strip" -o "$stage/dravolt.exe" "build/win$bits/shift/dravolt.exe"
  "$triplet-strip" -o "$stage/kalvex.exe" "build/win$bits/pathclean/kalvex.exe"
  for p in dravolt-cli kalvex-cli dravolt-georef dravolt-print; do
    "$triplet-strip" -o "$stage/$p.exe" "build/win$bits/tools/$p.exe"
  done
  # The data the map view and locate read, in the folders the programs look in beside them.
  gdal=$(sed -n 's/^MCT_GDAL_PREFIX:[A-Z]*=//p' "build/win$bits/CMakeCache.txt")
  mkdir -p "$stage/proj" "$stage/gdal"
  cp "$gdal/share/proj/proj.db" "$stage/proj/"
  cp "$gdal/share/gdal/ozi_datum.csv" "$gdal/share/gdal/ozi_ellips.csv" "$stage/gdal/"
  # GDAL's notices (its own and those of the libraries it carries: libtiff, libgeotiff,
  # libjpeg, libpng, zlib, giflib), PROJ's, and SQLite's dedication to the public domain.
  {
    printf 'The programs contain GDAL %s, PROJ %s and SQLite %s, linked statically.\n\n' \
      "$(sed -n 's/^# *define GDAL_RELEASE_NAME *"\(.*\)"/\1/p' "$gdal/include/gdal_version.h")" \
      "$(sed -n 's/^Version: //p' "$gdal/lib/pkgconfig/proj.pc")" \
      "$(sed -n 's/^#define SQLITE_VERSION *"\(.*\)"/\1/p' "$gdal/include/sqlite3.h")"
    printf '%s\n\nGDAL\n====\n\n' '------------------------------------------------------------------------'
    cat "$gdal/share/gdal/LICENSE.TXT"
    printf '\n%s\n\nPROJ\n====\n\n' '------------------------------------------------------------------------'
    cat "$gdal/share/doc/proj/COPYING"
    printf '\n%s\n\nSQLite\n======\n\n' '------------------------------------------------------------------------'
    printf 'The author disclaims copyright to this source code. In place of a legal notice,\n'
    printf 'here is a blessing:\n\n   May you do good and not evil.\n'
    printf '   May you find forgiveness for yourself and forgive others.\n'
    printf '   May you share freely, never taking more than you give.\n\n'
    printf 'SQLite is in the public domain: https://www.sqlite.org/copyright.html\n'
  } | sed 's/$/\r/' >"$stage/LICENSE.GDAL-PROJ-SQLite.txt"
  # Windows line ends and, for the Russian text, a byte-order mark: Notepad of any age then
  # shows the texts right.
  { printf '\xef\xbb\xbf'; sed 's/$/\r/' packaging/windows/README.txt; } >"$stage/README.txt"
  sed 's/$/\r/' /usr/share/common-licenses/LGPL-3 >"$stage/LICENSE.LGPL3.txt"
  sed 's/$/\r/' /usr/share/common-licenses/GPL-3 >"$stage/LICENSE.GPL3.txt"

  for exe in "$stage"/*.exe; do
    x86_64-w64-mingw32-objdump -f "$exe" | grep -q "file format $format" ||
      { echo "$exe is not $format" >&2; exit 1; }
    extra=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\tDLL Name: //p' |
            grep -viE "^($system_dlls)(\.dll)?\$" || true)
    if [ -n "$extra" ]; then
      echo "$exe needs $extra" >&2; exit 1
    fi
  done

  (cd build/package-windows && cmake -E tar cf "$name.zip" --format=zip "$name")
  mv "build/package-windows/$name.zip" "$out/"
  # wixl takes the files' paths relative to the .wxs file
  cp packaging/windows/dravolt.wxs build/package-windows/
  wixl -a $arch -D Version="$version.0" -D Bits=$bits -D Stage="$name" -D Win64=$win64 \
    -D UpgradeCode=$upgrade -D Suffix="$suffix" -D ProgId=$progid \
    -o "$out/$name.msi" build/package-windows/dravolt.wxs
  "$here/msi-extras.sh" "$out/$name.msi" "$stage"
  echo "$out/$name.zip"
  echo "$out/$name.msi"
done
