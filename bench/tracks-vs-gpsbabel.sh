#!/usr/bin/env bash
# Reading a generated GPX track of 1,000,000 points: `velm tracks` side by side with
# `gpsbabel -i gpx -f FILE -o unicsv -F /dev/null` (or, without gpsbabel,
# `ogr2ogr -f CSV`), as whole processes: wall time and peak memory of each run, then
# the medians and the ratio velm / other (the aim is at most 1.5).
#   bench/tracks-vs-gpsbabel.sh [RUNS]      (default 5; needs scripts/setup --bench)
# The machine should be quiet: check `uptime` first.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
runs="${1:-5}"
bin="${VELM_BUILD_DIR:-$root/build}/bin"
[[ -x "$bin/velm" ]] || "$root/scripts/build" >/dev/null
out="$root/bench/out/tracks"
mkdir -p "$out"
cd "$out"

# A walk of one point per second with elevation and time: a realistic GPX point.
if [[ ! -f big.gpx ]]; then
  echo "making big.gpx (1,000,000 points) ..."
  python3 - <<'PY'
import datetime, math, random
random.seed(7)
start = datetime.datetime(2026, 3, 1, 8, 0, 0)
lat, lon = 46.50, 7.20
with open("big.gpx", "w") as f:
    f.write('<?xml version="1.0" encoding="UTF-8"?>\n<gpx version="1.1" creator="bench" '
            'xmlns="http://www.topografix.com/GPX/1/1">\n<trk><name>Long walk</name><trkseg>\n')
    heading = 0.0
    for i in range(1000000):
        heading += random.gauss(0, 0.2)
        lat += 1.5e-5 * math.cos(heading)
        lon += 2.2e-5 * math.sin(heading)
        lat = min(max(lat, 46.40), 46.60)
        lon = min(max(lon, 7.05), 7.35)
        t = (start + datetime.timedelta(seconds=i)).strftime("%Y-%m-%dT%H:%M:%SZ")
        f.write('<trkpt lat="%.7f" lon="%.7f"><ele>%.1f</ele><time>%s</time></trkpt>\n'
                % (lat, lon, 1500 + 300 * math.sin(i / 5000.0), t))
    f.write('</trkseg></trk>\n</gpx>\n')
PY
fi

if command -v gpsbabel >/dev/null; then
  other_name=gpsbabel
  other() { gpsbabel -i gpx -f big.gpx -o unicsv -F /dev/null; }
else
  other_name=ogr2ogr
  other() { rm -f other.csv; ogr2ogr -f CSV other.csv big.gpx track_points; }
fi

median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

: >velm.times
: >other.times
for ((i = 1; i <= runs; i++)); do
  /usr/bin/time -f "%e %M" -o velm.one "$bin/velm" tracks big.gpx >velm.out
  cat velm.one >>velm.times
  /usr/bin/time -f "%e %M" -o other.one bash -c "$(declare -f other); other" >/dev/null 2>&1
  cat other.one >>other.times
done
cat velm.out
velm_t=$(cut -d' ' -f1 velm.times | median)
velm_m=$(cut -d' ' -f2 velm.times | median)
other_t=$(cut -d' ' -f1 other.times | median)
other_m=$(cut -d' ' -f2 other.times | median)
echo "velm tracks:  median ${velm_t} s, peak ${velm_m} KiB over ${runs} runs"
echo "${other_name}: median ${other_t} s, peak ${other_m} KiB"
echo "ratio velm / ${other_name}: $(echo "scale=2; ${velm_t} / ${other_t}" | bc)"
