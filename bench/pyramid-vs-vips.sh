#!/usr/bin/env bash
# The tile pyramid of a 10,000 x 8,000 JPEG (256-pixel tiles, JPEG quality 90, no
# loose files kept), velm tiles side by side with vips dzsave, as whole processes:
# wall time and peak memory (maximum resident set) of each run, then the medians.
#   bench/pyramid-vs-vips.sh [RUNS]      (default 5; needs scripts/setup --bench)
# The machine should be quiet: check `uptime` first.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
runs="${1:-5}"
"$root/scripts/build" >/dev/null
bin="${VELM_BUILD_DIR:-$root/build}/bin"
out="$root/bench/out/pyramid"
mkdir -p "$out"
cd "$out"

# A picture with detail everywhere (blurred noise in three bands), so that neither
# side gets cheap flat tiles.
if [[ ! -f big.jpg ]]; then
  echo "making big.jpg (10000 x 8000) ..."
  for band in r:3 g:5 b:2; do
    vips gaussnoise "${band%%:*}.v" 10000 8000 --mean 128 --sigma 90
    vips gaussblur "${band%%:*}.v" "${band%%:*}b.v" "${band##*:}"
  done
  vips bandjoin "rb.v gb.v bb.v" rgb.v
  vips cast rgb.v u8.v uchar
  vips copy u8.v 'big.jpg[Q=90]'
  rm -f ./*.v
fi
[[ -f big.velm ]] || "$bin/velm" new --yes big.jpg >/dev/null 2>&1

median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

: >velm.times
: >vips.times
for ((i = 1; i <= runs; i++)); do
  rm -f velm.tiles
  /usr/bin/time -f "%e %M" -o velm.one "$bin/velm" tiles -o velm.tiles big.velm >/dev/null 2>&1
  cat velm.one >>velm.times
  rm -f vips.zip
  /usr/bin/time -f "%e %M" -o vips.one \
    vips dzsave big.jpg vips --container zip --tile-size 256 --overlap 0 --depth onetile --suffix '.jpg[Q=90]'
  cat vips.one >>vips.times
  echo "run $i: velm $(cat velm.one)  vips $(cat vips.one)   (seconds, peak KB)"
done
unzip -tq velm.tiles >/dev/null && echo "velm.tiles passes unzip -t ($(unzip -Z1 velm.tiles | wc -l) tiles)"

velm_s=$(cut -d' ' -f1 velm.times | median)
vips_s=$(cut -d' ' -f1 vips.times | median)
velm_kb=$(cut -d' ' -f2 velm.times | median)
vips_kb=$(cut -d' ' -f2 vips.times | median)
decoded_kb=$((10000 * 8000 * 4 / 1024))
echo "median wall time: velm $velm_s s, vips $vips_s s, ratio $(echo "scale=2; $velm_s / $vips_s" | bc)"
echo "median peak memory: velm $((velm_kb / 1024)) MB, vips $((vips_kb / 1024)) MB;" \
  "velm above the decoded picture ($((decoded_kb / 1024)) MB): $(((velm_kb - decoded_kb) / 1024)) MB"
