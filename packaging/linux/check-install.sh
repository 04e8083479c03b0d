#!/usr/bin/env bash
# check-install.sh BUILD_DIR FIXTURES_DIR: installs the build into a scratch prefix and asks the
# desktop's own tools about it: menu entries, metainfo, manual pages, the file type of
# calibrations and the program that opens them.
set -euo pipefail
build=$1 fixtures=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix share=$scratch/prefix/share
cmake --install "$build" --prefix "$prefix" > /dev/null

fail() { echo "FAIL: $*" >&2; exit 1; }
for p in dravolt kalvex dravolt-cli kalvex-cli; do
  [ -x "$prefix/bin/$p" ] || fail "bin/$p is not installed"
done
"$prefix/bin/dravolt-cli" --version > /dev/null
# locate runs its helper from the installation's libexec folder
"$prefix/bin/dravolt-cli" locate --residuals \
  "$fixtures/pulkovo42-2_tmerc_deg_4pts_unpadded_minutes_crlf.map" | grep -q '^Point01 ' ||
  fail "dravolt-cli locate does not run from the installation"

desktop-file-validate "$share"/applications/*.desktop
appstreamcli validate --no-net "$share"/metainfo/*.metainfo.xml > /dev/null ||
  appstreamcli validate --no-net "$share"/metainfo/*.metainfo.xml
for page in "$share"/man/man1/*.1.gz; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 > /dev/null)
  [ -z "$warnings" ] || fail "$page: $warnings"
done
for icon in "$share"/icons/hicolor/scalable/apps/*.svg; do
  grep -q '<svg' "$icon" || fail "$icon is no SVG"
done

# The file type is told by content: a calibration is ours, other programs' *.map files are not.
update-mime-database "$share/mime" 2> /dev/null
update-desktop-database "$share/applications"
export XDG_DATA_DIRS="$share:/usr/share" XDG_DATA_HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/config"
export GIO_USE_VFS=local PATH="$prefix/bin:$PATH" # an entry counts only when its program is found
mkdir -p "$scratch/home" "$scratch/config" "$scratch/files"
type_of() { gio info -a standard::content-type "$1" | sed -n 's/^ *standard::content-type: //p'; }
cp "$fixtures/pulkovo42-2_tmerc_deg_4pts_unpadded_minutes_crlf.map" "$scratch/files/sheet.map"
printf 'MAP\n  NAME "roads"\n  SHAPEPATH "/srv/gis/data/"\nEND\n' > "$scratch/files/roads.map"
printf '{"version":3,"sources":["src/app.js"],"mappings":"AAAA"}\n' > "$scratch/files/app.js.map"
[ "$(type_of "$scratch/files/sheet.map")" = application/x-oziexplorer-map ] ||
  fail "a calibration is $(type_of "$scratch/files/sheet.map")"
for other in roads.map app.js.map; do
  t=$(type_of "$scratch/files/$other")
  [ "$t" != application/x-oziexplorer-map ] || fail "$other is taken for a calibration"
done
handlers=$(gio mime application/x-oziexplorer-map)
grep -q 'Default application.*io.github.dravolt.Dravolt.desktop' <<< "$handlers" ||
  fail "Dravolt does not open calibrations: $handlers"
echo "installed: programs, menu entries, metainfo, manuals, icons; calibrations open in Dravolt"
