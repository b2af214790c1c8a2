#!/usr/bin/env bash
# Whole-process comparison: `velm to-geo` against `gdaltransform -tps` on the same
# 100 tie points (as GCPs) and the same 1,000,000 picture positions.
#   bench/compare-gdaltransform.sh [POSITIONS]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup" --bench
"$root/scripts/build" >/dev/null
velm="${VELM_BUILD_DIR:-$root/build}/bin/velm"
count="${1:-1000000}"
out="$root/bench/out"
mkdir -p "$out"

# 100 tie points on a rotated, mildly distorted 4000 x 3000 picture, and the
# positions to convert. awk's srand(seed) makes both repeatable.
awk -v n=100 'BEGIN {
  srand(7); pi = atan2(0, -1); rot = 0.3; c = cos(rot); s = sin(rot)
  printf "<document sizex=\"4000\" sizey=\"3000\" p1=\"4.000000\" p2=\"2.000000\" algorithm=\"0\">\n"
  for (i = 0; i < n; i++) {
    x = rand() * 4000; y = rand() * 3000
    xd = x + 2e-5 * (y - 1500)^2; yd = y + 1e-5 * (x - 2000)^2
    east = (c * xd + s * yd) * 1.5e-5; south = (-s * xd + c * yd) * 1.5e-5
    lat = 46.52 - south; lon = 7.48 + east / cos(46.52 * pi / 180)
    printf "    <point x=\"%f\" y=\"%f\" lon=\"%f\" lat=\"%f\" weight=\"%f\" use=\"1\" acc=\"0.000000\" userid=\"0\" />\n", x, y, lon, lat, 1 + rand() * 19
    gcp = gcp sprintf(" -gcp %f %f %f %f", x, y, lon, lat)
  }
  printf "</document>\n"
  print substr(gcp, 2) > "/dev/stderr"
}' > "$out/map100.velm" 2> "$out/gcps.txt"

awk -v n="$count" 'BEGIN { srand(11); for (i = 0; i < n; i++) printf "%.3f %.3f\n", rand() * 4000, rand() * 3000 }' > "$out/positions.txt"

read -r -a gcps < "$out/gcps.txt"

echo "velm:          $("$velm" --help >/dev/null && echo "$velm")"
echo "gdaltransform: $(gdaltransform --version)"
echo "positions:     $count"
echo

timeit() { # prints wall seconds of the best of three runs
  local best=""
  for _ in 1 2 3; do
    local t0 t1
    t0=$(date +%s.%N)
    "$@" < "$out/positions.txt" > /dev/null
    t1=$(date +%s.%N)
    local t
    t=$(echo "$t1 - $t0" | bc -l)
    if [[ -z "$best" ]] || (( $(echo "$t < $best" | bc -l) )); then best=$t; fi
  done
  printf "%.3f" "$best"
}

v=$(timeit "$velm" to-geo "$out/map100.velm")
g=$(timeit gdaltransform -tps "${gcps[@]}")
printf "velm to-geo:            %s s\n" "$v"
printf "gdaltransform -tps:     %s s\n" "$g"
printf "velm / gdaltransform:   %.3f (must be at most 0.5)\n" "$(echo "$v / $g" | bc -l)"
