#!/usr/bin/env bash
# Makes build/dravolt-kalvex-windows.zip: the 32-bit and 64-bit command-line programs,
# statically linked, with a short README in Russian and English.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
cd "$here/.."
[ -f build/win64/tools/dravolt-cli.exe ] && [ -f build/win32/tools/dravolt-cli.exe ] ||
  "$here/windows-trees.sh"
cmake --build build/win64 --target dravolt-cli kalvex-cli
cmake --build build/win32 --target dravolt-cli kalvex-cli

version=$(sed -n 's/^project([^ ]* VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
name="dravolt-kalvex-$version-windows"
stage="build/package-windows/$name"
rm -rf build/package-windows
mkdir -p "$stage/64-bit" "$stage/32-bit"
for bits in 64 32; do
  triplet=$([ $bits = 64 ] && echo x86_64-w64-mingw32 || echo i686-w64-mingw32)
  for p in dravolt-cli kalvex-cli; do
    "$triplet-strip" -o "$stage/$bits-bit/$p.exe" "build/win$bits/tools/$p.exe"
  done
done
# Windows line ends, so that Notepad of any age shows the text right.
sed 's/$/\r/' packaging/windows/README.txt > "$stage/README.txt"

# Nothing but Windows' own libraries may be needed beside the programs.
for exe in "$stage"/*/*.exe; do
  extra=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\tDLL Name: //p' |
          grep -viE '^(kernel32|msvcrt|user32|advapi32|shell32|ws2_32|ucrtbase|api-ms-win-.*)\.dll$' || true)
  if [ -n "$extra" ]; then
    echo "$exe needs $extra" >&2; exit 1
  fi
done

(cd build/package-windows && cmake -E tar cf "../$name.zip" --format=zip "$name")
echo "build/$name.zip"
