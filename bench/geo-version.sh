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
"$root/scripts/build" >/dev/null
bin="${VELM_BUILD_DIR:-$root/build}/bin"
out="$root/bench/out/geo-version"
rm -rf "$out"
mkdir -p "$out"
cd "$out"

"$bin/quenlar-devserver" --port 0 --data "$out/server" >server.out 2>server.log &
server=$!
trap 'kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true' EXIT
for _ in $(seq 100); do grep -q '^listening on' server.out && break; sleep 0.1; done
port=$(sed -n 's/^listening on .*:\([0-9]*\)$/\1/p' server.out)
[[ -n "$port" ]] || { echo "the devserver did not start" >&2; exit 1; }
printf '[tiles]\ndefault=http://127.0.0.1:%s\n' "$port" >deployment.ini
export VELM_DEPLOYMENT="$out/deployment.ini" XDG_CONFIG_HOME="$out/config" XDG_DATA_HOME="$out/data"

# Columns 136250..136258 and rows 92500..92508 at zoom 18, pulled in by a hair.
read -r south west north east < <(python3 -c '
import math
n = 2 ** 18
lon = lambda c: c / n * 360 - 180
lat = lambda r: math.degrees(math.atan(math.sinh(math.pi - 2 * math.pi * r / n)))
h = 1e-7
print("%.9f %.9f %.9f %.9f" % (lat(92509) + h, lon(136250) + h, lat(92500) - h, lon(136259) - h))')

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
