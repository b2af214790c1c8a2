#!/usr/bin/env bash
# A 50 MB upload to the development server's upload host on loopback, sent by curl
# (--data-binary @FILE to uploada.php, same credentials and hash) and by
# `velm upload` with its progress on, in the same run: wall time and peak memory of
# each, the medians and the throughput ratio (ours / curl's).
#   bench/upload-vs-curl.sh [RUNS] [MB]     (defaults 5 and 50)
# The machine should be quiet: check `uptime` first.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
runs="${1:-5}"
mb="${2:-50}"
build="${VELM_BUILD_DIR:-$root/build}"
if [[ -f "$build/build.ninja" ]]; then
  cmake --build "$build" --target velm quenlar-devserver >/dev/null
else
  "$root/scripts/build" >/dev/null
fi
bin="$build/bin"

work="$(mktemp -d)"
trap 'kill "$DEVSERVER_PID" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT
# The run keeps every per-user file of velm in the work folder.
export XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"

user=bench-upload
head -c 24 /dev/urandom | base64 | tr -d '/+=' >"$work/password"
coproc DEVSERVER { exec "$bin/quenlar-devserver" --port 0 --data "$work/server" --upload-user "$user" \
  --upload-password-file "$work/password" --max-upload-mb $((mb + 16)) 2>/dev/null; }
read -r line <&"${DEVSERVER[0]}"
port="${line##*:}"
base="http://127.0.0.1:$port"

cat >"$work/deployment.ini" <<INI
[server]
host=127.0.0.1
port=$port
[upload]
host=127.0.0.1
port=$port
user=$user
password_file=$work/password
INI
export VELM_DEPLOYMENT="$work/deployment.ini"

file="$work/upload.bin"
head -c "$((mb * 1024 * 1024))" /dev/urandom >"$file"
hash="$(md5sum "$file" | cut -d' ' -f1)"
# A netrc keeps the password off the command line.
printf 'machine 127.0.0.1 login %s password %s\n' "$user" "$(cat "$work/password")" >"$work/netrc"

median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

: >"$work/curl.times"
: >"$work/velm.times"
for ((i = 1; i <= runs; i++)); do
  /usr/bin/time -f "%e %M" -o "$work/curl.one" \
    curl -sS --netrc-file "$work/netrc" -o "$work/curl.reply" --data-binary @"$file" \
    -H 'Content-Type: application/octet-stream' "$base/designer/upload/uploada.php?hash=$hash&name=bench/curl.bin"
  grep -q '<ok/>' "$work/curl.reply" || { echo "curl upload refused: $(cat "$work/curl.reply")"; exit 1; }
  cat "$work/curl.one" >>"$work/curl.times"
  # The progress goes to a file, line by line: every percentage is formatted and shown.
  /usr/bin/time -f "%e %M" -o "$work/velm.one" \
    "$bin/velm" upload bench/velm.bin "$file" >/dev/null 2>"$work/velm.progress" ||
    { echo "velm upload failed:"; tail -3 "$work/velm.progress"; exit 1; }
  cat "$work/velm.one" >>"$work/velm.times"
  echo "run $i: curl $(cat "$work/curl.one")  velm $(cat "$work/velm.one")   (seconds, peak KB)"
done
echo "velm progress lines: $(grep -c "Sending 'bench/velm.bin'" "$work/velm.progress"), last: $(tail -1 "$work/velm.progress")"
cmp -s "$file" "$work/server/files/bench/velm.bin" && echo "stored file equals the original"

curl_s=$(cut -d' ' -f1 "$work/curl.times" | median)
velm_s=$(cut -d' ' -f1 "$work/velm.times" | median)
curl_kb=$(cut -d' ' -f2 "$work/curl.times" | median)
velm_kb=$(cut -d' ' -f2 "$work/velm.times" | median)
echo "median wall time for $mb MB: curl $curl_s s ($(echo "scale=1; $mb / $curl_s" | bc) MB/s)," \
  "velm $velm_s s ($(echo "scale=1; $mb / $velm_s" | bc) MB/s)"
echo "median peak memory: curl $((curl_kb / 1024)) MB, velm $((velm_kb / 1024)) MB"
echo "throughput ratio velm / curl: $(echo "scale=2; $curl_s / $velm_s" | bc)"
