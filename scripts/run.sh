#!/usr/bin/env bash
# Builds Halyard and starts it. Arguments are passed to the player: audio
# files and stream addresses to play.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build-run -DCMAKE_BUILD_TYPE=Release -DHALYARD_BUILD_TESTS=OFF -DHALYARD_BUILD_BENCH=OFF >/dev/null
cmake --build build-run -j "$(nproc)" --target halyard-cli
exec build-run/app/halyard-cli "$@"
