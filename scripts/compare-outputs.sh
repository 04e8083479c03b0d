#!/usr/bin/env bash
# compare-outputs.sh BEFORE AFTER [MAPS]: runs every command of two builds' command-line tools
# (BEFORE/tools and AFTER/tools, build trees) on every calibration under MAPS (testdata/maps by
# default) and on a large generated one, and compares what they print, their exit status and the
# files they write, byte for byte. For a change that must not change any output, and for the
# Windows builds against the Linux one: a tree of .exe programs is run through the command in
# AFTER_RUNNER (or BEFORE_RUNNER), e.g. AFTER_RUNNER=/usr/lib/wine/wine64. Where each start of a
# program is slow (an emulated 32-bit Wine), COMPARE_BATCH=yes runs each command once over all
# the files instead of once a file, and COMPARE_JOBS=N runs N of the AFTER side at once.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
before=$(cd "$1" && pwd)
after=$(cd "$2" && pwd)
maps=$(cd "${3:-$here/../testdata/maps}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# the largest calibration served: 65,535 lines of points
awk 'BEGIN {
  printf "OziExplorer Map Data File Version 2.2\r\nSheet\r\nsheet.png\r\n1 ,Map Code,\r\n"
  printf "Pulkovo 1942 (2),WGS 84,   0.0000,   0.0000,WGS 84\r\nReserved 1\r\nReserved 2\r\n"
  printf "Magnetic Variation,,,E\r\nMap Projection,Latitude/Longitude,PolyCal,No,AutoCalOnly,No\r\n"
  for (i = 0; i < 65514; i++)
    printf "Point%02d,xy,%d,  226,in, deg,  %d,%9.6f,N,  %d,%9.6f,E, grid,   ,           ,           ,N\r\n", \
      i % 100, 100 + i % 4000, 41 + i % 41, (i * 7.123457) % 60, 19 + i % 161, (i * 13.654321) % 60
  printf "Projection Setup,,,,,,,,,,\r\nMMPNUM,4\r\nMMPXY,1,0,0\r\nMMPXY,2,4000,0\r\n"
  printf "MMPXY,3,4000,3000\r\nMMPXY,4,0,3000\r\nMMPLL,1,  37.000000,  56.000000\r\n"
  printf "MMPLL,2,  37.500000,  56.000000\r\nMMPLL,3,  37.500000,  55.750000\r\n"
  printf "MMPLL,4,  37.000000,  55.750000\r\nMM1B,4.0\r\n"
}' > "$work/large.map"

# a blank scan for the sheet calibration
gdal_create -q -of GTiff -outsize 1000 900 -bands 1 "$work/scan.tif"

files=("$work/large.map" "$work/scan.tif")
while IFS= read -r -d '' f; do files+=("$f"); done < <(find "$maps" -name '*.map' -print0 | sort -z)

jobs=${COMPARE_JOBS:-1}
runs=0
# tool SIDE PROGRAM ARGS...: one build's program, through that side's runner where it is a
# Windows program
tool() {
  local side=$1 program=$2 bin runner
  shift 2
  if [ "$side" = before ]; then bin=$before runner=${BEFORE_RUNNER:-}; else bin=$after runner=${AFTER_RUNNER:-}; fi
  if [ -f "$bin/tools/$program.exe" ]; then
    $runner "$bin/tools/$program.exe" "$@"
  else
    "$bin/tools/$program" "$@"
  fi
}
# side N SIDE ARGS...: one side of run N, in a folder of its own holding copies of the files
side() {
  local n=$1 side=$2 dir="$work/$1/$2"
  shift 2
  mkdir -p "$dir"; cp "${files[@]}" "$dir/"
  (cd "$dir" && set +e; tool $side "$@" > "$work/$n/$side.out" 2> "$work/$n/$side.err"
   echo "status $?" >> "$work/$n/$side.out")
  if [ -f "$work/$n/reason" ]; then
    # a message ending in the system's words, which each system words its own way
    sed -i 's/: [^:]*$/: (the system'"'"'s reason)/' "$work/$n/$side.err"
  fi
  if [ -f "$work/$n/listing" ]; then
    # a folder's listing, in the order and with the separator of each system's own
    sed 's|\\|/|g' "$work/$n/$side.out" | sort > "$work/$n/$side.sorted"
    mv "$work/$n/$side.sorted" "$work/$n/$side.out"
  fi
}
# run NAME ARGS...: both builds; compared at the end
run() {
  local name=$1; shift
  runs=$((runs + 1))
  mkdir -p "$work/$runs"
  echo "$name" > "$work/$runs/name"
  [ "${listing:-}" = yes ] && touch "$work/$runs/listing"
  [ "${reason:-}" = yes ] && touch "$work/$runs/reason"
  side $runs before "$@"
  if [ "$jobs" -gt 1 ]; then
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
    side $runs after "$@" &
  else
    side $runs after "$@"
  fi
}

