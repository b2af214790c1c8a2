#!/usr/bin/env bash
# A geo version of 9 x 9 tiles at zoom 18 (the most that zoom takes: an area of 10 x
# 10 tiles is made at zoom 17) from a local quenlar-devserver, then, with every tile
# in the download cache and the server gone:
#   - velm's stitching of the 2303 x 2303 picture (reading, decoding and drawing the
#     cached tiles, writing the JPEG) and its whole generation (with the tile archive
#     and the saved map), from velm_bench_geostitch;
#   - gdal_translate making the same JPEG (quality 90) of the same pixel window from
#     the same cached tiles through the GDAL WMS driver with a file:// tile template;
# alternating run by run, then the medians and the ratio velm / gdal.
#   bench/geo-stitch-vs-gdal.sh [RUNS]      (default 7; needs scripts/setup --bench)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
runs="${1:-7}"
out="$root/bench/out/geo-stitch"
source "$root/bench/geo-devserver.sh"

# The whole generation with the downloads, once.
/usr/bin/time -f "%e %M" -o download.time "$bin/velm" geo-version --provider OSM.Mapnik \
  --area "$south" "$west" "$north" "$east" --zooms 18 18 map.geomap.velm >download.out
echo "with downloads: $(cat download.out)"
echo "with downloads: $(cut -d' ' -f1 download.time) s, peak $(($(cut -d' ' -f2 download.time) / 1024)) MB"
# From here on every tile must come from the cache.
kill "$server"
wait "$server" 2>/dev/null || true
ln -s "map.geomap OSM.Mapnik" cache
tiles=$(find cache/ -name '18_*' | wc -l)
echo "$tiles cached tiles at zoom 18"

read -r x y w h < <("$bin/velm_bench_geostitch" window "$south" "$west" "$north" "$east" 18)
cat >tiles.xml <<XML
<GDAL_WMS>
  <Service name="TMS"><ServerUrl>file://$out/cache/\${z}_\${x}_\${y}</ServerUrl></Service>
  <DataWindow>
    <UpperLeftX>-20037508.34</UpperLeftX><UpperLeftY>20037508.34</UpperLeftY>
    <LowerRightX>20037508.34</LowerRightX><LowerRightY>-20037508.34</LowerRightY>
    <TileLevel>18</TileLevel><TileCountX>1</TileCountX><TileCountY>1</TileCountY><YOrigin>top</YOrigin>
  </DataWindow>
  <Projection>EPSG:3857</Projection>
  <BlockSizeX>256</BlockSizeX><BlockSizeY>256</BlockSizeY><BandsCount>3</BandsCount>
  <MaxConnections>1</MaxConnections>
</GDAL_WMS>
XML

median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
: >stitch.ms
: >total.ms
: >gdal.ms
for ((i = 1; i <= runs; i++)); do
  read -r _ stitch _ total _ < <("$bin/velm_bench_geostitch" run map.geomap.velm "$south" "$west" "$north" "$east" 18 1)
  rm -f gdal.jpg gdal.jpg.aux.xml
  start=$EPOCHREALTIME
  gdal_translate -q -of JPEG -co QUALITY=90 -srcwin "$x" "$y" "$w" "$h" tiles.xml gdal.jpg
  end=$EPOCHREALTIME
  gdal=$(echo "($end - $start) * 1000" | bc)
  echo "$stitch" >>stitch.ms
  echo "$total" >>total.ms
  echo "$gdal" >>gdal.ms
  echo "run $i: velm stitch $stitch ms (whole generation $total ms), gdal_translate $gdal ms"
done
echo "picture ${w}x${h}: velm $(identify -format '%wx%h' map.geomap.jpg), gdal $(identify -format '%wx%h' gdal.jpg)," \
  "RMSE between them $(compare -metric RMSE map.geomap.jpg gdal.jpg null: 2>&1 || true)"
s=$(median <stitch.ms)
t=$(median <total.ms)
g=$(median <gdal.ms)
echo "median: velm stitch $s ms, gdal_translate $g ms, ratio $(echo "scale=2; $s / $g" | bc);" \
  "velm whole generation $t ms"
