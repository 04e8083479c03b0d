#!/usr/bin/env bash
# Builds everything and runs every test: with Qt 6, with Qt 5.15, once more under
# AddressSanitizer and UndefinedBehaviorSanitizer; builds, checks, installs and removes the
# Debian package; cross-builds the Windows trees (64-bit tests and programs run under Wine) and
# makes, installs and removes the Windows packages.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
cd "$here/.."
"$here/deps.sh"

# The Windows part needs Qt and GDAL for MinGW: ready archives in ../shared/toolchains, or copies
# built earlier; without them it builds both for two architectures first.
windows=yes
if [ -n "${MCT_SKIP_WINDOWS:-}" ]; then
  [ "${CI:-}" != true ] || { echo "MCT_SKIP_WINDOWS is not for CI: every run tests Windows" >&2; exit 2; }
  windows=no
  echo "MCT_SKIP_WINDOWS is set: the Windows trees, their tests and packages are left out"
else
  shared="$here/../../shared/toolchains" cache="${XDG_CACHE_HOME:-$HOME/.cache}/dravolt"
  for lib in qt5 gdal; do
    for arch in x86_64 i686; do
      if [ ! -f "$shared/$lib-mingw-$arch.tar.xz" ] && [ ! -f "build/$lib-mingw-$arch/.complete" ] &&
         [ ! -f "$cache/$lib-mingw-$arch/.complete" ]; then
        echo "NOTE: no ready $lib for MinGW ($arch): the Windows part builds Qt and GDAL from"
        echo "Debian's sources first, well over an hour for both architectures. To leave the"
        echo "Windows part out of this run: MCT_SKIP_WINDOWS=1 bash scripts/test.sh"
        break 2
      fi
    done
  done
fi
"$here/check-format.sh"

export QT_QPA_PLATFORM=offscreen
# each part's heading says how long the run has taken so far
section() { echo "== $* ($((SECONDS / 60)) min $((SECONDS % 60)) s in)"; }

section "Qt 6 build"
"$here/build.sh" build/qt6 -DMCT_BENCH=ON
ctest --test-dir build/qt6 --output-on-failure -j 2

section "Qt 5.15 build"
"$here/build.sh" build/qt5 -DMCT_QT_MAJOR=5 -DMCT_BENCH=OFF
ctest --test-dir build/qt5 --output-on-failure -j 2

section "Sanitizer build"
"$here/build.sh" build/asan -DMCT_SANITIZE=ON -DMCT_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build/asan --output-on-failure -j 2

section "Debian package"
"$here/package-deb.sh"

if [ $windows = yes ]; then
  section "Windows trees"
  "$here/test-windows.sh"
  section "Windows packages"
  "$here/package-windows.sh"
  "$here/test-msi.sh"
fi
section "All passed"
