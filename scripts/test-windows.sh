#!/usr/bin/env bash
# Builds the Windows trees and runs their tests: the 64-bit ones under Wine (window tests on
# Qt's offscreen platform, then the real programs on a virtual screen), and the checks of the
# 32-bit tree that need no running (this kernel runs no 32-bit programs).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
cd "$here/.."
"$here/windows-trees.sh"

# A Wine of our own inside the build folder, without the .NET and HTML engines it would offer
# to download.
export WINEPREFIX="$PWD/build/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
"$wine" wineboot --init >/dev/null 2>&1 || true

echo "== Windows 64-bit tests under Wine"
# A program started while the previous one's Wine server shuts down can fail at once, with no
# output (seen once in many runs): a test that fails so gets one more run.
ctest --test-dir build/win64 --output-on-failure -j 2 --repeat until-pass:2
echo "== Windows 32-bit checks"
ctest --test-dir build/win32 --output-on-failure
echo "== Windows programs on a virtual screen under Wine"
"$here/smoke-windows.sh"
