#!/usr/bin/env bash
# Peak memory of `velm geo-version` for an area of 9 x 9 tiles at zoom 18 (81 tiles,
# a 2303 x 2303 picture: the most that zoom takes, since an area of 10 x 10 tiles
# reaches 11 x 11 once aligned to tiles and is made at zoom 17), tiles from a local
# quenlar-devserver, measured
# with /usr/bin/time -v: once for the single zoom 18 and once for zooms 16..18 (two
# pictures held: the current zoom's and the lowest zoom's). Each run starts with an
# empty download cache, so every tile is downloaded and decoded.
#   bench/geo-version.sh [RUNS]      (default 3; needs scripts/setup --bench for time)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
runs="${1:-3}"
out="$root/bench/out/geo-version"
source "$root/bench/geo-devserver.sh"

median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

for zooms in "18 18" "16 18"; do
  : >"peaks.txt"
  for ((i = 1; i <= runs; i++)); do
    rm -rf map.geomap* "map.geomap OSM.Mapnik"
    /usr/bin/time -v -o time.txt "$bin/velm" geo-version --provider OSM.Mapnik \
      --area "$south" "$west" "$north" "$east" --zooms $zooms map.geomap.velm >run.out 2>run.err
    kb=$(sed -n 's/.*Maximum resident set size (kbytes): //p' time.txt)
    seconds=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' time.txt)
    echo "zooms $zooms, run $i: peak $((kb / 1024)) MB, $seconds  ($(cat run.out))"
    grep -q 'at zoom 18' run.out || { echo "not made at zoom 18" >&2; exit 1; }
    echo "$kb" >>peaks.txt
  done
  peak=$(median <peaks.txt)
  # The pictures the generation holds: zoom 18 (2303 x 2303) and, with a lower
  # lowest zoom, that zoom's picture too (575 x 575 at zoom 16); 4 bytes a pixel.
  pictures=$((2303 * 2303 * 4 / 1024))
  [[ "$zooms" == "16 18" ]] && pictures=$((pictures + 575 * 575 * 4 / 1024))
  echo "zooms $zooms: median peak $((peak / 1024)) MB, decoded pictures $((pictures / 1024)) MB," \
    "above them $(((peak - pictures) / 1024)) MB (budget 64 MB)"
done
