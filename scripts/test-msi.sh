#!/usr/bin/env bash
# Installs each Windows Installer package of build/windows/ under Wine as a user would, without
# asking anything (msiexec /qn), checks the files, the Start menu entries, "Open with" and the
# entry in "Apps & features", runs the installed 64-bit dravolt-cli.exe, installs a newer
# version over it (which must replace it), uninstalls, and checks that nothing is left.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
cd "$here/.."
"$here/deps.sh" wine64 wixl msitools
export WINEPREFIX="$PWD/build/wineprefix-msi" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
version=$(sed -n 's/^project([^ ]* VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
rm -rf "$WINEPREFIX"
"$wine" wineboot --init >/dev/null 2>&1 || true
# (a prefix still being set up refuses to start msiexec: "ShellExecuteEx failed")
/usr/lib/wine/wineserver -w 2>/dev/null || true
user=$(ls "$WINEPREFIX/drive_c/users" | grep -vx Public | head -n 1)
home="$WINEPREFIX/drive_c/users/$user"
menu="$home/AppData/Roaming/Microsoft/Windows/Start Menu/Programs"

fail() { echo "msi: $*" >&2; exit 1; }
reg() { "$wine" reg "$@" 2>/dev/null | tr -d '\r'; }
# The uninstall entries, one "key|name|version|publisher" line each, of our products.
installed() {
  local key
  for root in 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall' \
              'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' \
              'HKLM\Software\Wow6432Node\Microsoft\Windows\CurrentVersion\Uninstall'; do
    for key in $(reg query "$root" | grep -E '\{[0-9A-F-]+\}$' | sed 's/.*\\//'); do
      local values
      values=$(reg query "$root\\$key")
      grep -q 'DisplayName.*Dravolt' <<<"$values" || continue
      printf '%s|%s|%s|%s\n' "$key" \
        "$(sed -n 's/.*DisplayName *REG_SZ *//p' <<<"$values")" \
        "$(sed -n 's/.*DisplayVersion *REG_SZ *//p' <<<"$values")" \
        "$(sed -n 's/.*Publisher *REG_SZ *//p' <<<"$values")"
    done
  done
}

for bits in 64 32; do
  msi="build/windows/dravolt-kalvex-$version-win$bits.msi"
  [ -f "$msi" ] || fail "$msi is missing: run scripts/package-windows.sh"
  if [ $bits = 64 ]; then suffix="" progid=Dravolt.Calibration; else suffix=" (32-bit)" progid=Dravolt32.Calibration; fi
  dir="$home/AppData/Local/Programs/Dravolt$suffix"
  echo "== $msi"

  # the user's own PATH, which the installer extends and the uninstaller gives back
  reg add 'HKCU\Environment' /v PATH /t REG_EXPAND_SZ /d 'C:\tools' /f >/dev/null
  # once more after Wine has settled: its first start of msiexec now and then fails to begin
  "$wine" msiexec /i "Z:$PWD/$msi" /qn ||
    { /usr/lib/wine/wineserver -w 2>/dev/null || true; "$wine" msiexec /i "Z:$PWD/$msi" /qn; } ||
    fail "installing $msi failed"
  for f in dravolt.exe kalvex.exe dravolt-cli.exe kalvex-cli.exe dravolt-georef.exe dravolt-print.exe README.txt \
           LICENSE.LGPL3.txt LICENSE.GPL3.txt LICENSE.GDAL-PROJ-SQLite.txt proj/proj.db \
           gdal/ozi_datum.csv gdal/ozi_ellips.csv; do
    cmp -s "$dir/$f" "build/package-windows/dravolt-kalvex-$version-win$bits/$f" ||
      fail "$f not installed as packed in $dir"
  done
  for s in "Dravolt$suffix" "Kalvex$suffix"; do
    [ -f "$menu/$s.lnk" ] || fail "no Start menu entry $s"
  done
  entries=$(installed)
  [ "$(grep -c . <<<"$entries")" -eq 1 ] || fail "expected one entry in Apps & features, got: $entries"
  IFS='|' read -r code name shown publisher <<<"$entries"
  [ "$name" = "Dravolt and Kalvex$suffix" ] && [ "$shown" = "$version.0" ] &&
    [ "$publisher" = "Dravolt developers" ] || fail "Apps & features shows '$name' '$shown' '$publisher'"
  echo "Apps & features: $name $shown, $publisher"
  values=$(for root in 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall' \
                       'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' \
                       'HKLM\Software\Wow6432Node\Microsoft\Windows\CurrentVersion\Uninstall'; do
             reg query "$root\\$code" && break
           done || true)
  winDir="C:\\users\\$user\\AppData\\Local\\Programs\\Dravolt$suffix\\"
  location=$(sed -n 's/.*InstallLocation *REG_SZ *//p' <<<"$values")
  [ "$location" = "$winDir" ] || fail "Apps & features gives the folder as '$location'"
  # Windows works the size out itself (EstimatedSize); Wine's writes 0 there and the package's
  # own figure as Size
  size=$(sed -n 's/.*\(EstimatedSize\|Size\) *REG_[A-Z_]* *//p' <<<"$values" | grep -vx '0x0\|0' |
         head -n 1)
  [ -n "$size" ] || fail "Apps & features gives no size: $values"
  echo "Apps & features: in $location, size $size"

  # the command lines from any new console
  userPath() { reg query 'HKCU\Environment' /v PATH | sed -n 's/.*PATH *REG_[A-Z_]* *//p'; }
  [ "$(userPath)" = "C:\\tools;$winDir" ] || fail "the user's PATH is '$(userPath)'"
  if [ $bits = 64 ]; then # (this Wine runs no 32-bit program)
    got=$("$wine" cmd /c "dravolt-cli --version" | tr -d '\r')
    grep -q "$version" <<<"$got" || fail "a new console does not find dravolt-cli: '$got'"
    echo "PATH: $(userPath); a new console runs dravolt-cli: $got"
  fi

  # Offered in "Open with", never made the default program of .map.
  reg query 'HKCU\Software\Classes\.map\OpenWithProgids' /v "$progid" >/dev/null ||
    fail ".map does not list $progid under OpenWithProgids"
  command=$(reg query "HKCU\\Software\\Classes\\$progid\\shell\\open\\command" /ve |
            sed -n 's/.*REG_SZ *//p')
  [ "$command" = "\"C:\\users\\$user\\AppData\\Local\\Programs\\Dravolt$suffix\\dravolt.exe\" \"%1\"" ] ||
    fail "open command is '$command'"
  if reg query 'HKCU\Software\Classes\.map' /ve | grep 'REG_SZ' | grep -vq '(value not set)'; then
    fail ".map got a default program"
  fi
  echo "Open with: $command"

  if [ $bits = 64 ]; then
    got=$("$wine" "$dir/dravolt-cli.exe" --version | tr -d '\r')
    grep -q "$version" <<<"$got" || fail "installed dravolt-cli.exe --version says '$got'"
    echo "installed dravolt-cli.exe --version: $got"
    # locate reads PROJ's database and GDAL's datum list from the installed folders
    map="testdata/maps/pulkovo42-2_tmerc_deg_4pts_unpadded_minutes_crlf.map"
    got=$("$wine" "$dir/dravolt-cli.exe" locate "Z:$PWD/$map" 1000.5 2000.25 | tr -d '\r') ||
      fail "installed dravolt-cli.exe locate failed: $got"
    want=$(build/qt6/tools/dravolt-cli locate "$map" 1000.5 2000.25)
    [ "$got" = "$want" ] || fail "installed dravolt-cli.exe locate says '$got', the Linux build '$want'"
    echo "installed dravolt-cli.exe locate: $got"
  fi

  # A newer version replaces this one: one entry, the new version.
  newer="build/windows/newer-win$bits.msi"
  if [ $bits = 64 ]; then arch=x64 win64=yes upgrade=de4c7704-3e85-4dab-8c45-86974acea2df
  else arch=x86 win64=no upgrade=bf99aab7-989c-46cf-8c80-15ea9699dbae; fi
  wixl -a $arch -D Version="$version.1" -D Bits=$bits -D Win64=$win64 -D UpgradeCode=$upgrade \
    -D Stage="dravolt-kalvex-$version-win$bits" -D Suffix="$suffix" \
    -D ProgId=$progid -o "$newer" build/package-windows/dravolt.wxs
  "$here/msi-extras.sh" "$newer" "build/package-windows/dravolt-kalvex-$version-win$bits"
  "$wine" msiexec /i "Z:$PWD/$newer" /qn || fail "installing the newer package failed"
  entries=$(installed)
  [ "$(grep -c . <<<"$entries")" -eq 1 ] && grep -q "|$version.1|" <<<"$entries" ||
    fail "the newer version did not replace the older: $entries"
  [ -f "$dir/dravolt.exe" ] || fail "the upgrade lost dravolt.exe"
  # the folder once, the user's entry kept (Wine's msiexec may leave an empty entry between)
  [ "$(tr ';' '\n' <<<"$(userPath)" | grep -cxF "$winDir")" -eq 1 ] &&
    tr ';' '\n' <<<"$(userPath)" | grep -qxF 'C:\tools' ||
    fail "after the upgrade the user's PATH is '$(userPath)'"
  echo "upgrade to $version.1 replaced $version.0"

  "$wine" msiexec /x "Z:$PWD/$newer" /qn || fail "uninstalling failed"
  rm -f "$newer"
  [ ! -e "$dir" ] || fail "left behind: $(ls -A "$dir")"
  for s in "Dravolt$suffix" "Kalvex$suffix"; do
    [ ! -e "$menu/$s.lnk" ] || fail "Start menu entry $s left behind"
  done
  [ -z "$(installed)" ] || fail "Apps & features still lists $(installed)"
  # only the user's own entry left (Wine's msiexec leaves the separators it added)
  [ "$(tr ';' '\n' <<<"$(userPath)" | grep -v '^$')" = 'C:\tools' ] ||
    fail "after uninstalling the user's PATH is '$(userPath)'"
  if reg query 'HKCU\Software\Classes\.map\OpenWithProgids' /v "$progid" >/dev/null ||
     reg query "HKCU\\Software\\Classes\\$progid" >/dev/null ||
     reg query "HKCU\\Software\\Dravolt developers\\Dravolt$suffix" >/dev/null; then
    fail "registry values left behind"
  fi
  echo "uninstalled: nothing left"
done
