#!/usr/bin/env bash
# compare-outputs.sh BEFORE AFTER [MAPS]: runs every command of two builds' command-line tools
# (BEFORE/tools and AFTER/tools, build trees) on every calibration under MAPS (testdata/maps by
# default) and on a large generated one, and compares what they print, their exit status and the
# files they write, byte for byte. For a change that must not change any output.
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

files=("$work/large.map")
while IFS= read -r -d '' f; do files+=("$f"); done < <(find "$maps" -name '*.map' -print0 | sort -z)

runs=0
differ=0
# run NAME ARGS...: both builds, each in a folder of its own holding copies of the files
run() {
  local name=$1; shift
  for side in before after; do
    local dir="$work/$side" bin
    [ $side = before ] && bin=$before || bin=$after
    rm -rf "$dir"; mkdir -p "$dir"; cp "${files[@]}" "$dir/"
    (cd "$dir" && set +e; "$bin/tools/$@" > "$work/$side.out" 2> "$work/$side.err"
     echo "status $?" >> "$work/$side.out")
  done
  runs=$((runs + 1))
  if ! cmp -s "$work/before.out" "$work/after.out" || ! cmp -s "$work/before.err" "$work/after.err" ||
     ! diff -r -q "$work/before" "$work/after" > /dev/null; then
    differ=$((differ + 1))
    echo "DIFFERS: $name"
    diff "$work/before.out" "$work/after.out" | head -5 || true
    diff -r -q "$work/before" "$work/after" | head -5 || true
  fi
}

names=()
for f in "${files[@]}"; do names+=("$(basename "$f")"); done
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
  if [ -x "$after/tools/dravolt-georef" ]; then
    run "locate $n" dravolt-cli locate "$n" 100 200
    run "locate --inverse $n" dravolt-cli locate --inverse --map-datum "$n" 55.5 37.5
    run "locate --residuals $n" dravolt-cli locate --residuals "$n"
  fi
done
run "wgs84 all at once" dravolt-cli wgs84 -i "${names[@]}"
run "sheet" dravolt-cli sheet N-37-004
run "sheet --at" dravolt-cli sheet --at 55.75 37.62 --scale 25000
run "kalvex dry run" kalvex-cli --dry-run .
run "kalvex" kalvex-cli .

echo "compared $runs runs over ${#files[@]} files: $differ differ"
[ "$differ" -eq 0 ]
