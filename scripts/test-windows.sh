#!/usr/bin/env bash
# Builds the Windows trees and runs their tests: the 64-bit ones under Wine (window tests on
# Qt's offscreen platform, the command line's output against the Linux build's, then the real
# programs on a virtual screen), and the 32-bit ones under the 32-bit Wine where it can be set up
# (scripts/wine32.sh): where the kernel refuses 32-bit code each program start there is emulated
# and takes about a minute, so only what the 32-bit build alone can break runs then; elsewhere
# the 32-bit tree is tested as the 64-bit one.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
cd "$here/.."
# The 32-bit Wine session's first start takes minutes of emulation: it starts beside the builds.
wine32=no
if "$here/wine32.sh" setup; then
  wine32=yes
  "$here/deps.sh" xvfb
  mkdir -p build
  # Wine's desktop process wants a display even for programs on Qt's offscreen platform
  exec 9>build/.xvfb-display
  Xvfb -displayfd 9 -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  for _ in $(seq 50); do [ -s build/.xvfb-display ] && break; sleep 0.1; done
  export DISPLAY=":$(head -n 1 build/.xvfb-display)"
  "$here/wine32.sh" start >build/wine32-start.log 2>&1 &
  session=$!
  trap '"$here/wine32.sh" stop; kill $xvfb 2>/dev/null || true' EXIT
fi
"$here/windows-trees.sh"
# the Linux build the Windows command lines are compared with
[ -x build/qt6/tools/dravolt-cli ] || "$here/build.sh" build/qt6 -DMCT_BENCH=OFF

# A Wine of our own inside the build folder, without the .NET and HTML engines it would offer
# to download.
export WINEPREFIX="$PWD/build/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
"$wine" wineboot --init >/dev/null 2>&1 || true

echo "== Windows 64-bit tests under Wine"
# A program started while the previous one's Wine server shuts down can fail at once, with no
# output (seen once in many runs): a test that fails so gets one more run.
ctest --test-dir build/win64 --output-on-failure -j 2 --repeat until-pass:2
echo "== Windows 64-bit command lines against the Linux build"
AFTER_RUNNER="$wine" COMPARE_JOBS=2 "$here/compare-outputs.sh" build/qt6 build/win64

if [ $wine32 = yes ] && grep -qE '^MCT_WINE32:[A-Z]*=ON$' build/win32/CMakeCache.txt; then
  started=$(date +%s)
  wait $session || { cat build/wine32-start.log >&2; echo "the 32-bit Wine session did not start" >&2; exit 1; }
  if "$here/wine32.sh" emulated; then
    echo "== Windows 32-bit tests under the 32-bit Wine (emulated)"
    # The binding's calling convention and the OziExplorer commands with the 32-bit stand-in (in
    # this build alone a wrong one corrupts the stack), the binding without any library and with
    # one lacking entry points, the OziExplorer window without the library, Kalvex's window, and
    # the export table of the stand-in.
    ctest --test-dir build/win32 --output-on-failure -j 2 --timeout 1200 -R \
      '^(ozilink\.(with_library|without_library|library_lacking_entries|standin_exports_32bit)|oziwindow_tests\.(with_standin|without_library)|commandwindow_tests\.with_standin|kalvex_window_tests)$'
    echo "== Windows 32-bit command lines against the Linux build (emulated: the commands that compute)"
    AFTER_RUNNER="$here/wine32.sh" COMPARE_BATCH=yes COMPARE_JOBS=2 \
      "$here/compare-outputs.sh" build/qt6 build/win32
  else
    # the kernel runs the 32-bit Wine itself: every test and command, as in the 64-bit tree
    echo "== Windows 32-bit tests under the 32-bit Wine"
    ctest --test-dir build/win32 --output-on-failure -j 2 --timeout 1200 --repeat until-pass:2
    echo "== Windows 32-bit command lines against the Linux build"
    AFTER_RUNNER="$here/wine32.sh" COMPARE_JOBS=2 "$here/compare-outputs.sh" build/qt6 build/win32
  fi
  echo "32-bit runs took $(($(date +%s) - started)) s"
  # the smoke run's 32-bit programs join this Wine session on this display
  export SMOKE_DISPLAY=$DISPLAY
else
  echo "== Windows 32-bit checks (no 32-bit Wine here: built and inspected, not run)"
  ctest --test-dir build/win32 --output-on-failure
fi
echo "== Windows programs on a virtual screen under Wine"
"$here/smoke-windows.sh"
