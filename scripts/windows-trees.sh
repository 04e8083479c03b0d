#!/usr/bin/env bash
# Cross-builds the Windows trees with MinGW-w64: build/win64 (64-bit) and build/win32 (32-bit).
# Only what needs no Qt: the core, the OziExplorer binding and its stand-in, the command lines
# and their tests.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
cd "$here/.."
"$here/deps.sh" g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix googletest wine64
"$here/build.sh" build/win64 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
"$here/build.sh" build/win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake
