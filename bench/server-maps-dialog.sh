#!/usr/bin/env bash
# The "Server Maps" dialog with 10,000 cached maps from a development server on loopback.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="${VELM_BUILD_DIR:-$root/build}/bin"
data="$(mktemp -d)"
trap 'kill "$DEVSERVER_PID" 2>/dev/null || true; rm -rf "$data"' EXIT
# The thumbnail addresses name this server's own port, so the list asks no other.
port="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
"$bin/quenlar-devserver" seed --data "$data" --maps 10000 --no-pictures \
  --base-url "http://127.0.0.1:$port/maps9/" >/dev/null
coproc DEVSERVER { exec "$bin/quenlar-devserver" --port "$port" --data "$data" 2>/dev/null; }
read -r line <&"${DEVSERVER[0]}"
"$bin/velm_bench_servermaps" "${line##*:}"
