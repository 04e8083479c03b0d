#!/usr/bin/env bash
# Starts the real dravolt.exe and kalvex.exe under Wine on a virtual screen (Xvfb) with Windows'
# own platform, the 64-bit ones and, where the 32-bit Wine runs, the 32-bit ones, each on a copy
# of a real calibration: waits for the window whose
# title names the file or folder, keeps a screenshot in build/windows/, closes the program as
# Windows closes it (WM_CLOSE) and checks that it ended by itself with status 0.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
cd "$here/.."
"$here/deps.sh" xvfb xdotool imagemagick wine64 fonts-wine fonts-dejavu-core
export WINEPREFIX="$PWD/build/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Cyrillic names pass between Linux and Wine as UTF-8
export LC_ALL=C.UTF-8
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
fixtures="$PWD/testdata/maps"
out=build/windows
mkdir -p "$out"

work=$(mktemp -d)
xvfb_pid=""
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A display of our own, on whatever number is free (or the one SMOKE_DISPLAY names, where a
# running 32-bit Wine session lives).
if [ -n "${SMOKE_DISPLAY:-}" ]; then
  export DISPLAY=$SMOKE_DISPLAY
else
  exec 9>"$work/display"
  Xvfb -displayfd 9 -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
  export DISPLAY=":$(head -n 1 "$work/display")"
fi

"$wine" wineboot --init >/dev/null 2>&1 || true
# Wine has no Courier New or Tahoma; a Windows has both. Stand-ins of the same kind:
cat >"$work/fonts.reg" <<'REG'
REGEDIT4

[HKEY_CURRENT_USER\Software\Wine\Fonts\Replacements]
"Courier New"="DejaVu Sans Mono"
"Tahoma"="DejaVu Sans"
"MS Shell Dlg"="DejaVu Sans"
"MS Shell Dlg 2"="DejaVu Sans"
"Segoe UI"="DejaVu Sans"
REG
"$wine" regedit /S "Z:$work/fonts.reg" >/dev/null 2>&1 || true

# smoke EXE TITLE SHOT ARG [KEYS SHOT2]: runs the program under $wine, finds its window by
# TITLE within $patience seconds, takes SHOT, then (when given) types KEYS into it and takes
# SHOT2, and closes it.
patience=60
smoke() {
  local exe=$1 title=$2 shot=$3 arg=$4 keys=${5:-} shot2=${6:-} pid window=""
  "$wine" "$exe" "$arg" >"$work/$(basename "$exe").log" 2>&1 &
  pid=$!
  for _ in $(seq $((patience * 2))); do
    window=$(xdotool search --name "$title" 2>/dev/null | head -n 1 || true)
    [ -n "$window" ] && break
    kill -0 "$pid" 2>/dev/null || { echo "$exe ended before showing a window" >&2; return 1; }
    sleep 0.5
  done
  [ -n "$window" ] || { echo "no window titled '$title' from $exe within $patience s" >&2; kill "$pid"; return 1; }
  echo "$exe: window \"$(xdotool getwindowname "$window")\""
  sleep $((patience / 30)) # the first paint
  import -window root "$shot"
  echo "screenshot: $shot"
  if [ -n "$keys" ]; then
    xdotool windowfocus "$window" 2>/dev/null || true
    xdotool key --clearmodifiers "$keys"
    sleep 4 # the scan is read off the interface thread, then painted
    import -window root "$shot2"
    echo "screenshot after $keys: $shot2"
  fi
  # Closed as a user closes it: Alt+F4, which Windows turns into WM_CLOSE (taskkill's way, a
  # WM_CLOSE sent from another process, does not reach a program under the emulated 32-bit
  # Wine); whether it closed is judged below, by the program's end.
  xdotool windowfocus "$window" 2>/dev/null || true
  xdotool key --clearmodifiers alt+F4
  local status=0
  for _ in $(seq "$patience"); do kill -0 "$pid" 2>/dev/null || break; sleep 0.5; done
  if kill -0 "$pid" 2>/dev/null; then
    echo "$exe did not close when asked" >&2
    kill "$pid"
    return 1
  fi
  wait "$pid" || status=$?
  [ "$status" -eq 0 ] || { echo "$exe ended with status $status" >&2; return 1; }
  echo "$exe: closed, status 0"
}

mkdir -p "$work/Карты"
cp "$fixtures/pulkovo42-1_tmerc_cyrillic_ex_points_crlf.map" "$work/Карты/sheet-n37.map"
cp "$fixtures/wgs84_mercator_4pts_blank_hemispheres_lf.map" "$work/Карты/world.map"
# the sheet's scan, found beside the calibration by the file name its image line gives: a paper
# tone with a kilometre grid and a river, the size its IWH line states
convert -size 3809x4550 xc:'#efe8d2' -stroke '#b08a60' -strokewidth 3 \
  -draw "$(for i in $(seq 200 400 3800); do printf 'line %d,0 %d,4550 ' "$i" "$i"; done)" \
  -draw "$(for i in $(seq 150 400 4500); do printf 'line 0,%d 3809,%d ' "$i" "$i"; done)" \
  -stroke '#3a6fb0' -strokewidth 14 -fill none -draw "bezier 0,900 1500,400 2200,3600 3809,3000" \
  -quality 85 "$work/Карты/N-37-001-A_19xx_19xx_Сычево.jpg"
before=$(cat "$work/Карты"/*.map | sha256sum)
smoke build/win64/shift/dravolt.exe 'sheet-n37\.map' "$out/smoke-dravolt.png" "Z:$work/Карты/sheet-n37.map" \
  ctrl+m "$out/smoke-mapview.png"
smoke build/win64/pathclean/kalvex.exe 'Kalvex' "$out/smoke-kalvex.png" "Z:$work/Карты"

# The command lines in a console window under an OEM and a Western code page: their Russian
# messages and Cyrillic file names shown as letters (screenshot smoke-console.png).
tools=$(sed 's|/|\\|g' <<<"Z:$PWD/build/win64/tools")
printf '@echo off\r\nchcp 866\r\n"%s\\dravolt-cli.exe" sheet n-37-4-a\r\n"%s\\dravolt-cli.exe" sheet N-37-145\r\nchcp 437\r\n"%s\\kalvex-cli.exe" --dry-run "Z:%s"\r\n' \
  "$tools" "$tools" "$tools" "$(sed 's|/|\\|g' <<<"$work")" >"$work/console.bat"
"$wine" start wineconsole cmd /k "Z:$(sed 's|/|\\|g' <<<"$work")\\console.bat" >/dev/null 2>&1 &
sleep 20
import -window root "$out/smoke-console.png"
echo "screenshot: $out/smoke-console.png"
/usr/lib/wine/wineserver -k 2>/dev/null || true

# The 32-bit programs under the 32-bit Wine (emulated: minutes, not seconds): Dravolt with the
# 32-bit stand-in OziAPI.dll beside it, so that its OziExplorer commands are on, and Kalvex.
# MCT_SMOKE_WIN32=0 leaves them out.
if [ "${MCT_SMOKE_WIN32:-1}" != 0 ] && grep -qE '^MCT_WINE32:[A-Z]*=ON$' build/win32/CMakeCache.txt 2>/dev/null; then
  wine="$here/wine32.sh" patience=600
  "$wine" start
  trap '"$here/wine32.sh" stop; cleanup' EXIT
  "$wine" regedit /S "Z:$work/fonts.reg" >/dev/null 2>&1 || true
  mkdir -p "$work/win32"
  cp -r build/win32/shift/dravolt.exe build/win32/shift/proj build/win32/shift/gdal \
    build/win32/standin/OziAPI.dll build/win32/pathclean/kalvex.exe "$work/win32/"
  smoke "$work/win32/dravolt.exe" 'world\.map' "$out/smoke-dravolt-win32.png" "Z:$work/Карты/world.map"
  smoke "$work/win32/kalvex.exe" 'Kalvex' "$out/smoke-kalvex-win32.png" "Z:$work/Карты"
fi
# looking is not changing
[ "$(cat "$work/Карты"/*.map | sha256sum)" = "$before" ] || { echo "a smoke run changed a file" >&2; exit 1; }
