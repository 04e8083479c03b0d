#!/usr/bin/env bash
# Builds everything and runs every test: with Qt 6, with Qt 5.15, once more under
# AddressSanitizer and UndefinedBehaviorSanitizer; builds, checks, installs and removes the
# Debian package; cross-builds the Windows trees (64-bit tests and programs run under Wine) and
# makes, installs and removes the Windows packages.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
cd "$here/.."
"$here/deps.sh"
"$here/check-format.sh"

export QT_QPA_PLATFORM=offscreen

echo "== Qt 6 build"
"$here/build.sh" build/qt6 -DMCT_BENCH=ON
ctest --test-dir build/qt6 --output-on-failure -j 2

echo "== Qt 5.15 build"
"$here/build.sh" build/qt5 -DMCT_QT_MAJOR=5 -DMCT_BENCH=OFF
ctest --test-dir build/qt5 --output-on-failure -j 2

echo "== Sanitizer build"
"$here/build.sh" build/asan -DMCT_SANITIZE=ON -DMCT_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build/asan --output-on-failure -j 2

echo "== Debian package"
"$here/package-deb.sh"

echo "== Windows trees"
"$here/test-windows.sh"
echo "== Windows packages"
"$here/package-windows.sh"
"$here/test-msi.sh"
