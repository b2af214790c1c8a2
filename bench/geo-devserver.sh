# Sourced by the geo version benchmarks: builds, starts a local quenlar-devserver
# (stopped when the calling script exits) with its own deployment file in "$out",
# and sets bin, port and the test area: south west north east, 9 x 9 tiles at
# zoom 18. The caller sets root (the source tree) and out (its output folder, made
# afresh and made the current folder).
"$root/scripts/build" >/dev/null
bin="${VELM_BUILD_DIR:-$root/build}/bin"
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
