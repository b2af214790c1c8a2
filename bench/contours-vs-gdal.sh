#!/usr/bin/env bash
# Contour lines of one whole SRTM tile (1201 x 1201 samples, the development server's
# synthetic hills and ridge): `velm contours --hgt FILE --interval 20 --step 1` side by
# side with `gdal_contour -i 20 -f GeoJSON FILE OUT`, both writing GeoJSON, as whole
# processes in the same run: wall time and peak memory of each, then the medians and
# the ratio velm / gdal_contour (the aim is at most 0.5).
# Then the tracing limit: the same tile at a 1-metre interval, where tracing stops at
# 200,000 segments with "Too many contour lines" (the aim is under 0.3 s, process
# start and tile reading included).
#   bench/contours-vs-gdal.sh [RUNS]      (default 5; needs gdal-bin from scripts/setup)
# The machine should be quiet: check `uptime` first.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
runs="${1:-5}"
bin="${VELM_BUILD_DIR:-$root/build}/bin"
[[ -x "$bin/velm" && -x "$bin/quenlar-devserver" ]] || "$root/scripts/build" >/dev/null
command -v gdal_contour >/dev/null || { echo "gdal_contour is missing (apt-get install gdal-bin)" >&2; exit 1; }
out="$root/bench/out/contours"
mkdir -p "$out"
cd "$out"

[[ -f N46E007.hgt ]] || "$bin/quenlar-devserver" make-srtm --out N46E007.hgt N46E007

median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

: >velm.times
: >gdal.times
: >limit.times
for ((i = 1; i <= runs; i++)); do
  rm -f velm.geojson gdal.geojson
  /usr/bin/time -f "%e %M" -o velm.one "$bin/velm" contours --hgt N46E007.hgt --interval 20 --step 1 \
    --geojson velm.geojson >velm.out
  cat velm.one >>velm.times
  /usr/bin/time -f "%e %M" -o gdal.one gdal_contour -q -i 20 -f GeoJSON N46E007.hgt gdal.geojson
  cat gdal.one >>gdal.times
  # Stops at the segment limit: a non-zero exit is expected here.
  /usr/bin/time -f "%e %M" -o limit.one "$bin/velm" contours --hgt N46E007.hgt --interval 1 --step 1 \
    >limit.out 2>limit.err || true
  tail -n 1 limit.one >>limit.times
done
head -n 1 velm.out
echo "gdal_contour: $(grep -c '"type": "Feature"' gdal.geojson || true) lines"
head -n 1 limit.out
grep -m 1 "Too many contour lines" limit.err || echo "(the limit was not reached)"
velm_t=$(cut -d' ' -f1 velm.times | median)
velm_m=$(cut -d' ' -f2 velm.times | median)
gdal_t=$(cut -d' ' -f1 gdal.times | median)
gdal_m=$(cut -d' ' -f2 gdal.times | median)
limit_t=$(cut -d' ' -f1 limit.times | median)
echo "velm contours: median ${velm_t} s, peak ${velm_m} KiB over ${runs} runs"
echo "gdal_contour:  median ${gdal_t} s, peak ${gdal_m} KiB"
echo "ratio velm / gdal_contour: $(echo "scale=2; ${velm_t} / ${gdal_t}" | bc)"
echo "segment limit (interval 1): median ${limit_t} s"
