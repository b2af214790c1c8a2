#!/usr/bin/env bash
# GETMAPS with 10,000 maps on a development server on loopback.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/build" >/dev/null
bin="${VELM_BUILD_DIR:-$root/build}/bin"
data="$(mktemp -d)"
trap 'kill "$DEVSERVER_PID" 2>/dev/null || true; rm -rf "$data"' EXIT
"$bin/quenlar-devserver" seed --data "$data" --maps 10000 --no-pictures >/dev/null
coproc DEVSERVER { exec "$bin/quenlar-devserver" --port 0 --data "$data" 2>/dev/null; }
read -r line <&"${DEVSERVER[0]}"
"$bin/velm_bench_getmaps" "${line##*:}"
