#!/usr/bin/env bash
# Draws the sample trail map and writes its map document into FOLDER (default
# build/sample): sample-resort.jpg, sample-resort.velm and its thumbnail.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VELM_BUILD_DIR:-$root/build}"
folder="${1:-$build/sample}"
"$build/bin/make-sample-map" "$folder"
