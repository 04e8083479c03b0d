#!/usr/bin/env bash
# Builds the Debian package (build/qt6/dravolt_<version>_<arch>.deb), checks it with lintian,
# installs it, runs the command lines from PATH, and removes it again.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
cd "$here/.."
"$here/deps.sh" dpkg-dev lintian file
"$here/build.sh" build/qt6 -DMCT_BENCH=ON
rm -f build/qt6/dravolt_*.deb
(cd build/qt6 && cpack -G DEB > /dev/null)
deb=$(ls build/qt6/dravolt_*.deb)
echo "== $deb"
dpkg-deb --info "$deb" | sed -n 's/^ \(Depends\|Installed-Size\):/  \1:/p'
lintian --fail-on error --tag-display-limit 0 "$deb"

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
$sudo dpkg -i "$deb"
trap '$sudo dpkg -r dravolt > /dev/null' EXIT
dravolt-cli --version
dravolt-cli locate --residuals testdata/maps/pulkovo42-2_tmerc_deg_4pts_unpadded_minutes_crlf.map |
  grep -q '^Point01 ' || { echo "dravolt-cli locate does not run from the package"; exit 1; }
kalvex-cli --help > /dev/null
man -w dravolt-cli > /dev/null
$sudo dpkg -r dravolt
trap - EXIT
[ ! -e /usr/bin/dravolt-cli ] || { echo "dravolt-cli is still there after removal"; exit 1; }
echo "package: built, lintian without errors, installed, ran, removed"
