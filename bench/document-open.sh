#!/usr/bin/env bash
# Opening a map with 500 points and a 50-megapixel JPEG, and the MD5 of a 200 MB file.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/build" >/dev/null
bin="${VELM_BUILD_DIR:-$root/build}/bin"
out="$root/bench/out/document"
mkdir -p "$out"
[[ -f "$out/big.velm" ]] || "$bin/velm_bench_document" prepare "$out"
"$bin/velm_bench_document" open "$out"   # first open also writes the thumbnail
"$bin/velm_bench_document" open "$out"
[[ -f "$out/200mb.bin" ]] || head -c 200000000 /dev/urandom > "$out/200mb.bin"
cat "$out/200mb.bin" > /dev/null          # from the page cache
"$bin/velm_bench_document" md5 "$out/200mb.bin"
echo "md5sum for comparison:"
/usr/bin/time -f "%e s" md5sum "$out/200mb.bin"