names=()
for f in "${files[@]}"; do [[ $f == *.map ]] && names+=("$(basename "$f")"); done
georef=no
[ -e "$after/tools/dravolt-georef" ] || [ -e "$after/tools/dravolt-georef.exe" ] && georef=yes
if [ "${COMPARE_BATCH:-no}" = yes ]; then
  # what computes: the coordinate rewrites over every calibration at once, the model and the
  # sheet calibration through GDAL and PROJ
  run "shift" dravolt-cli shift --north 36 --east -18 -i "${names[@]}"
  run "wgs84" dravolt-cli wgs84 -i "${names[@]}"
  run "wgs84 gost2008" dravolt-cli wgs84 --method gost2008 -i "${names[@]}"
  if [ $georef = yes ]; then
    run "locate" dravolt-cli locate pulkovo42-2_tmerc_deg_4pts_unpadded_minutes_crlf.map 100 200
  fi
  names=()
fi
for n in "${names[@]}"; do
  run "info $n" dravolt-cli info "$n"
  for offset in "--north 36 --east -18" "--north -3600 --east 3600" "--north=0.5 --east=0"; do
    # shellcheck disable=SC2086
    run "shift $offset $n" dravolt-cli shift $offset -i "$n"
  done
  run "corners $n" dravolt-cli corners -i "$n"
  run "wgs84 $n" dravolt-cli wgs84 -i "$n"
  run "wgs84 gost2008 $n" dravolt-cli wgs84 --method gost2008 -o out.map "$n"
  run "points $n" dravolt-cli points "$n"
  if [ $georef = yes ]; then
    run "locate $n" dravolt-cli locate "$n" 100 200
    run "locate --inverse $n" dravolt-cli locate --inverse --map-datum "$n" 55.5 37.5
    run "locate --residuals $n" dravolt-cli locate --residuals "$n"
  fi
done
if [ "${COMPARE_BATCH:-no}" != yes ]; then
  run "wgs84 all at once" dravolt-cli wgs84 -i "${names[@]}"
  run "sheet" dravolt-cli sheet N-37-004
  run "sheet --at" dravolt-cli sheet --at 55.75 37.62 --scale 25000
fi
if [ $georef = yes ]; then
  corners=50,40,950,45,945,860,45,855
  run "calibrate" dravolt-cli calibrate --sheet n-37-4 --corners $corners scan.tif -o sheet.map
  if [ "${COMPARE_BATCH:-no}" != yes ]; then
    run "calibrate 1:10,000" dravolt-cli calibrate --sheet N-37-004-A-a-1 --corners $corners scan.tif -o a.map
    run "calibrate north of 60" dravolt-cli calibrate --sheet P-37-049,050 --corners $corners scan.tif -o p.map
    run "calibrate no sheet" dravolt-cli calibrate --sheet N-37-145 --corners $corners scan.tif -o x.map
    reason=yes run "calibrate no scan" dravolt-cli calibrate --sheet N-37-004 --corners $corners gone.tif -o x.map
    run "calibrate --find-corners on a blank scan" dravolt-cli calibrate --sheet N-37-004 --find-corners scan.tif -o f.map
  fi
fi
if [ "${COMPARE_BATCH:-no}" != yes ]; then
  listing=yes
  run "kalvex dry run" kalvex-cli --dry-run .
  run "kalvex" kalvex-cli .
fi
wait

differ=0
for n in $(seq "$runs"); do
  d="$work/$n"
  if ! cmp -s "$d/before.out" "$d/after.out" || ! cmp -s "$d/before.err" "$d/after.err" ||
     ! diff -r -q "$d/before" "$d/after" > /dev/null; then
    differ=$((differ + 1))
    echo "DIFFERS: $(cat "$d/name")"
    diff "$d/before.out" "$d/after.out" | head -5 || true
    diff "$d/before.err" "$d/after.err" | head -5 || true
    diff -r -q "$d/before" "$d/after" | head -5 || true
  fi
  rm -rf "$d"
done
echo "compared $runs runs over ${#files[@]} files: $differ differ"
[ "$differ" -eq 0 ]
