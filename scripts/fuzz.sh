#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for FUZZ_SECONDS (default 60).
# For a long run: FUZZ_SECONDS=36000 bash scripts/fuzz.sh  (the corpora grow in build/fuzz-corpus)
# An input that takes longer than FUZZ_TIMEOUT seconds (default 5) is a failing input.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
cd "$here/.."
"$here/deps.sh" clang libclang-rt-14-dev
seconds=${FUZZ_SECONDS:-60}
# an input slower than this is a finding: a hang for the window that reads it
timeout=${FUZZ_TIMEOUT:-5}
CXX=clang++ "$here/build.sh" build/fuzz -DMCT_FUZZ=ON -DMCT_WITH_GUI=OFF -DMCT_BENCH=OFF
fixtures="$PWD/testdata/maps"

seeds=build/fuzz-seeds
rm -rf "$seeds"; mkdir -p "$seeds"/{numbers,textforms,document,commands,strip,model,groundtruth}
i=0
for t in "55" "  -37" "+7" "2147483648" "30.5  " "-120.25" "1E2" "1e-400" "1E400" ".5" "5." "NaN" "1,5"; do
  printf '%s' "$t" > "$seeds/numbers/$((i++))"
done
printf '\x00\x00\x00\x00\x00\x00\xe0\x3f' > "$seeds/textforms/half"
printf '\x00\x00\x00\x00\x00\x00\x80\x7f\x00\x00' > "$seeds/textforms/big"
for f in "$fixtures"/*.map; do
  cp "$f" "$seeds/document/"; cp "$f" "$seeds/strip/"; cp "$f" "$seeds/model/"
  { printf '\x00\x00\x00\x00\x00\x00\x42\x40\x00\x00\x00\x00\x00\x00\x32\xc0'; cat "$f"; } \
    > "$seeds/commands/$(basename "$f")"
done

printf '<?xml version="1.0"?><gpx version="1.1"><wpt lat="55.5" lon="37.25"><name>A</name></wpt><trk><trkseg><trkpt lat="55" lon="37"/><trkpt lat="-55.1" lon="+37.1"/></trkseg></trk><rte><rtept lat="1" lon="2"/></rte></gpx>' \
  > "$seeds/groundtruth/gpx"
printf '%s' "55°45'04.3\"N 37°37'06.2\"E" > "$seeds/groundtruth/dms"
printf '%s' "N33.7662 W117.4717" > "$seeds/groundtruth/lettered"
# a paste of digits and tabs that once took seconds to refuse
{ printf 'n99'; printf '\t%.0s' $(seq 160); printf '1234567890password=999999999999999999'; } \
  > "$seeds/groundtruth/tabs"

status=0
targets=(numbers textforms document commands strip)
[ -x build/fuzz/fuzz/fuzz_model ] && targets+=(model groundtruth)
for t in "${targets[@]}"; do
  corpus=build/fuzz-corpus/$t
  mkdir -p "$corpus" build/fuzz-findings/$t
  echo "== fuzz_$t for ${seconds}s"
  log=build/fuzz-findings/$t.log
  rc=0
  build/fuzz/fuzz/fuzz_$t -max_total_time="$seconds" -timeout="$timeout" -print_final_stats=1 \
    -max_len=65536 -artifact_prefix=build/fuzz-findings/$t/ "$corpus" "$seeds/$t" > "$log" 2>&1 || rc=$?
  grep -E "^stat::number_of_executed_units|^stat::peak_rss|^SUMMARY|ERROR" "$log" || true
  if [ "$rc" -ne 0 ]; then
    tail -40 "$log"
    echo "fuzz_$t found a failing input: see build/fuzz-findings/$t/"; status=1
  fi
done
exit $status
